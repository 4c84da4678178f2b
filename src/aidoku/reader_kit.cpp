/*
 * Helpers for reading session logs that keep no state but one string per thread; lookups answer
 * null or false on a missing or mistyped member, so they nest without checks between.
 */
#include "aidoku/reader_kit.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <system_error>

#include "aidoku/topic.h"
#include "base/text.h"

namespace quorvane::aidoku {

using nlohmann::json;

// Two readers alive at once on one thread would share this string and overwrite each other's long
// line.
std::string& spill_buffer() {
    thread_local std::string spill;
    return spill;
}

std::string utf8_or_empty(const fs::path& p) {
    std::string s = p.string();
    return is_valid_utf8(s) ? s : "";
}

std::string folder_text(const fs::path& p) { return lossy_utf8(p.native()); }

std::string session_modified_jst(const struct stat& st) {
    const int64_t latest = static_cast<int64_t>(std::time(nullptr)) + 86400;
    if (static_cast<int64_t>(st.st_mtime) > latest) return "";
    return file_modified_jst(st);
}

AidokuScan unreadable(const std::string& engine, const fs::path& folder, const std::string& reason) {
    AidokuScan s;
    s.engine = engine;
    s.folder = folder_text(folder);
    s.readable = false;
    s.reason = reason;
    return s;
}

bool is_dir(const fs::directory_entry& e) {
    // With an error code a failed lookup answers false instead of throwing, so the entry counts as
    // no folder.
    std::error_code ec;
    return e.is_directory(ec);
}

bool is_jsonl(const fs::path& p) { return p.extension() == ".jsonl"; }

const json* member(const json& j, const char* key) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(key);
    // Points into `j`, so it is valid only while `j` lives unchanged.
    return it == j.end() ? nullptr : &*it;
}

bool string_is(const json* v, std::string_view want) { return v && v->is_string() && v->get_ref<const std::string&>() == want; }

std::optional<std::string_view> between_tags(std::string_view text, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">", close = "</" + std::string(tag) + ">";
    const size_t o = text.find(open);
    if (o == std::string_view::npos) return std::nullopt;
    const size_t c = text.find(close, o + open.size());
    if (c == std::string_view::npos) return std::nullopt;
    // A view into `text`, not a copy: for "<q>hi</q>" and "q", o = 0 and c = 5 give substr(3, 2),
    // "hi".
    return text.substr(o + open.size(), c - o - open.size());
}

}  // namespace quorvane::aidoku
