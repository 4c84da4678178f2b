#include "sanbo/relay.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <set>

#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/http.h"
#include "base/json_error.h"
#include "base/log.h"
#include "base/outside_json.h"
#include "base/secret_store.h"
#include "base/text.h"

namespace quorvane::sanbo {

namespace {

// The digest's fixed lead; the same on every installation (never the
// secret store's seal salt).
constexpr std::string_view kUserIdPrefix = "quorvane-relay-uid";
static_assert(kUserIdPrefix.size() == 18);

constexpr size_t kHeadBytes = 240;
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

// `text` with every occurrence of the route id, in either letter case,
// replaced by the mask. A relay's error page or a reply may echo the path it
// was asked for; the id goes before any cut, so no part of it is left.
std::string mask_route(std::string text, std::string_view route) {
    if (route.empty()) return text;
    const std::string lower = ascii_lower(text);
    const std::string id = ascii_lower(route);
    std::string out;
    size_t from = 0;
    for (size_t at = lower.find(id); at != std::string::npos; at = lower.find(id, at + id.size())) {
        out.append(text, from, at - from);
        out += kRouteMask;
        from = at + id.size();
    }
    if (from == 0) return text;
    out.append(text, from, std::string::npos);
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
    if (!v.empty() && v.size() <= 6 && v.find_first_not_of("0123456789") == std::string::npos) {
        long s = std::strtol(v.c_str(), nullptr, 10);
        if (s > 0) return std::chrono::seconds(s);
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

Result<SanboReply, MfError> read_chat_reply(std::string_view body) {
    auto refuse = [&](const std::string& why) {
        return MfError::other("Dify 応答の解析に失敗: " + why + " / body先頭: " + head_for_log(body));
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
            r.answer = answer->get<std::string>();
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

Result<SanboReply, MfError> call_dify(const std::string& route, const std::string& query, const ChatInputs& inputs,
                                      const std::optional<std::string>& conversation_id) {
    const std::string base = relay_base();
    HttpRequest req;
    req.method = "POST";
    req.url = base + "/dify/" + route + "/v1/chat-messages";
    req.shown_url = base + "/dify/" + std::string(kRouteMask) + "/v1/chat-messages";
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = chat_request_body(query, inputs, conversation_id);

    HttpClient client(relay_timeout());
    auto resp = client.send(req);
    if (!resp) {
        log_warn("sanbo: relay exchange failed");
        return err(MfError::http(mask_route(std::move(resp).error(), route)));
    }
    const std::string body = mask_route(std::move(resp->body), route);
    if (resp->status < 200 || resp->status > 299) {
        log_warn("sanbo: relay answered HTTP " + std::to_string(resp->status));
        return err(MfError::api(resp->status, head_for_log(body)));
    }
    auto reply = read_chat_reply(body);
    if (!reply) log_warn("sanbo: relay reply could not be read");
    return reply;
}

}  // namespace quorvane::sanbo
