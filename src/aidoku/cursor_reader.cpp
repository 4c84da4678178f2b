// The reader of Cursor's agent transcripts (projects/<project>/
// agent-transcripts/<id>/<id>.jsonl): the question of the first user line,
// from the first 100 lines of a transcript.
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "aidoku/aidoku.h"
#include "aidoku/folder_walk.h"
#include "aidoku/line_reader.h"
#include "aidoku/reader_kit.h"
#include "aidoku/topic.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "base/user_files.h"

namespace quorvane::aidoku {

namespace {

using nlohmann::json;

// The question inside <user_query> tags, or the whole text.
std::string_view user_query(std::string_view text) { return between_tags(text, "user_query").value_or(text); }

}  // namespace

// Answers nullopt when the file does not open, when a line read is not UTF-8, when a user line has
// no content array, or when reading fails. A transcript that reads well but shows no question
// still gives a session, named kNoName.
std::optional<AidokuSession> parse_cursor_jsonl(const fs::path& file, const std::string& project,
                                                const std::string& transcript) {
    RegularFile f(file.c_str(), true);
    if (!f) return std::nullopt;
    AidokuSession s;
    s.engine = "cursor";
    s.session_id = transcript;
    s.modified_at_jst = session_modified_jst(f.status());
    // No time is read from the lines, so the start is the file's modified time as well.
    s.started_at_jst = s.modified_at_jst;
    s.project_hint = project;
    LineReader lines(f.fd(), spill_buffer(), {"\"role\":\"user\""});
    Line read;
    // Every line counts towards the 100, the skipped ones too, and the count is tested first so
    // that no further line is read.
    for (int n = 0; n < 100 && lines.next(read); ++n) {
        if (!read.valid_utf8) return std::nullopt;
        if (read.passed_over || !read.marks) continue;  // past the line cap, or no user line
        const std::string_view line = read.text;
        json j = parse_outside_json(line);
        // The mark is found anywhere in the text, also in a nested object, so the role is checked
        // again at the top level.
        if (!string_is(member(j, "role"), "user")) continue;
        const json* msg = member(j, "message");
        const json* content = msg ? member(*msg, "content") : nullptr;
        if (!content || !content->is_array()) return std::nullopt;
        for (const auto& part : *content) {
            const json* text = member(part, "text");
            if (!string_is(member(part, "type"), "text") || !text || !text->is_string()) continue;
            // q points into a string that j owns, so it must be used up before this turn of the
            // loop ends.
            std::string_view q = trim_unicode(user_query(text->get_ref<const std::string&>()));
            // A blank part is no question: the next part is tried, then the next user line.
            if (q.empty()) continue;
            s.name = truncate_chars(clean_topic(q));
            return s;
        }
    }
    // next() answers false at the end of the file and on a read error alike; only failed() tells
    // them apart.
    if (lines.failed()) return std::nullopt;
    s.name = kNoName;
    return s;
}

// One walk serves all levels, so a project folder reached through two links is listed once. A
// project whose agent-transcripts cannot be listed adds nothing and does not stop the scan.
AidokuScan scan_cursor(const fs::path& folder, uint64_t limit) {
    FolderWalk walk(folder);
    std::vector<AidokuSession> sessions;
    bool listed = walk.each_entry(folder / "projects", [&](const fs::directory_entry& project) {
        if (!is_dir(project)) return;
        const std::string pname = utf8_or_empty(project.path().filename());
        walk.each_entry(project.path() / "agent-transcripts", [&](const fs::directory_entry& entry) {
            if (!is_dir(entry)) return;
            const fs::path& tdir = entry.path();
            const std::string tname = utf8_or_empty(tdir.filename());
            fs::path file = tdir / (tdir.filename().string() + ".jsonl");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) {
                // From here an empty path means that nothing is found yet, so the first .jsonl
                // file in listing order is taken.
                file.clear();
                walk.each_entry(tdir, [&](const fs::directory_entry& e) {
                    if (file.empty() && is_jsonl(e.path())) file = e.path();
                });
                if (file.empty()) return;
            }
            if (auto s = parse_cursor_jsonl(file, pname, tname)) sessions.push_back(std::move(*s));
        });
    });
    if (!listed) return unreadable("cursor", folder, "`" + folder_text(folder) + "` に projects/ が見つかりません。");
    return finalize_scan("cursor", folder_text(folder), std::move(sessions), limit);
}

}  // namespace quorvane::aidoku
