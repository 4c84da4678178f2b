#include "platform/handover.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/text.h"
#include "platform/bridge.h"
#include "platform/context.h"

namespace quorvane::platform {

namespace {

using nlohmann::ordered_json;

std::string compact(const ordered_json& v) {
    return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// Whether the value's compact text is likely longer than `left` bytes; reads no further
// than that. Strings are counted as they stand (escapes make them a little longer).
bool longer_than(const ordered_json& v, long& left) {
    if (v.is_string()) {
        left -= static_cast<long>(v.get_ref<const std::string&>().size()) + 3;
    } else if (v.is_object()) {
        left -= 2;
        for (auto it = v.begin(); it != v.end() && left >= 0; ++it) {
            left -= static_cast<long>(it.key().size()) + 4;
            if (longer_than(it.value(), left)) return true;
        }
    } else if (v.is_array()) {
        left -= 2;
        for (auto it = v.begin(); it != v.end() && left >= 0; ++it) {
            left -= 1;
            if (longer_than(*it, left)) return true;
        }
    } else {
        left -= 8;
    }
    return left < 0;
}

bool long_value(const ordered_json& v, size_t piece) {
    long left = static_cast<long>(piece);
    return v.is_structured() && longer_than(v, left);
}

// Whether `where` (from the reply, "value" first) leads to the written array `w` (`whole`), or
// to an object on the way to it.
bool leads_to(const ordered_json& where, const WrittenArray& w, bool whole) {
    if (where.size() > w.where.size() + 1 || (whole && where.size() != w.where.size() + 1)) return false;
    for (size_t i = 1; i < where.size(); ++i)
        if (where[i] != w.where[i - 1]) return false;
    return true;
}

struct Pieces {
    size_t piece;
    const std::vector<WrittenArray>& arrays;
    // The written arrays met, with the text of where each is: their lines come after all others.
    std::vector<std::pair<std::string, const WrittenArray*>> written{};

    const WrittenArray* written_under(const ordered_json& where) const {
        for (const WrittenArray& w : arrays)
            if (leads_to(where, w, true)) return &w;
        return nullptr;
    }

    bool holds_written(const ordered_json& where) const {
        for (const WrittenArray& w : arrays)
            if (leads_to(where, w, false)) return true;
        return false;
    }

    // Writes the value's first piece into `out` and appends the lines that fill its long
    // arrays to `lines`, each after a line end; they are read after the line that `out` is
    // part of. Each array's line is written in one buffer, used again for its next line. A
    // written array is left empty and noted in `written`.
    void write(const ordered_json& v, ordered_json& where, std::string& out, std::string& lines) {
        if (v.is_object()) {
            write_members(out, v, where, [&](const ordered_json& value) {
                if (const WrittenArray* w = value.is_array() ? written_under(where) : nullptr) {
                    out += "[]";
                    if (w->count) written.emplace_back(compact(where), w);
                } else if (!long_value(value, piece) && !(value.is_object() && holds_written(where))) {
                    out += compact(value);
                } else {
                    write(value, where, out, lines);
                }
            });
            return;
        }
        if (!v.is_array()) {
            out += compact(v);
            return;
        }
        out += "[]";
        const std::string head = "[" + compact(where) + ",[";
        std::string line = head;
        std::string later;  // the lines of long elements in `line`
        auto flush = [&] {
            line += "]]";
            lines += '\n';
            lines += line;
            lines += later;
            later.clear();
            line.resize(head.size());
        };
        size_t index = 0;
        for (const ordered_json& x : v) {
            if (line.size() > head.size()) line += ',';
            if (long_value(x, piece)) {
                where.push_back(index);
                write(x, where, line, later);
                where.erase(where.size() - 1);
            } else {
                line += compact(x);
            }
            ++index;
            if (line.size() >= piece) flush();
        }
        if (line.size() > head.size()) flush();
    }
};

}  // namespace

bool goes_by_ticket(const Answer& a) {
    size_t written = 0;
    for (const WrittenArray& w : a.arrays) written += w.bytes();
    if (written > kHandOverBound) return true;
    long left = static_cast<long>(kHandOverBound - written);
    return longer_than(a.value, left);
}

std::string answer_head(const Answer& a) { return a.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)"; }

void append_damaged_db(std::string& out, const Answer& a) {
    if (a.damaged_db.is_null()) return;
    out += ",\"damaged_db\":";
    out += compact(a.damaged_db);
}

std::string answer_in_pieces(const Answer& a, size_t piece) {
    // The reply's wrapper is written here, so that the value is read where it lies instead of
    // being copied into a reply of megabytes first.
    Pieces pieces{piece == 0 ? 1 : piece, a.arrays};
    std::string head = answer_head(a);
    std::string lines;
    if (!a.arrays.empty() || long_value(a.value, pieces.piece)) {
        ordered_json where = ordered_json::array({"value"});
        pieces.write(a.value, where, head, lines);
    } else {
        head += compact(a.value);
    }
    append_damaged_db(head, a);
    head += '}';
    // The written arrays' lines are their chunks as they stand, each after where it goes.
    size_t bytes = head.size() + lines.size();
    for (const auto& [where, w] : pieces.written)
        for (const std::string& chunk : w->chunks) bytes += where.size() + chunk.size() + 6;
    std::string out;
    out.reserve(bytes);
    out += head;
    out += lines;
    for (const auto& [where, w] : pieces.written) {
        for (const std::string& chunk : w->chunks) {
            out += "\n[";
            out += where;
            out += ",[";
            out += chunk;
            out += "]]";
        }
    }
    return out;
}

std::string encode_answer(const Answer& a) {
    std::string out = answer_head(a);
    append_written_text(out, a.value, a.arrays);
    append_damaged_db(out, a);
    out += '}';
    return out;
}

std::string ticket_reply(std::string_view ticket, size_t parts) {
    return compact(ordered_json{{"ticket", std::string(ticket)}, {"parts", parts}});
}

std::optional<std::pair<std::string_view, size_t>> answer_part_of(std::string_view rest) {
    // The part's number has one to nine digits.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0 || rest.size() - slash > 10) return std::nullopt;
    auto part = whole_decimal<size_t>(rest.substr(slash + 1));
    if (!part) return std::nullopt;
    return std::pair{rest.substr(0, slash), *part};
}

bool answer_fetch_allowed(const AnswerFetch& f, std::string_view answer_key) {
    std::string_view app_origin = kAppOrigin;
    app_origin.remove_suffix(1);  // an Origin header has no path
    if (!f.from_window_view || f.method != "GET") return false;
    if (f.origin && *f.origin != app_origin) return false;
    return !answer_key.empty() && f.key && *f.key == answer_key;
}

size_t free_texts(LetGo texts) {
    size_t bytes = 0;
    for (auto& t : texts) {
        if (t.use_count() == 1) bytes += t->capacity();
        t.reset();
    }
    return bytes;
}

void give_back_memory() { malloc_trim(0); }

void free_and_give_back(LetGo texts) {
    static std::atomic<size_t> freed{0};
    const size_t bytes = free_texts(std::move(texts));
    if (bytes == 0 || freed.fetch_add(bytes) + bytes < kTrimAfterBytes) return;
    freed = 0;
    give_back_memory();
}

std::string KeptAnswers::keep(std::string text, Clock::time_point now) {
    LetGo gone;
    drop_stale_into(now, gone);
    while (!kept_.empty() && bytes_ + text.size() > max_bytes_) {
        bytes_ -= kept_.front().text->size();
        gone.push_back(std::move(kept_.front().text));
        kept_.pop_front();
    }
    std::string ticket = new_bridge_token();
    bytes_ += text.size();
    kept_.push_back({ticket, std::make_shared<const std::string>(std::move(text)), now});
    release(std::move(gone));
    return ticket;
}

std::optional<std::string> KeptAnswers::take(std::string_view ticket, size_t part, Clock::time_point now) {
    auto p = take_part(ticket, part, now);
    if (!p) return std::nullopt;
    return std::string(p->view());
}

std::optional<KeptPart> KeptAnswers::take_part(std::string_view ticket, size_t part, Clock::time_point now) {
    LetGo gone;
    drop_stale_into(now, gone);
    std::optional<KeptPart> found;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->ticket != ticket) continue;
        if (part != it->next) break;
        ++it->next;
        const size_t size = it->text->size();
        const size_t at = std::min(size, part * part_bytes_);
        if (it->next < parts_of(size)) {
            found = KeptPart{it->text, at, part_bytes_};
            break;
        }
        found = KeptPart{it->text, at, size - at};
        bytes_ -= size;
        gone.push_back(std::move(it->text));
        kept_.erase(it);
        break;
    }
    release(std::move(gone));
    return found;
}

void KeptAnswers::drop_stale(Clock::time_point now) {
    LetGo gone;
    drop_stale_into(now, gone);
    release(std::move(gone));
}

void KeptAnswers::drop_stale_into(Clock::time_point now, LetGo& out) {
    while (!kept_.empty() && now - kept_.front().at >= keep_for_) {
        bytes_ -= kept_.front().text->size();
        out.push_back(std::move(kept_.front().text));
        kept_.pop_front();
    }
}

void KeptAnswers::release(LetGo texts) {
    if (!texts.empty()) let_go_(std::move(texts));
}

}  // namespace quorvane::platform
