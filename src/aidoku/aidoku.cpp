/*
 * The code keeps the list of folders in which the owner's AI tools store their logs, works out
 * from a folder's contents which tool it belongs to, and turns the sessions found into a text
 * block for the advisor. For that block, control runs from aidoku_prefix through aidoku_scan_all,
 * read_config and scan_folders to scan_folder, which picks a scanner by the result of
 * detect_engine. A folder that cannot be used becomes a scan with a reason instead of an error, so
 * it does not stop the others. The registered list lives in one JSON file, and nothing is cached
 * between calls.
 */
#include "aidoku/aidoku.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <set>
#include <utility>

#include "aidoku/folder_walk.h"
#include "aidoku/reader_kit.h"
#include "aidoku/topic.h"
#include "base/app_paths.h"
#include "base/credential_mask.h"
#include "base/files.h"
#include "base/format.h"
#include "base/log.h"
#include "base/or_null.h"
#include "base/os_error.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane::aidoku {

namespace {

using nlohmann::ordered_json;

constexpr const char* kConfigFile = "aidoku_folders.json";
// A list of folders the owner registered one by one: a few hundred bytes.
// A file of megabytes is none the app wrote, and parsing it and scanning
// every entry in it would hold up every question to the advisor.
constexpr uint64_t kMaxConfigBytes = uint64_t{1} << 20;

// A missing key and a value that is not text both give none, so the caller can refuse an odd entry
// without an exception.
std::optional<std::string> text_member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The times are compared as text, which works as long as they are written year first at a fixed
// width. An empty time is smaller than any other and so ends up last; sessions with equal times
// keep their order.
void newest_first(std::vector<AidokuSession>& s) {
    std::stable_sort(s.begin(), s.end(), [](const AidokuSession& a, const AidokuSession& b) {
        return a.modified_at_jst > b.modified_at_jst;
    });
}

std::string tool_label(const std::string& engine) {
    if (engine == "claude_code") return "Claude Code";
    if (engine == "codex") return "Codex CLI";
    if (engine == "cursor") return "Cursor";
    if (engine == "gemini") return "Gemini";
    return "その他";
}

// How many folders a list names, past the bound.
std::string too_many_folders_text(size_t count) {
    return "フォルダが " + jp_comma(static_cast<int64_t>(count)) + " か所あり、読むのは " +
           jp_comma(static_cast<int64_t>(kMaxFolders)) + " か所までです";
}

// The one name of a folder however its path was written: "p", "p/" and
// "p/./" are one folder.
std::string lexical_folder(const std::string& path) {
    // Works on the text alone and does not touch the disk, so it also serves folders that do not
    // exist. Links are not resolved; scan_folders catches those by device and inode. The root "/"
    // keeps its slash.
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

}  // namespace

// ordered_json keeps the members in the order written here. save_config uses this same form for
// the entries of the file, so read_config has to find these three names.
void to_json(ordered_json& j, const AidokuFolder& f) {
    j = ordered_json::object();
    j["path"] = f.path;
    j["engine"] = f.engine;
    j["label"] = f.label;
}

void to_json(ordered_json& j, const AidokuSession& s) {
    j = ordered_json::object();
    j["engine"] = s.engine;
    j["name"] = s.name;
    j["session_id"] = s.session_id;
    j["started_at_jst"] = s.started_at_jst;
    j["modified_at_jst"] = s.modified_at_jst;
    j["project_hint"] = s.project_hint;
}

// total_count can be larger than the number of sessions listed, because the list may have been cut
// to a limit.
void to_json(ordered_json& j, const AidokuScan& s) {
    j = ordered_json::object();
    j["engine"] = s.engine;
    j["folder"] = s.folder;
    j["readable"] = s.readable;
    j["reason"] = s.reason;
    j["sessions"] = s.sessions;
    j["total_count"] = s.total_count;
    j["oldest_jst"] = or_null(s.oldest_jst);
    j["newest_jst"] = or_null(s.newest_jst);
}

// at() throws when a member is missing. read_config does not come through here; it checks each
// member itself so that a damaged file gives an empty list.
void from_json(const nlohmann::json& j, AidokuFolder& f) {
    j.at("path").get_to(f.path);
    j.at("engine").get_to(f.engine);
    j.at("label").get_to(f.label);
}

// ---- registered folders ------------------------------------------------------

Result<std::vector<AidokuFolder>, AidokuError> read_config(const fs::path& config_dir) {
    std::vector<AidokuFolder> out;
    auto text = read_whole_file(config_dir / kConfigFile, kMaxConfigBytes, FollowLink::Yes);
    if (!text) {
        // A file that is missing or cannot be read counts as no folders registered. Only a list
        // over one of the two bounds is an error, so that it is not silently taken for an empty
        // one.
        if (text.error().kind != FileError::Kind::TooLarge) return out;
        return err(AidokuError::list_too_large(to_text(text.error())));
    }
    nlohmann::json j = parse_outside_json(*text);
    if (!j.is_object()) return out;
    auto folders = j.find("folders");
    if (folders == j.end() || !folders->is_array()) return out;
    // Every folder listed is scanned for every question to the advisor.
    if (folders->size() > kMaxFolders)
        return err(AidokuError::list_too_large(too_many_folders_text(folders->size())));
    for (const auto& e : *folders) {
        // One bad entry drops the whole list: three good entries followed by one without a label
        // give no folders, not three.
        if (!e.is_object()) return std::vector<AidokuFolder>{};
        auto path = text_member(e, "path"), engine = text_member(e, "engine"), label = text_member(e, "label");
        if (!path || !engine || !label) return std::vector<AidokuFolder>{};
        out.push_back({*path, *engine, *label});
    }
    return out;
}

// Turns the error of an oversized list into a warning in the log and an empty list.
// aidoku_folders_get uses this, while aidoku_scan_all calls read_config and passes the error on.
std::vector<AidokuFolder> load_config(const fs::path& config_dir) {
    auto folders = read_config(config_dir);
    if (folders) return std::move(*folders);
    log_warn(folders.error().display());
    return {};
}

Result<void, AidokuError> save_config(const fs::path& config_dir, const AidokuConfig& config) {
    std::error_code ec;
    // A folder that already exists is no error here.
    fs::create_directories(config_dir, ec);
    if (ec) return err(AidokuError::io(os_error_text(ec)));
    ordered_json j = ordered_json::object();
    j["folders"] = config.folders;
    // With the replace handler, bytes that are not valid UTF-8 become a replacement character; the
    // default would throw. Japanese text is written as it is, not as escapes.
    const std::string text = j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // A failed write leaves the previous list whole instead of an empty file.
    if (auto w = replace_file(config_dir / kConfigFile, text); !w) return err(AidokuError::io(to_text(w.error())));
    return {};
}

// ---- detection -------------------------------------------------------------------

namespace {

// depth counts the folders looked into, this one included: 1 reads only the folder itself. It
// falls by one at each level, so the search ends even where links form a circle.
bool has_jsonl_within(const fs::path& folder, int depth, FolderWalk& walk) {
    if (depth <= 0) return false;
    bool found = false;
    walk.each_entry(folder, [&](const fs::directory_entry& e) {
        std::error_code ec;
        // The walk is not stopped from inside the callback, so after a hit the remaining entries
        // are passed over without a look at their type.
        if (found) return;
        if (e.is_regular_file(ec) && e.path().extension() == ".jsonl") found = true;
        else if (e.is_directory(ec) && has_jsonl_within(e.path(), depth - 1, walk)) found = true;
    });
    return found;
}

}  // namespace

bool has_jsonl_under(const fs::path& folder, int depth) {
    FolderWalk walk;
    return has_jsonl_within(folder, depth, walk);
}

// The order of the tests decides, since one folder can fit several tools. With a log under
// projects and a sessions folder beside it the answer is claude_code; with an empty projects and a
// sessions folder it is codex; with an empty projects alone it is cursor. Errors on the way count
// as "not there".
std::string detect_engine(const fs::path& folder) {
    std::error_code ec;
    const fs::path projects = folder / "projects";
    const bool has_projects = fs::exists(projects, ec);
    FolderWalk walk(folder);
    // Three levels reach projects/a/b/x.jsonl but not a log one folder deeper.
    if (has_projects && has_jsonl_within(projects, 3, walk)) return "claude_code";
    if (has_projects) {
        fs::directory_iterator it(projects, ec);
        // Only the first entry the system lists is tried. The test against the end must come
        // before it->path(), as an empty projects folder has no entry to read.
        if (!ec && it != fs::directory_iterator() && fs::is_directory(it->path() / "agent-transcripts", ec))
            return "cursor";
    }
    if (fs::exists(folder / "sessions", ec)) return "codex";
    if (has_projects) return "cursor";
    if (fs::exists(folder / "history", ec)) return "gemini";
    if (fs::is_regular_file(folder / "oauth_creds.json", ec)) return "gemini";
    return "unknown";
}

std::vector<AidokuFolder> default_candidates() {
    const char* home = std::getenv("HOME");
    fs::path base = home ? fs::path(home) : fs::path();
    static const std::pair<const char*, const char*> kTools[] = {
        {".claude", "Claude Code"}, {".codex", "Codex CLI"}, {".cursor", "Cursor"}, {".gemini", "Gemini / Antigravity"}};
    std::vector<AidokuFolder> out;
    for (const auto& [dir, label] : kTools) {
        fs::path p = base / dir;
        std::error_code ec;
        // Only folders present on this machine are offered.
        if (!fs::is_directory(p, ec)) continue;
        // The label comes from the folder's name and the engine from its contents, so the two can
        // disagree: a .claude folder with nothing recognisable in it is listed as "Claude Code"
        // with engine "unknown".
        out.push_back({lossy_utf8(p.native()), detect_engine(p), label});
    }
    return out;
}

// ---- scans -------------------------------------------------------------------------

AidokuScan finalize_scan(const std::string& engine, const std::string& folder, std::vector<AidokuSession> sessions,
                         uint64_t limit) {
    // Sorting comes first because both the newest and oldest times and the cut to the limit rely
    // on it.
    newest_first(sessions);
    AidokuScan s;
    s.engine = engine;
    s.folder = folder;
    s.readable = true;
    // The times known: a session whose time is not known ("", a log dated
    // past the moment of the scan or one whose time could not be read) is
    // sorted last and is neither the newest nor the oldest.
    for (const AidokuSession& session : sessions) {
        if (session.modified_at_jst.empty()) continue;
        // In newest-first order the first known time is the newest, and oldest_jst is overwritten
        // until the last known one remains.
        if (!s.newest_jst) s.newest_jst = session.modified_at_jst;
        s.oldest_jst = session.modified_at_jst;
    }
    // Counted before the cut: 25 sessions with a limit of 20 give a list of 20 and a total of 25.
    // A limit of 0 means no cut. The oldest time may thus belong to a session that is not listed.
    s.total_count = sessions.size();
    if (limit != 0 && limit < sessions.size()) sessions.resize(limit);
    s.sessions = std::move(sessions);
    return s;
}

AidokuScan scan_folder(const fs::path& folder, uint64_t limit) {
    // A path holding a NUL names no folder; the system would read it only up
    // to the NUL, which is another folder.
    const std::string engine = holds_nul(folder.native()) ? "unknown" : detect_engine(folder);
    if (engine == "claude_code") return scan_claude_code(folder, limit);
    if (engine == "codex") return scan_codex(folder, limit);
    if (engine == "cursor") return scan_cursor(folder, limit);
    if (engine == "gemini")
        return unreadable(engine, folder,
                          "Gemini / Antigravity の作業フォルダには、相談の中身は入っていません（project_root の目印だけ）。読める相談はありません。");
    return unreadable(engine, folder,
                      "この場所からは、お使いの AI の相談の記録を見つけられませんでした。Claude Code なら `~/.claude`、Codex CLI なら `~/.codex` のように、AI が使うフォルダの根っこを指してください。");
}

// Scans each folder once even when it is registered twice, so its sessions do not appear double in
// the block. The first entry of a pair is the one kept.
std::vector<AidokuScan> scan_folders(const std::vector<AidokuFolder>& folders, uint64_t limit) {
    std::set<std::string> names;
    std::set<std::pair<dev_t, ino_t>> real;
    std::vector<AidokuScan> scans;
    for (const AidokuFolder& f : folders) {
        // The name test also covers folders that stat cannot find, so a missing folder listed
        // twice gives one reason and not two.
        if (!names.insert(lexical_folder(f.path)).second) continue;
        struct stat st {};
        // stat follows links, so a link and its target share one device and inode. The NUL test
        // has to come first because c_str() would end at the NUL and name another folder. A path
        // that fails stat is still scanned, to report why it gives nothing.
        if (!holds_nul(f.path) && ::stat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            !real.emplace(st.st_dev, st.st_ino).second)
            continue;
        scans.push_back(scan_folder(f.path, limit));
    }
    return scans;
}

std::optional<std::string> format_aidoku_prefix(const std::vector<AidokuScan>& scans, int64_t since_days,
                                                uint64_t top_n) {
    std::vector<AidokuSession> all;
    for (const auto& s : scans)
        if (s.readable) all.insert(all.end(), s.sessions.begin(), s.sessions.end());
    if (all.empty()) return std::nullopt;
    // Each scan is sorted by itself; sorting again merges the tools into one order, so top_n picks
    // the newest of all folders together.
    newest_first(all);
    std::optional<std::string> cutoff;
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (since_days > 0 && now >= 0) {
        // Without this bound a huge since_days would overflow when multiplied by 86,400.
        const int64_t days = std::min<int64_t>(since_days, 1'000'000'000);  // far past any file time
        // The shift of nine hours gives the date in Japan, and the clock time is dropped, so the
        // first day counts from midnight. At 01:00 on 10 March in Japan with 7 days, the cutoff is
        // 3 March.
        cutoff = format_epoch_ymd_hm(now - days * 86400 + 9 * 3600).substr(0, 10);
    }
    std::string out;
    uint64_t kept = 0;
    for (const auto& s : all) {
        if (kept >= top_n) break;
        // An empty time is smaller than any date, so sessions of unknown time are left out when
        // there is a cutoff and can be listed when since_days is 0 or less.
        if (cutoff && s.modified_at_jst.substr(0, 10) < *cutoff) continue;
        out += "・" + tool_label(s.engine) + " / " + s.modified_at_jst + "\n";
        // The topic is the owner's words as a tool logged them: whatever
        // line breaks it holds, it stays on its line of the block, masked
        // before it is put on one line.
        out += "  題：" + masked_line(s.name) + "\n";
        ++kept;
    }
    // With top_n at 0 or every session older than the cutoff there is no block at all, rather than
    // a heading with nothing under it.
    if (kept == 0) return std::nullopt;
    return "（お使いの AI で、直近に相談された題目を下に並べます。この一つひとつが「何をされていたか」は分かっていません。気になったものがあれば、AI-Orin の側から「これは何をされていましたか」とお客さまに聞いてください。**かかった時間の数字は渡っていません**。ここに並んだ題目だけを手がかりに、今日の相談につながる話題を掘り起こしてください。）\n" +
           out;
}

// ---- commands --------------------------------------------------------------------

Result<std::vector<AidokuFolder>, AidokuError> aidoku_folders_get() {
    auto dir = app_config_dir();
    if (!dir) return err(AidokuError::config_dir(dir.error()));
    return load_config(*dir);
}

Result<void, AidokuError> aidoku_folders_set(const std::vector<AidokuFolder>& folders) {
    // The same bound as in read_config, so a list accepted here is not refused for its count when
    // it is read back. All checks come before the file is touched.
    if (folders.size() > kMaxFolders) return err(AidokuError::too_many_folders(too_many_folders_text(folders.size())));
    for (const auto& f : folders)
        if (holds_nul(f.path)) return err(AidokuError::nul_in_path(nul_in_path_text("path")));
    auto dir = app_config_dir();
    if (!dir) return err(AidokuError::config_dir(dir.error()));
    return save_config(*dir, AidokuConfig{folders});
}

std::vector<AidokuFolder> aidoku_default_candidates() { return default_candidates(); }

// Takes any path, registered or not, so a folder can be tried before it is saved.
AidokuScan aidoku_scan(const std::string& path, uint64_t limit) { return scan_folder(path, limit); }

Result<std::vector<AidokuScan>, AidokuError> aidoku_scan_all(uint64_t limit_per_folder) {
    auto dir = app_config_dir();
    if (!dir) return err(AidokuError::config_dir(dir.error()));
    auto folders = read_config(*dir);
    // The error is passed on, so an oversized list is not answered as if no folder were
    // registered.
    if (!folders) return err(folders.error());
    return scan_folders(*folders, limit_per_folder);
}

Result<std::optional<std::string>, AidokuError> aidoku_prefix(int64_t since_days, uint64_t top_n) {
    // The limit of 20 applies to each folder, while top_n counts across all of them.
    auto scans = aidoku_scan_all(20);
    if (!scans) return err(scans.error());
    return format_aidoku_prefix(*scans, since_days, top_n);
}

}  // namespace quorvane::aidoku
