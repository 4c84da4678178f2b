#include "sanbo/relay.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/http.h"
#include "base/json_error.h"
#include "base/log.h"
#include "base/outside_json.h"
#include "base/reply_text.h"
#include "base/secret_store.h"
#include "base/text.h"
#include "sanbo/catalog.h"

namespace quorvane::sanbo {

namespace {

// The digest's fixed lead; the same on every installation (never the
// secret store's seal salt).
constexpr std::string_view kUserIdPrefix = "quorvane-relay-uid";
static_assert(kUserIdPrefix.size() == 18);

constexpr size_t kHeadBytes = 240;
// An HTML page in a failure is shown as its title or first words, this many
// characters at most.
constexpr size_t kPageWords = 120;
constexpr std::string_view kRouteMask = "********";

// The reader's refusal of a reply, in the wording of a JSON reader.
struct ReplyRefused {
    std::string message;
};

std::optional<std::string> opt_text_member(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ReplyRefused{invalid_type(*it, "a string") + " at `" + key + "`"};
    return it->get<std::string>();
}

// Every route id the installation knows (the engines' and the agents') and
// the one asked, each once, in small letters.
std::vector<std::string> known_routes(std::string_view asked) {
    std::vector<std::string> routes;
    auto add = [&](std::string_view r) {
        std::string id = ascii_lower(r);
        if (!id.empty() && std::find(routes.begin(), routes.end(), id) == routes.end()) routes.push_back(std::move(id));
    };
    add(asked);
    for (const EngineDef& e : engine_catalog()) add(e.route);
    for (const AgentDef& a : agent_catalog()) add(a.route);
    return routes;
}

// The number written by `digits` digits of base 16 (or 10, or 8) at `at`,
// or -1.
long number_at(std::string_view s, size_t at, size_t digits, int base = 16) {
    if (at + digits > s.size()) return -1;
    long v = 0;
    for (size_t k = 0; k < digits; ++k) {
        const int d = hex_value(s[at + k]);
        if (d < 0 || d >= base) return -1;
        v = v * base + d;
    }
    return v;
}

// The number of up to `most` digits of `base` at `at` ended by `end`, and
// where it ends (one past `end`); none when the digits do not end so.
// Leading zeros count for nothing ("&#0000099;" is "c").
std::optional<std::pair<long, size_t>> number_until(std::string_view s, size_t at, char end, int base, size_t most) {
    long v = 0;
    for (size_t k = at; k < s.size() && k - at <= most; ++k) {
        if (s[k] == end) {
            if (k == at) return std::nullopt;
            return std::pair{v, k + 1};
        }
        const int d = hex_value(s[k]);
        if (d < 0 || d >= base) return std::nullopt;
        v = std::min<long>(v * base + d, 0x110000);  // past every character: no overflow
    }
    return std::nullopt;
}

// One character of `s` at `at` as a reader of the text would see it, and
// how many bytes write it: a JSON or script escape (\uXXXX, \u{X…},
// \UXXXXXXXX, \xXX, an octal \NNN, \n \r \t), also escaped once more or
// again ("\\u0063"); a URL escape (%XX, %uXXXX, each also escaped once more
// as %25…); an HTML character reference (&#NN; &#xHH;, with any number of
// leading zeros); a character of UTF-8; or the byte itself.
struct Written {
    char32_t cp;
    size_t bytes;
};
Written escape_at(std::string_view s, size_t at) {
    size_t k = at;
    while (k < s.size() && s[k] == '\\') ++k;
    // A run of backslashes before no escape is one character, read once.
    const Written none{'\\', k - at};
    if (k >= s.size()) return none;
    const char e = s[k];
    const auto at_end = [&](size_t end) { return end - at; };
    if (e == 'u' || e == 'U') {
        if (k + 1 < s.size() && s[k + 1] == '{') {
            if (auto n = number_until(s, k + 2, '}', 16, 8)) return {static_cast<char32_t>(n->first), at_end(n->second)};
        } else if (e == 'U' && number_at(s, k + 1, 8) >= 0) {
            return {static_cast<char32_t>(std::min<long>(number_at(s, k + 1, 8), 0x110000)), at_end(k + 9)};
        } else if (number_at(s, k + 1, 4) >= 0) {
            return {static_cast<char32_t>(number_at(s, k + 1, 4)), at_end(k + 5)};
        }
    }
    if ((e == 'x' || e == 'X') && number_at(s, k + 1, 2) >= 0) return {static_cast<char32_t>(number_at(s, k + 1, 2)), at_end(k + 3)};
    if (e >= '0' && e <= '7') {
        size_t digits = 1;
        while (digits < 3 && number_at(s, k, digits + 1, 8) >= 0) ++digits;
        return {static_cast<char32_t>(number_at(s, k, digits, 8)), at_end(k + digits)};
    }
    if (e == 'n' || e == 'r' || e == 't') return {' ', at_end(k + 1)};
    return none;
}
Written written_at(std::string_view s, size_t at) {
    const char c = s[at];
    if (c == '\\') return escape_at(s, at);
    if (c == '%') {
        const size_t lead = s.substr(at, 3) == "%25" ? 3 : 1;
        const size_t k = at + lead;
        if (k < s.size() && (s[k] == 'u' || s[k] == 'U') && number_at(s, k + 1, 4) >= 0)
            return {static_cast<char32_t>(number_at(s, k + 1, 4)), lead + 5};
        if (number_at(s, k, 2) >= 0) return {static_cast<char32_t>(number_at(s, k, 2)), lead + 2};
    }
    if (c == '&' && at + 2 < s.size() && s[at + 1] == '#') {
        const bool hex = s[at + 2] == 'x' || s[at + 2] == 'X';
        if (auto n = number_until(s, at + (hex ? 3 : 2), ';', hex ? 16 : 10, 16))
            return {static_cast<char32_t>(n->first), n->second - at};
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
        char32_t cp = 0;
        const size_t n = utf8_decode_at(s, at, cp);
        return n == 0 ? Written{0xFFFD, 1} : Written{cp, n};
    }
    return {static_cast<unsigned char>(c), 1};
}

// What a character counts as inside a route id: the ASCII letter or digit
// it shows (a full-width one folded to ASCII, small letters), nothing (a
// blank or line break between its parts, a zero-width, soft hyphen or
// direction mark inside it), or a character no route id holds.
enum class Read { letter, nothing, other };
Read read_as(char32_t cp, char& letter) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
    if (cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == 0x3000) return Read::nothing;
    if (cp == 0x00AD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF)
        return Read::nothing;
    if (cp >= 0x80) return Read::other;
    letter = ascii_lower(static_cast<char>(cp));
    return Read::letter;
}

// The parts of base64 text that write a route id whatever stands before
// and after it: for each of the three places the id may start in a group
// of three bytes, the characters that only its bytes decide (ten of an
// eight-character id), in both alphabets (+/ and -_) and both letter cases
// of the id.
std::vector<std::string> base64_forms(const std::vector<std::string>& routes) {
    static constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> forms;
    for (const std::string& low : routes) {
        std::string high = low;
        for (char& ch : high) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        for (const std::string& id : {low, high}) {
            for (size_t lead = 0; lead < 3; ++lead) {
                const size_t bytes = lead + id.size();
                std::string form;
                for (size_t group = 0; group * 3 < bytes; ++group) {
                    for (size_t c = 0; c < 4; ++c) {
                        // Bits [6c, 6c + 6) of the group: bytes first..last of it.
                        const size_t first = group * 3 + (6 * c) / 8, last = group * 3 + (6 * c + 5) / 8;
                        if (first < lead || last >= bytes) continue;
                        uint32_t bits = 0;
                        for (size_t b = 0; b < 3; ++b) {
                            const size_t i = group * 3 + b;
                            const unsigned char v = i >= lead && i < bytes ? static_cast<unsigned char>(id[i - lead]) : 0;
                            bits = (bits << 8) | v;
                        }
                        form.push_back(kPlain[(bits >> (18 - 6 * c)) & 0x3F]);
                    }
                }
                if (form.size() < 8) continue;
                forms.push_back(form);
                std::string url = form;
                for (char& ch : url) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
                if (url != form) forms.push_back(std::move(url));
            }
        }
    }
    return forms;
}

// `text` with every route id the installation knows replaced by the mask:
// in either letter case, however the text writes its characters
// (written_at, mixed too), full-width, with blanks, line breaks or
// invisible characters between its parts (read_as), or in base64: a relay's
// error page or a reply may echo the path it was asked for, or another
// engine's. The route goes before any cut, so no part of it is left.
std::string mask_routes(std::string_view text, std::string_view asked) {
    // Each route id as the bytes of a number, to be compared with the last
    // characters read, kept the same way (small letters, the newest in the
    // lowest byte), with where each of them began.
    struct Wanted {
        uint64_t bytes = 0, bits = 0;
        size_t size = 0;
    };
    constexpr size_t kMax = sizeof(uint64_t);
    const std::vector<std::string> routes = known_routes(asked);
    std::vector<Wanted> wanted;
    for (const std::string& r : routes) {
        if (r.size() > kMax) continue;  // route ids are eight characters
        Wanted w;
        for (char ch : r) w.bytes = (w.bytes << 8) | static_cast<unsigned char>(ch);
        w.bits = r.size() == kMax ? ~uint64_t{0} : (uint64_t{1} << (8 * r.size())) - 1;
        w.size = r.size();
        wanted.push_back(w);
    }
    uint64_t window = 0;
    size_t began[kMax] = {};
    size_t read = 0;
    std::vector<std::pair<size_t, size_t>> spans;
    for (size_t at = 0; at < text.size();) {
        const Written w = written_at(text, at);
        char letter = 0;
        const Read r = read_as(w.cp, letter);
        const size_t from = at;
        at += w.bytes;
        if (r == Read::nothing) continue;
        window = (window << 8) | static_cast<unsigned char>(r == Read::letter ? letter : '\0');
        began[read % kMax] = from;
        ++read;
        for (const Wanted& want : wanted) {
            if (want.size > read || (window & want.bits) != want.bytes) continue;
            spans.emplace_back(began[(read - want.size) % kMax], at);
        }
    }
    for (const std::string& form : base64_forms(routes))
        for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1))
            spans.emplace_back(at, at + form.size());
    if (spans.empty()) return std::string(text);
    // Overlapping parts are one mask.
    std::sort(spans.begin(), spans.end());
    std::string out;
    size_t from = 0;
    for (const auto& [first, last] : spans) {
        if (last <= from) continue;
        if (first >= from) {
            out.append(text, from, first - from);
            out += kRouteMask;
        }
        from = last;
    }
    out.append(text, from, std::string_view::npos);
    return out;
}

}  // namespace

std::string relay_base() {
    std::string base = setting("RELAY_URL", kDefaultRelayUrl);
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::chrono::milliseconds relay_timeout() {
    std::string v = setting("RELAY_TIMEOUT_S", "");
    if (v.size() <= 6) {
        auto s = whole_decimal<int64_t>(v);
        if (s && *s > 0) return std::chrono::seconds(*s);
    }
    return std::chrono::seconds(120);
}

std::string stable_user_id() {
    std::string material(kUserIdPrefix);
    material += key_host_name();
    material += "|";
    material += key_user_name();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(material.data(), material.size(), digest, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out = "quorvane-";
    for (int i = 0; i < 8; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

std::string head_for_log(std::string_view text) {
    if (text.size() <= kHeadBytes) return std::string(text);
    return std::string(text.substr(0, utf8_floor(text, kHeadBytes))) + "…";
}

std::string chat_request_body(const std::string& query, const ChatInputs& inputs,
                              const std::optional<std::string>& conversation_id) {
    nlohmann::ordered_json in = nlohmann::ordered_json::object();
    if (inputs.prev_summary) in["prev_summary"] = *inputs.prev_summary;
    if (inputs.next_topic) in["next_topic"] = *inputs.next_topic;
    if (inputs.call_name) in["call_name"] = *inputs.call_name;
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    body["inputs"] = std::move(in);
    body["query"] = query;
    body["response_mode"] = "blocking";
    body["user"] = stable_user_id();
    if (conversation_id && !conversation_id->empty()) body["conversation_id"] = *conversation_id;
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// A failure body as it is shown: an HTML page as its title or first words,
// every route id masked, cut to the head.
std::string shown_body(std::string_view body, std::string_view route) {
    // Read first, masked after: a route id written in references is read and then masked.
    const std::string words = looks_like_html(body) ? plain_reply_text(body, kPageWords) : std::string(body);
    return head_for_log(mask_routes(words, route));
}

std::string relay_unreachable_text(std::string_view why) { return std::string(kRelayUnreachable) + std::string(why); }

std::string relay_refused_text(uint16_t status, std::string_view words) {
    return std::string(kRelayRefused) + std::to_string(status) + " " + std::string(words);
}

}  // namespace

Result<SanboReply, AppError> read_chat_reply(std::string_view body, std::string_view route) {
    auto refuse = [&](const std::string& why) {
        return AppError::other("Dify 応答の解析に失敗: " + mask_routes(why, route) +
                              " / body先頭: " + shown_body(body, route));
    };
    static const std::set<std::string> kRead = {"answer", "conversation_id", "message_id", "id"};
    try {
        // Members of the top object that are read may be given only once: the
        // parsed object would silently keep the last one.
        std::set<std::string> seen;
        nlohmann::json::parser_callback_t once = [&](int depth, nlohmann::json::parse_event_t event,
                                                    nlohmann::json& parsed) {
            if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
                const std::string& k = parsed.get_ref<const std::string&>();
                if (kRead.count(k) && !seen.insert(k).second) throw ReplyRefused{"duplicate field `" + k + "`"};
            }
            return true;
        };
        if (!json_depth_within(body)) throw ReplyRefused{outside_json_too_deep_text()};
        // A number no double holds, in a member that is not read, is no
        // reason to refuse the answer: the reader sees it as null.
        const std::optional<std::string> tolerant = null_unreadable_numbers(body, kRead);
        const std::string_view text = tolerant ? std::string_view(*tolerant) : body;
        nlohmann::json j = nlohmann::json::parse(text.begin(), text.end(), once);
        if (!j.is_object()) throw ReplyRefused{invalid_type(j, "struct ChatResponse")};
        SanboReply r;
        auto answer = j.find("answer");
        if (answer != j.end()) {
            if (!answer->is_string()) throw ReplyRefused{invalid_type(*answer, "a string") + " at `answer`"};
            r.answer = mask_routes(answer->get<std::string>(), route);
        }
        r.conversation_id = opt_text_member(j, "conversation_id");
        r.message_id = opt_text_member(j, "message_id");
        if (!r.message_id) r.message_id = opt_text_member(j, "id");
        else opt_text_member(j, "id");  // still checked for its type
        return r;
    } catch (const ReplyRefused& e) {
        return err(refuse(e.message));
    } catch (const nlohmann::json::exception& e) {
        return err(refuse(json_error_detail(e)));
    }
}

Result<SanboReply, AppError> call_dify(const std::string& route, const std::string& query, const ChatInputs& inputs,
                                      const std::optional<std::string>& conversation_id) {
    const std::string base = relay_base();
    HttpRequest req;
    req.method = "POST";
    req.url = base + "/dify/" + route + "/v1/chat-messages";
    req.shown_url = base + "/dify/" + std::string(kRouteMask) + "/v1/chat-messages";  // the request masks its user and password
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = chat_request_body(query, inputs, conversation_id);

    HttpClient client(relay_timeout());
    auto resp = client.send(req);
    if (!resp) {
        log_warn("sanbo: relay exchange failed");
        return err(AppError::plain(relay_unreachable_text(mask_routes(resp.error(), route))));
    }
    if (resp->status < 200 || resp->status > 299) {
        log_warn("sanbo: relay answered HTTP " + std::to_string(resp->status));
        return err(AppError::plain(relay_refused_text(resp->status, shown_body(resp->body, route))));
    }
    // The ids are kept as the relay sent them (a conversation id goes back
    // with the next question); only the texts shown are masked.
    auto reply = read_chat_reply(resp->body, route);
    if (!reply) log_warn("sanbo: relay reply could not be read");
    return reply;
}

}  // namespace quorvane::sanbo
