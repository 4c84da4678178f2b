/*
 * Serves the accounting commands by asking the service over HTTP and turning its answers into
 * records. The two read commands send a GET through get_with_token, which obtains an access token
 * first and hands the request to the 401 retry; a status outside 2xx becomes an error, and a 2xx
 * body goes to a parser. The sync command instead runs the fetch against the database file, has
 * the RUREZ rows rebuilt from the stored reports, and answers with the fetch's own summary. No
 * state is kept here between calls.
 */
#include "mf/report_commands.h"

#include "base/json_error.h"
#include "base/or_null.h"
#include "base/outside_json.h"
#include "base/text.h"
#include "mf/api.h"
#include "mf/fetch.h"
#include "mf/strac.h"

namespace quorvane::mf {

namespace {

using nlohmann::json;

// One GET with the token layer and the 401 rule.
Result<ApiAnswer, MfError> get_with_token(Result<ApiAnswer, MfError> (*request)(const HttpClient&, std::string_view)) {
    HttpClient client = make_client();
    auto token = ensure_access_token(client);
    if (!token) return err(token.error());
    // The request goes in as a callable that takes the token, so the retry decides which token an
    // attempt carries while `client` stays the same.
    return with_401_retry(client, *token,
                          [&](const std::string& t) { return request(client, t); });
}

bool is_2xx(uint16_t s) { return s >= 200 && s <= 299; }

// The first `n` characters, without a mark where the text was cut.
std::string first_chars(const std::string& text, size_t n) {
    std::string cut = truncate(text, n);
    if (cut.size() == text.size()) return cut;
    // The mark takes several bytes in UTF-8, so its length in bytes is taken off rather than one
    // character.
    return cut.substr(0, cut.size() - std::string_view("…").size());
}

// No conversion is made: an `id` sent as the number 12 comes back as none, not as "12".
std::optional<std::string> text_of(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The name when it is a non-empty text.
std::optional<std::string> name_of(const json& obj) {
    if (!obj.is_object()) return std::nullopt;
    auto name = text_of(obj, "name");
    if (!name || name->empty()) return std::nullopt;
    return name;
}

// The RUREZ rows are rebuilt after a successful run; whatever the rebuild
// answers, the fetch's answer stays the same.
void rebuild_strac_after_fetch(const AppState& state) { rebuild_strac_noting_failure(state); }

}  // namespace

Result<OfficeInfo, MfError> office_info() {
    auto a = get_with_token(&fetch_office);
    if (!a) return err(a.error());
    if (!is_2xx(a->status)) {
        // The permission refusal is looked for first, because its text tells the owner what to do;
        // the general message would only show the status and the body.
        if (auto refusal = permission_refusal(*a)) return err(std::move(*refusal));
        return err(MfError::other("office HTTP " + std::to_string(a->status) + ": " + truncate(a->body, 200)));
    }
    auto office = parse_office(a->body);
    if (!office) return err(MfError::other("事業者の情報を読み取れませんでした"));
    return std::move(*office);
}

Result<std::vector<Account>, MfError> account_list() {
    auto a = get_with_token(&fetch_accounts);
    if (!a) return err(a.error());
    if (!is_2xx(a->status)) {
        if (auto refusal = permission_refusal(*a)) return err(std::move(*refusal));
        return err(MfError::other("accounts HTTP " + std::to_string(a->status) + ": " + first_chars(a->body, 200)));
    }
    return parse_accounts(a->body);
}

Result<std::vector<Account>, MfError> parse_accounts(std::string_view body) {
    json root;
    try {
        // The nesting depth is checked on the raw text, so a body nested too deeply is refused
        // before a tree is built from it.
        if (!json_depth_within(body)) return err(MfError::other("accounts JSON parse: " + outside_json_too_deep_text()));
        root = json::parse(body);
    } catch (const json::exception& e) {
        return err(MfError::other("accounts JSON parse: " + json_error_detail(e)));
    }
    // `list` points into `root` and copies nothing. A key is chosen by its presence alone: with
    // {"data": 5, "accounts": []} the number is picked and the array check below answers the
    // error.
    const json* list = &root;
    if (root.is_object() && root.contains("data"))
        list = &root["data"];
    else if (root.is_object() && root.contains("accounts"))
        list = &root["accounts"];
    if (!list->is_array()) return err(MfError::other("accounts: array not found"));

    std::vector<Account> out;
    for (const json& e : *list) {
        // name_of also answers none for an element that is not an object, so past this check `e`
        // is known to be one.
        auto name = name_of(e);
        if (!name) continue;
        Account a;
        a.id = text_of(e, "id");
        a.name = std::move(*name);
        a.category = text_of(e, "category");
        auto subs = e.find("sub_accounts");
        // An account without a `sub_accounts` array is still kept, with an empty list.
        if (subs != e.end() && subs->is_array()) {
            for (const json& s : *subs) {
                auto sub_name = name_of(s);
                if (!sub_name) continue;
                a.sub_accounts.push_back({text_of(s, "id"), std::move(*sub_name)});
            }
        }
        out.push_back(std::move(a));
    }
    return out;
}

Result<json, MfError> mf_fetch_now(const AppState& state) {
    // A fetch that fails outright returns here and leaves the RUREZ rows untouched. A summary may
    // still carry a `last_error`, and the rebuild runs in that case too.
    auto summary = fetch_now(state.db_path);
    if (!summary) return err(std::move(summary).error());
    rebuild_strac_after_fetch(state);
    json answer = json::object();
    answer["rows_written"] = summary->rows_written;
    answer["last_error"] = or_null<json>(summary->last_error);
    answer["last_http"] = or_null<json>(summary->last_http);
    return answer;
}

Result<OfficeInfo, MfError> mf_office_info() { return office_info(); }

Result<std::vector<Account>, MfError> mf_accounts() { return account_list(); }

}  // namespace quorvane::mf
