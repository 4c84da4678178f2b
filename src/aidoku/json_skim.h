// The pre-scanner of Claude Code's log lines: what a line is, read from its
// text before any JSON parse (a parse of megabytes of tool output costs far
// more than reading them), and the follower that lets the line reader pass
// over the rest of a long line whose head shows a tool result.
#pragma once

#include <cstddef>
#include <string_view>

#include "aidoku/line_reader.h"

namespace quorvane::aidoku {

namespace skim {

// A structural skim of a Claude Code line, without building any value: tool
// results (often megabytes of output in one string) are most of the user
// lines, and a full parse of them only to find their `tool_use_id` costs
// far more than reading them. True only when the line's one `message` is an
// object whose one `content` is an array holding an object with a
// `tool_use_id` member, which is what the full parse would find when the
// line is valid JSON; when it is not, the parse gives nothing either, so
// passing the line over is the same. Anything unusual (a key written with
// escapes, a repeated key) answers false and leaves the line to the parser.
bool is_tool_result(std::string_view line);

// Whether the head of a line, whatever follows it, already shows a tool
// result: a top-level `type` written "user", then the one `message`, an
// object whose one `content` is an array holding an object with a
// `tool_use_id` member, every key up to there written plainly. Whatever the
// rest of such a line holds, is_tool_result finds the same of it or the
// line is not JSON and gives nothing, unless the rest repeats `type`,
// `message` or `content` at their places (a JSON reader keeps the last
// one), which Claude Code never writes.
bool head_shows_tool_result(std::string_view head);

}  // namespace skim

// A long Claude Code line is passed over once its head shows a tool result
// and holds no title mark: the copy of megabytes of tool output and the
// search for marks in them would change nothing. The rest of the line is
// followed just far enough to see that nothing in it could make a JSON
// reader see another line: a second top-level `type` or `message`, a second
// `content` in the message (a JSON reader keeps the last one), or a key at
// those places written with escapes. Such a line is read whole after all.
class ToolResultPassOver final : public PassOver {
public:
    // `keep_marks`: the marks of a line that is always read whole (a title's).
    explicit ToolResultPassOver(unsigned keep_marks) : keep_marks_(keep_marks) {}

    bool from_head(std::string_view head, unsigned marks) override;
    bool rest(std::string_view piece) override { return follow(piece); }

private:
    // Where the line's text stands: strings and brackets only, which is all
    // a valid line needs to be followed by (a line that is not JSON gives
    // nothing however it is read).
    struct Follow {
        int depth = 0;
        bool object[3] = {};        // the containers at depth 1 and 2: objects?
        bool in_string = false, escaped = false;
        bool key = false;           // the string being read is a key at depth 1 or 2
        bool expect_key = false;    // the next string of this object is a key
        char name[8] = {};          // the key being read: its first bytes
        size_t name_size = 0;
        bool escaped_name = false;
        bool after_message = false; // the last top-level key was `message`, its value not begun
        bool in_message = false;    // the object at depth 2 is the value of `message`
        int types = 0, messages = 0, contents = 0;
    };

    bool is(std::string_view word) const;
    // A key ended: false when it is one that could change the line.
    bool key_done();
    void take_name(const char* p, size_t n);
    bool follow(std::string_view piece);

    unsigned keep_marks_;
    Follow f_;
};

}  // namespace quorvane::aidoku
