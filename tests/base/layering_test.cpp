// The floors of src/: the folders include each other in no circle, and the
// base includes no other folder. The folder graph is read from the
// `#include "folder/..."` lines of every file under src/. And the README's
// layout names every folder of src/ and of the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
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
