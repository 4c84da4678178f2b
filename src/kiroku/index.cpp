#include "kiroku/index.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "base/app_paths.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/log.h"
#include "base/or_null.h"
#include "base/strict_read.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "base/user_files.h"
#include "kiroku/schema.h"

namespace quorvane::kiroku {

namespace {

constexpr const char* kInsertChunk =
    "INSERT INTO kiroku_fts (title, body, source, path, doc_date) VALUES (?1, ?2, ?3, ?4, ?5)";
// Dropping the table and making it again is the same empty index, without
// removing every chunk's trigrams one row at a time as a DELETE does.
constexpr const char* kDropIndex = "DROP TABLE IF EXISTS kiroku_fts;";
constexpr const char* kWriteState =
    "INSERT INTO kiroku_index_state (id, indexed_at, doc_count, chunk_count) VALUES (1, ?1, ?2, ?3) "
    "ON CONFLICT(id) DO UPDATE SET indexed_at = excluded.indexed_at, doc_count = excluded.doc_count, "
    "chunk_count = excluded.chunk_count";
constexpr const char* kReadState = "SELECT indexed_at, doc_count, chunk_count FROM kiroku_index_state WHERE id = 1";

// The largest note read. A note a person or a tool writes (a long session
// log) holds a few MiB; a file of tens of MiB is a dump, not a note, and
// would be read whole and indexed inside the rebuild's one transaction,
// its chunks twice its size in the database.
constexpr uint64_t kMaxNoteBytes = uint64_t{16} << 20;

constexpr size_t kWholeMax = 8192;
constexpr size_t kHeadingCut = 4096;
constexpr size_t kChunkMax = 16384;

// The first `max` lines ("\n"-split, a "\r" before it dropped).
std::vector<std::string_view> first_lines(std::string_view text, size_t max) {
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < max) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// A front-matter value: trimmed, its double quotes stripped, trimmed again.
std::string_view fm_value(std::string_view v) {
    v = trim_unicode(v);
    while (v.starts_with('"')) v.remove_prefix(1);
    while (v.ends_with('"')) v.remove_suffix(1);
    return trim_unicode(v);
}

bool is_heading(std::string_view line) {
    return line.starts_with("# ") || line.starts_with("## ") || line.starts_with("### ");
}

bool blank(std::string_view s) { return trim_unicode(s).empty(); }

}  // namespace

namespace {

using SourceDir = std::pair<std::string, fs::path>;

// The installation setting QUORVANE_KIROKU_DIRS: "label=/abs/folder" entries
// joined by ":", in indexing order. An entry without a label or with a
// folder that is not absolute is passed over; a set value never falls back
// to the defaults, so the owner's choice of folders is the whole list.
std::vector<SourceDir> configured_dirs(std::string_view value) {
    std::vector<SourceDir> out;
    while (!value.empty()) {
        size_t colon = value.find(':');
        std::string_view entry = value.substr(0, colon);
        value = colon == std::string_view::npos ? std::string_view{} : value.substr(colon + 1);
        size_t eq = entry.find('=');
        std::string_view label = entry.substr(0, eq);
        std::string_view folder = eq == std::string_view::npos ? std::string_view{} : entry.substr(eq + 1);
        if (label.empty() || !folder.starts_with('/') || !is_valid_utf8(entry)) {
            if (!entry.empty()) log_warn("QUORVANE_KIROKU_DIRS: passed over an entry that is not label=/absolute/folder");
            continue;
        }
        out.emplace_back(std::string(label), fs::path(folder));
    }
    return out;
}

std::vector<SourceDir> default_dirs() {
    const char* home = std::getenv("HOME");
    if (!home || !is_valid_utf8(home)) return {};
    const fs::path base = fs::path(home) / "My Drive/claude-varnel/.claude";
    return {
        {"memory", base / "memory"},
        {"session-log", base / "session-log"},
        {"agent-memory", base / "agent-memory"},
        {"obsidian", fs::path(home) / "My Drive/obsidian-vault/History"},
    };
}

}  // namespace

std::vector<std::pair<std::string, fs::path>> source_dirs() {
    const std::string value = setting("KIROKU_DIRS", "");
    std::vector<SourceDir> out;
    for (auto& s : value.empty() ? default_dirs() : configured_dirs(value)) {
        std::error_code ec;
        if (fs::is_directory(s.second, ec)) out.push_back(std::move(s));
    }
    return out;
}

namespace {

// The walk of one source folder. A link is followed only when its target
// lies inside the source folder, and no folder is entered twice (a link back
// to a folder above, or two links to one folder), so that a link to "/" or
// a loop of links reads nothing from elsewhere and ends.
struct MdWalk {
    FolderFence fence;
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<fs::path>& out;

    // False when the folder was entered before (or cannot be asked).
    bool first_visit(const fs::path& dir) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return false;
        return seen.insert({st.st_dev, st.st_ino}).second;
    }

    void walk(const fs::path& folder, int depth) {
        if (depth > 3 || !first_visit(folder)) return;
        std::error_code ec;
        fs::directory_iterator it(folder, ec), end;
        if (ec) return;
        for (; it != end; it.increment(ec)) {
            if (ec) return;
            if (!fence.admits(*it)) continue;
            const fs::path& p = it->path();
            std::error_code e2;
            if (it->is_directory(e2)) {
                walk(p, depth + 1);
            } else if (p.extension() == ".md") {
                out.push_back(p);
            }
        }
    }
};

}  // namespace

void collect_md(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    MdWalk w{FolderFence(folder), {}, out};
    w.walk(folder, depth);
}

std::optional<std::string> normalize_date(std::string_view t) {
    for (size_t i = 0; i < t.size(); ++i) {
        std::string_view s = t.substr(i);
        if (auto d = dashed_date_at(s)) return d;
        if (auto d = compact_date_at(s)) return d;
    }
    return std::nullopt;
}

std::string doc_title(std::string_view text, const fs::path& file) {
    for (auto line : first_lines(text, 20)) {
        std::string_view t = trim_unicode(line);
        std::string_view v;
        if (t.starts_with("title:")) {
            v = fm_value(t.substr(6));
        } else if (t.starts_with("description:")) {
            v = fm_value(t.substr(12));
        }
        if (!v.empty()) return std::string(v);
    }
    for (auto line : first_lines(text, 60)) {
        std::string_view t = trim_unicode(line);
        if (t.starts_with("# ") && !trim_unicode(t.substr(2)).empty()) return std::string(trim_unicode(t.substr(2)));
    }
    std::string stem = file.stem().string();
    return is_valid_utf8(stem) ? stem : "(名前なし)";
}

std::optional<std::string> doc_date(std::string_view text, const fs::path& file) {
    for (auto line : first_lines(text, 20)) {
        std::string_view t = trim_unicode(line);
        if (!t.starts_with("date:")) continue;
        if (auto d = normalize_date(fm_value(t.substr(5)))) return d;
    }
    if (auto d = normalize_date(file.filename().string())) return d;
    std::string_view head = utf8_prefix(text, 4000);
    if (auto d = normalize_date(head)) return d;
    for (size_t i = 0; i < head.size(); ++i)
        if (auto d = japanese_date_at(head.substr(i))) return d;
    return std::nullopt;
}

std::vector<std::string> chunks_of(std::string_view text) {
    if (text.size() <= kWholeMax) return {std::string(text)};
    std::vector<std::string> out;
    std::string cur;
    std::string_view rest = text;
    while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (is_heading(line) && cur.size() >= kHeadingCut) out.push_back(std::move(cur)), cur.clear();
        cur.append(line);
        cur += '\n';
        if (cur.size() >= kChunkMax) out.push_back(std::move(cur)), cur.clear();
    }
    if (!blank(cur)) out.push_back(std::move(cur));
    if (out.empty()) out.push_back(std::string(text));
    return out;
}

namespace {

// The index dropped and written again from the notes of `sources`, and its
// state row, inside the caller's transaction.
Result<void, AppError> rewrite_index(Db& db, const std::vector<std::pair<std::string, fs::path>>& sources,
                                    ReindexResult& res) {
    if (auto r = db.exec(kDropIndex); !r) return err(AppError::db(r.error()));
    if (auto r = apply_kiroku_schema(db); !r) return err(AppError::db(r.error()));
    auto insert = db.prepare(kInsertChunk);
    if (!insert) return err(AppError::db(insert.error()));
    for (const auto& [label, folder] : sources) {
        std::vector<fs::path> files;
        collect_md(folder, 0, files);
        for (const auto& file : files) {
            if (file.filename() == "MEMORY.md") {
                ++res.skipped;
                continue;
            }
            // Only a regular file is read: a pipe named *.md would hold the
            // rebuild for ever, a device would never end.
            auto text = read_regular_file(file, true, kMaxNoteBytes);
            if (!text && text.error() == std::errc::file_too_large)
                log_warn("kiroku: passed over " + lossy_utf8(file.native()) + ": larger than " +
                         std::to_string(kMaxNoteBytes >> 20) + " MiB, no note");
            if (!text || !is_valid_utf8(*text)) {
                ++res.skipped;
                continue;
            }
            // The full-text index reads a text only up to its first NUL: the
            // words after one would never be found.
            std::replace(text->begin(), text->end(), '\0', ' ');
            if (blank(*text)) {
                ++res.skipped;
                continue;
            }
            const std::string title = doc_title(*text, file);
            const std::string path = lossy_utf8(file.native());
            const auto date = doc_date(*text, file);
            const std::string source = path.find("/_archive/") != std::string::npos ? label + "（退避済み）" : label;
            for (const auto& chunk : chunks_of(*text)) {
                insert->bind_all(title, chunk, source, path, date);
                if (auto r = insert->run(); !r) return err(AppError::db(r.error()));
                if (auto r = insert->reset(); !r) return err(AppError::db(r.error()));
                ++res.chunk_count;
            }
            ++res.doc_count;
        }
    }
    if (auto r = db.run(kWriteState, now_ymd_hms(), res.doc_count, res.chunk_count); !r) return err(AppError::db(r.error()));
    return {};
}

}  // namespace

Result<ReindexResult, AppError> reindex(Db& db) {
    ReindexResult res;
    const auto sources = source_dirs();
    for (const auto& s : sources) res.sources_found.push_back(s.first);

    // One transaction: a search meanwhile sees the old index whole, and a
    // failure leaves the old index and its state row together, undone
    // before the failure is answered.
    auto tx = Tx::begin(db);
    if (!tx) return err(AppError::db(tx.error()));
    if (auto r = rewrite_index(db, sources, res); !r) {
        return rolled_back(*tx, "kiroku: the rebuild", std::move(r).error());
    }
    if (auto r = tx->commit(); !r) return err(AppError::db(r.error()));
    return res;
}

Result<KirokuStatus, AppError> status(Db& db) {
    KirokuStatus s;
    for (const auto& d : source_dirs()) s.sources_found.push_back(d.first);
    // No row: never indexed. A state that cannot be read is the answer, not
    // an index of nothing.
    auto row = query_row(db, kReadState);
    if (!row) return err(AppError::db(row.error()));
    if (!*row) return s;
    RowReader r(**row);
    s.indexed_at = r.opt_text(0);
    s.doc_count = r.integer(1);
    s.chunk_count = r.integer(2);
    if (r.fault()) return err(AppError::db(*r.fault()));
    return s;
}

// Objects built here carry their keys in code-point order.
nlohmann::ordered_json to_answer_json(const ReindexResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["chunk_count"] = r.chunk_count;
    j["doc_count"] = r.doc_count;
    j["skipped"] = r.skipped;
    j["sources_found"] = r.sources_found;
    return j;
}

nlohmann::ordered_json to_answer_json(const KirokuStatus& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["chunk_count"] = s.chunk_count;
    j["doc_count"] = s.doc_count;
    j["indexed_at"] = or_null(s.indexed_at);
    j["sources_found"] = s.sources_found;
    return j;
}

namespace {
template <class Op>
Result<nlohmann::ordered_json, AppError> on_db(const AppState& state, Op op) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto r = op(*db);
    if (!r) return err(std::move(r).error());
    return to_answer_json(*r);
}
}  // namespace

Result<nlohmann::ordered_json, AppError> kiroku_reindex(const AppState& state) {
    return on_db(state, [](Db& db) { return reindex(db); });
}

Result<nlohmann::ordered_json, AppError> kiroku_status(const AppState& state) {
    return on_db(state, [](Db& db) { return status(db); });
}

}  // namespace quorvane::kiroku
