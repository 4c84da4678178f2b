#include "platform/handover.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/bridge.h"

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

struct Pieces {
    size_t piece;

    // Writes the value's first piece into `out` and appends the lines that fill its long
    // arrays to `lines`; they are read after the line that `out` is part of.
    void write(const ordered_json& v, ordered_json& where, std::string& out, std::vector<std::string>& lines) {
        if (v.is_object()) {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                out += compact(ordered_json(it.key()));
                out += ':';
                if (!long_value(it.value(), piece)) {
                    out += compact(it.value());
                    continue;
                }
                where.push_back(it.key());
                write(it.value(), where, out, lines);
                where.erase(where.size() - 1);
            }
            out += '}';
            return;
        }
        if (!v.is_array()) {
            out += compact(v);
            return;
        }
        out += "[]";
        const std::string head = "[" + compact(where) + ",[";
        std::string line = head;
        std::vector<std::string> later;  // the lines of long elements in `line`
        auto flush = [&] {
            line += "]]";
            lines.push_back(std::move(line));
            for (std::string& l : later) lines.push_back(std::move(l));
            later.clear();
            line = head;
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
    long left = static_cast<long>(kHandOverBound);
    return longer_than(a.value, left);
}

std::string answer_in_pieces(const Answer& a, size_t piece) {
    // The reply's wrapper is written here, so that the value is read where it lies instead of
    // being copied into a reply of megabytes first.
    Pieces pieces{piece == 0 ? 1 : piece};
    std::string out = a.ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)";
    std::vector<std::string> lines;
    if (long_value(a.value, pieces.piece)) {
        ordered_json where = ordered_json::array({"value"});
        pieces.write(a.value, where, out, lines);
    } else {
        out += compact(a.value);
    }
    if (!a.damaged_db.is_null()) out += ",\"damaged_db\":" + compact(a.damaged_db);
    out += '}';
    for (const std::string& l : lines) {
        out += '\n';
        out += l;
    }
    return out;
}

std::string ticket_reply(std::string_view ticket, size_t parts) {
    return compact(ordered_json{{"ticket", std::string(ticket)}, {"parts", parts}});
}

std::optional<std::pair<std::string_view, size_t>> answer_part_of(std::string_view rest) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == rest.size() || rest.size() - slash > 10)
        return std::nullopt;
    size_t part = 0;
    for (char c : rest.substr(slash + 1)) {
        if (c < '0' || c > '9') return std::nullopt;
        part = part * 10 + static_cast<size_t>(c - '0');
    }
    return std::pair{rest.substr(0, slash), part};
}

std::string KeptAnswers::keep(std::string text, Clock::time_point now) {
    drop_stale(now);
    while (!kept_.empty() && bytes_ + text.size() > max_bytes_) {
        bytes_ -= kept_.front().text.size();
        kept_.pop_front();
    }
    std::string ticket = new_bridge_token();
    bytes_ += text.size();
    kept_.push_back({ticket, std::move(text), now});
    return ticket;
}

std::optional<std::string> KeptAnswers::take(std::string_view ticket, size_t part, Clock::time_point now) {
    drop_stale(now);
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->ticket != ticket) continue;
        if (part != it->next) return std::nullopt;
        ++it->next;
        if (it->next < parts_of(it->text.size())) return it->text.substr(part * part_bytes_, part_bytes_);
        std::string last = it->text.substr(std::min(it->text.size(), part * part_bytes_));
        bytes_ -= it->text.size();
        kept_.erase(it);
        return last;
    }
    return std::nullopt;
}

void KeptAnswers::drop_stale(Clock::time_point now) {
    while (!kept_.empty() && now - kept_.front().at >= keep_for_) {
        bytes_ -= kept_.front().text.size();
        kept_.pop_front();
    }
}

}  // namespace quorvane::platform
