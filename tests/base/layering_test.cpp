// The floors of src/: each folder includes only the base and the folders
// its floor stands on (the table below, as the README's Layout section
// tells it), nothing below src/app includes src/app or src/platform, the
// folders include each other in no circle, and the base includes no other
// folder. The folder graph is read from the `#include "folder/..."` lines
// of every file under src/. And the README's layout names every folder of
// src/ and of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace fs = std::filesystem;

namespace {

// More than the tree holds by far: a walk that meets more is reading the wrong place.
constexpr size_t kMaxFiles = 5000;
// The largest source file is a few hundred kilobytes.
constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

// An include of another folder: from, to, and where ("app/registry.cpp -> mf/fetch.h").
struct Edge {
    std::string from;
    std::string to;
    std::string where;
};

struct Graph {
    std::set<std::string> folders;
    std::vector<Edge> edges;
    std::string fault;  // a file that could not be read, or too many files
};

Graph read_graph(const fs::path& src) {
    Graph g;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(src, ec))
        if (folder.is_directory() && !folder.is_symlink()) g.folders.insert(folder.path().filename().string());
    if (ec) g.fault = src.string() + ": " + ec.message();
    const std::regex include(R"(^\s*#\s*include\s*"([^/"]+)/([^"]+)\")");
    size_t files = 0;
    for (const std::string& folder : g.folders) {
        for (const auto& entry : fs::recursive_directory_iterator(src / folder, ec)) {
            if (!entry.is_regular_file() || entry.is_symlink()) continue;
            if (++files > kMaxFiles) {
                g.fault = "more than " + std::to_string(kMaxFiles) + " files under " + src.string();
                return g;
            }
            if (entry.file_size() > kMaxFileBytes) {
                g.fault = entry.path().string() + " is larger than a source file";
                return g;
            }
            std::ifstream in(entry.path());
            std::string line;
            std::smatch m;
            while (std::getline(in, line)) {
                if (!std::regex_search(line, m, include)) continue;
                std::string to = m[1];
                if (to == folder || !g.folders.count(to)) continue;
                g.edges.push_back({folder, to, fs::relative(entry.path(), src).string() + " -> " + to + "/" + m[2].str()});
            }
        }
        if (ec) g.fault = (src / folder).string() + ": " + ec.message();
    }
    return g;
}

// The circles: each strongly connected group of more than one folder, with
// one include per step of a circle through it.
std::vector<std::string> circles(const Graph& g) {
    std::map<std::string, std::set<std::string>> out;
    std::map<std::pair<std::string, std::string>, std::string> where;
    for (const Edge& e : g.edges) {
        out[e.from].insert(e.to);
        where.emplace(std::make_pair(e.from, e.to), e.where);
    }
    // Tarjan's algorithm; the folders are few, the recursion shallow.
    std::map<std::string, int> index, low;
    std::vector<std::string> stack;
    std::set<std::string> on_stack;
    std::vector<std::vector<std::string>> groups;
    int next = 0;
    std::function<void(const std::string&)> visit = [&](const std::string& v) {
        index[v] = low[v] = next++;
        stack.push_back(v);
        on_stack.insert(v);
        for (const std::string& w : out[v]) {
            if (!index.count(w)) {
                visit(w);
                low[v] = std::min(low[v], low[w]);
            } else if (on_stack.count(w)) {
                low[v] = std::min(low[v], index[w]);
            }
        }
        if (low[v] != index[v]) return;
        std::vector<std::string> group;
        std::string w;
        do {
            w = stack.back();
            stack.pop_back();
            on_stack.erase(w);
            group.push_back(w);
        } while (w != v);
        if (group.size() > 1) groups.push_back(group);
    };
    for (const std::string& f : g.folders)
        if (!index.count(f)) visit(f);

    std::vector<std::string> texts;
    for (auto& group : groups) {
        std::sort(group.begin(), group.end());
        std::set<std::string> members(group.begin(), group.end());
        // A circle from the first folder back to it, inside the group (breadth first).
        const std::string& start = group.front();
        std::map<std::string, std::string> came_from;
        std::vector<std::string> queue{start};
        std::string last;
        for (size_t i = 0; i < queue.size() && last.empty(); ++i) {
            for (const std::string& w : out[queue[i]]) {
                if (!members.count(w)) continue;
                if (w == start) {
                    last = queue[i];
                    break;
                }
                if (came_from.emplace(w, queue[i]).second) queue.push_back(w);
            }
        }
        std::vector<std::string> path{start};
        for (std::string at = last; at != start; at = came_from[at]) path.push_back(at);
        std::reverse(path.begin() + 1, path.end());
        std::string text = "circle of";
        for (const std::string& f : group) text += " " + f;
        text += ":";
        for (size_t i = 0; i < path.size(); ++i)
            text += "\n  " + where[{path[i], path[(i + 1) % path.size()]}];
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::string> base_includes(const Graph& g) {
    std::vector<std::string> out;
    for (const Edge& e : g.edges)
        if (e.from == "base") out.push_back(e.where);
    return out;
}

// Each folder of src/ and the folders it may include besides itself.
using Floors = std::map<std::string, std::set<std::string>>;

const Floors& floors() {
    static const Floors table = [] {
        const std::set<std::string> areas = {"settei", "kokyaku", "koushin", "manabi",  "persona",
                                             "kiroku", "aidoku",  "csv_import", "stripe"};
        Floors t;
        t["base"] = {};
        for (const std::string& area : areas) t[area] = {"base"};
        t["mf"] = {"base", "settei"};
        t["utage"] = {"base", "kokyaku"};
        t["taiwa"] = {"base", "persona"};
        t["devdata"] = {"base", "mf"};
        t["uriage"] = {"base", "kokyaku", "stripe", "utage"};
        t["sanbo"] = {"base", "mf", "settei", "kiroku", "persona", "aidoku"};
        t["platform"] = {"base"};
        // The application assembles everything below it.
        std::set<std::string> below_app;
        for (const auto& row : t) below_app.insert(row.first);
        t["app"] = below_app;
        return t;
    }();
    return table;
}

// Each include outside the floor its folder stands on, and each folder the
// table has no row for (or a row of a folder that is gone), one line each.
std::vector<std::string> off_the_floors(const Graph& g, const Floors& table) {
    std::vector<std::string> out;
    for (const std::string& f : g.folders)
        if (!table.count(f)) out.push_back("src/" + f + " stands on no floor of the table: give it a row");
    for (const auto& [folder, below] : table)
        if (!g.folders.count(folder)) out.push_back("the table has a row for src/" + folder + ", which is gone");
    for (const Edge& e : g.edges) {
        auto row = table.find(e.from);
        if (row == table.end() || row->second.count(e.to)) continue;
        std::string allowed;
        for (const std::string& b : row->second) allowed += (allowed.empty() ? "" : ", ") + b;
        out.push_back(e.where + " (" + e.from + " stands on " + (allowed.empty() ? "nothing" : allowed) + ")");
    }
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// The folders right under `dir`, links left out.
std::set<std::string> folders_in(const fs::path& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_directory() && !entry.is_symlink()) out.insert(entry.path().filename().string());
    return out;
}

// The README's "Layout" section, from its heading to the next one; empty without it.
std::string layout_section(const std::string& readme) {
    const size_t at = readme.find("\n## Layout\n");
    if (at == std::string::npos) return "";
    const size_t end = readme.find("\n## ", at + 1);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

}  // namespace

TEST(Layering, TheFoldersOfSrcIncludeEachOtherInNoCircleAndTheBaseNoOtherFolder) {
    const char* root = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QUORVANE_TEST_SOURCE_DIR is not set";
    Graph g = read_graph(fs::path(root) / "src");
    ASSERT_EQ(g.fault, "");
    ASSERT_TRUE(g.folders.count("base")) << "no src/base";
    ASSERT_GT(g.edges.size(), 0u) << "no include of another folder found: the reader reads the wrong place";
    EXPECT_EQ(joined(circles(g)), "");
    EXPECT_EQ(joined(base_includes(g)), "");
}

TEST(Layering, EveryIncludeOfAnotherFolderStandsOnItsFolderFloor) {
    const char* root = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QUORVANE_TEST_SOURCE_DIR is not set";
    Graph g = read_graph(fs::path(root) / "src");
    ASSERT_EQ(g.fault, "");
    ASSERT_GT(g.edges.size(), 0u) << "no include of another folder found: the reader reads the wrong place";
    EXPECT_EQ(joined(off_the_floors(g, floors())), "");
}

TEST(Layering, AnIncludeOffTheFloorIsNamedWithTheFloorItBreaks) {
    quorvane::testing::TempHome home;
    fs::path src = home.root() / "src";
    const Floors table = {{"base", {}},
                          {"kokyaku", {"base"}},
                          {"stripe", {"base"}},
                          {"uriage", {"base", "kokyaku", "stripe"}},
                          {"platform", {"base"}},
                          {"app", {"base", "kokyaku", "stripe", "uriage", "platform"}},
                          {"gone", {"base"}}};
    const struct {
        const char* file;
        const char* text;
    } files[] = {
        // Allowed: the base, a floor below, the folder itself, a folder src/ does not have.
        {"base/db.h", "#include \"base/result.h\"\n#include \"nowhere/x.h\"\n"},
        {"uriage/uriage.cpp", "#include \"base/db.h\"\n#include \"kokyaku/kokyaku.h\"\n#include \"stripe/charges.h\"\n"},
        {"app/registry.cpp", "#include \"platform/page_calls.h\"\n"},
        // Off the floor: an area beside another, an area reaching up, the platform including a
        // folder that is no base, and a new folder.
        {"kokyaku/xray.cpp", "#include \"base/db.h\"\n#include \"stripe/charges.h\"\n"},
        {"stripe/charges.cpp", "// #include \"app/registry.h\" in a comment\n  #  include \"app/registry.h\"\n"},
        {"platform/window_host.cpp", "#include \"base/text.h\"\n#include \"fresh/new.h\"\n"},
        {"fresh/new.cpp", "#include \"base/db.h\"\n"},
    };
    for (const auto& f : files) write(src / f.file, f.text);
    Graph g = read_graph(src);
    ASSERT_EQ(g.fault, "");
    std::vector<std::string> found = off_the_floors(g, table);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(joined(found),
              "kokyaku/xray.cpp -> stripe/charges.h (kokyaku stands on base)\n"
              "platform/window_host.cpp -> fresh/new.h (platform stands on base)\n"
              "src/fresh stands on no floor of the table: give it a row\n"
              "stripe/charges.cpp -> app/registry.h (stripe stands on base)\n"
              "the table has a row for src/gone, which is gone\n");
    EXPECT_EQ(joined(circles(g)), "") << "reaching up without a circle is still off the floor";
}

// The advisor's context is made of outside values (names, labels, topics, notes), each masked in
// its own form, lines intact, before it is put on one line: the files that build it put a value
// on one line only through masked_line (or the readers that call it, line_text and read_text),
// never through one_line bare, in code (comments aside).
TEST(Layering, TheAdvisorsContextPutsNoValueOnOneLineUnmasked) {
    const char* root = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QUORVANE_TEST_SOURCE_DIR is not set";
    const fs::path src = fs::path(root) / "src";
    std::vector<fs::path> files = {src / "kiroku" / "search.cpp", src / "aidoku" / "aidoku.cpp"};
    for (const auto& e : fs::directory_iterator(src / "sanbo"))
        if (e.path().extension() == ".cpp") files.push_back(e.path());
    ASSERT_GT(files.size(), 5u) << "src/sanbo holds no builder: the test reads the wrong place";
    std::vector<std::string> bare;
    for (const fs::path& f : files) {
        ASSERT_LT(fs::file_size(f), kMaxFileBytes) << f;
        std::istringstream in(quorvane::testing::read_file(f));
        std::string line;
        for (int n = 1; std::getline(in, line); ++n) {
            const std::string code = line.substr(0, line.find("//"));
            if (std::regex_search(code, std::regex(R"((^|[^A-Za-z0-9_])one_line\s*\()")))
                bare.push_back(f.filename().string() + ":" + std::to_string(n) + ": " + line);
        }
    }
    EXPECT_EQ(joined(bare), "");
}

// The folder words are Japanese: the README's layout says what each folder of src/ and of the
// page holds, a source folder as `kokyaku` or `src/base`, a page folder as `bunseki/`.
TEST(Layering, TheReadmesLayoutNamesEveryFolderOfSrcAndOfThePage) {
    const char* root = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "QUORVANE_TEST_SOURCE_DIR is not set";
    const fs::path top(root);
    ASSERT_LT(fs::file_size(top / "README.md"), kMaxFileBytes);
    const std::string layout = layout_section(quorvane::testing::read_file(top / "README.md"));
    ASSERT_NE(layout, "") << "README.md has no section \"## Layout\"";
    auto named = [&](const std::string& word) { return layout.find("`" + word + "`") != std::string::npos; };
    const std::set<std::string> src = folders_in(top / "src"), page = folders_in(top / "frontend");
    ASSERT_TRUE(src.count("base") && page.count("shell")) << "the folders are read from the wrong place";
    std::string unnamed;
    for (const std::string& f : src)
        if (!named(f) && !named("src/" + f)) unnamed += "src/" + f + "\n";
    for (const std::string& f : page)
        if (!named(f + "/") && !named("frontend/" + f + "/")) unnamed += "frontend/" + f + "/\n";
    EXPECT_EQ(unnamed, "");
}

TEST(Layering, ACircleIsNamedWithItsIncludesAndAChainIsNoCircle) {
    quorvane::testing::TempHome home;
    fs::path src = home.root() / "src";
    // base <- mf <- sanbo <- app: floors; kiroku <-> sanbo through stripe: a circle of three.
    write(src / "base/db.h", "#pragma once\n#include <vector>\n#include \"base/result.h\"\n");
    write(src / "mf/metrics.h", "#include \"base/db.h\"\n");
    write(src / "sanbo/turn.cpp", "#include \"mf/metrics.h\"\n#  include \"kiroku/index.h\"\n");
    write(src / "kiroku/index.cpp", "#include \"stripe/charges.h\"\n// #include \"app/registry.h\" in a comment\n");
    write(src / "stripe/charges.cpp", "#include \"sanbo/format.h\"\n#include \"nowhere/x.h\"\n");
    write(src / "app/registry.cpp", "#include \"sanbo/turn.h\"\n#include \"kiroku/index.h\"\n");
    Graph g = read_graph(src);
    ASSERT_EQ(g.fault, "");
    EXPECT_EQ(joined(circles(g)),
              "circle of kiroku sanbo stripe:\n"
              "  kiroku/index.cpp -> stripe/charges.h\n"
              "  stripe/charges.cpp -> sanbo/format.h\n"
              "  sanbo/turn.cpp -> kiroku/index.h\n");
    EXPECT_EQ(joined(base_includes(g)), "");

    // Two folders that include each other, and the base including an area.
    write(src / "mf/status.cpp", "#include \"app/registry.h\"\n");
    write(src / "base/db.cpp", "#include \"mf/metrics.h\"\n");
    g = read_graph(src);
    std::vector<std::string> found = circles(g);
    ASSERT_EQ(found.size(), 1u) << joined(found);
    EXPECT_EQ(found[0].rfind("circle of app base kiroku mf sanbo stripe:\n", 0), 0u) << found[0];
    EXPECT_EQ(joined(base_includes(g)), "base/db.cpp -> mf/metrics.h\n");
}
