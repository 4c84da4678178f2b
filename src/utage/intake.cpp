#include "utage/intake.h"

#include <functional>
#include <set>
#include <utility>

#include "base/amounts.h"
#include "base/calendar.h"
#include "base/db.h"
#include "base/format.h"
#include "base/text.h"
#include "base/tx_failure.h"
#include "kokyaku/merge_candidates.h"
#include "utage/client.h"
#include "utage/key.h"
#include "utage/reconcile.h"

namespace quorvane::utage {

namespace {

// The same statement as the CSV intake's unique-key text: the store step
// relies on it for its insert-or-ignore.
constexpr std::string_view kNameEmailKey =
    "CREATE UNIQUE INDEX IF NOT EXISTS ux_customer_name_email ON customer(name, COALESCE(email, ''))";

// One name and one mail address in any letter case are one customer.
constexpr std::string_view kInsertCustomer =
    "INSERT OR IGNORE INTO customer (source, genre, name, name_kana, email, inflow_source, first_paid_at, "
    "ext_source, ext_id) SELECT ?1, 'customer', ?2, ?3, ?4, ?5, ?6, ?7, ?8 WHERE NOT EXISTS (SELECT 1 FROM customer "
    "WHERE name = ?2 AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(COALESCE(?4,''))))";

// The mail comparison is written as the lookup index's expression, so that
// the index serves it; with the mail present it is the plain LOWER(TRIM()).
constexpr std::string_view kLinkReaderId =
    "UPDATE customer SET ext_source = 'utage', ext_id = ?1 WHERE (ext_id IS NULL OR ext_id = '') AND email IS NOT "
    "NULL AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(?2)) AND NOT EXISTS (SELECT 1 FROM customer x WHERE "
    "x.ext_source='utage' AND x.ext_id = ?1)";

constexpr std::string_view kEarlierFirstPaidByNameEmail =
    "UPDATE customer SET first_paid_at = CASE WHEN first_paid_at IS NULL OR first_paid_at = '' THEN ?1 WHEN ?1 < "
    "first_paid_at THEN ?1 ELSE first_paid_at END WHERE name = ?2 AND LOWER(TRIM(COALESCE(email,''))) = "
    "LOWER(TRIM(COALESCE(?3,'')))";

constexpr std::string_view kUtagePayments =
    "SELECT ip.customer_ref, ip.txn_date, ip.amount, ip.product_ref, ip.txn_id FROM import_payment ip WHERE "
    "ip.source = 'utage_kessai' AND ip.customer_ref IS NOT NULL AND ip.customer_ref <> '' AND ip.txn_date IS NOT "
    "NULL AND ip.txn_date <> '' AND ip.amount IS NOT NULL AND ip.amount > 0";

constexpr std::string_view kCustomerByMail =
    "SELECT id FROM customer WHERE LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(?1)) LIMIT 1";

constexpr std::string_view kInsertCustomerMonth =
    "INSERT OR IGNORE INTO customer_month (source, genre, customer_id, transacted_at, amount_incl, product_id, memo, "
    "txn_id) VALUES ('utage_event', 'customer', ?1, ?2, ?3, NULL, ?4, ?5)";

constexpr std::string_view kEarlierFirstPaidById =
    "UPDATE customer SET first_paid_at = CASE WHEN first_paid_at IS NULL OR first_paid_at = '' THEN ?1 WHEN ?1 < "
    "first_paid_at THEN ?1 ELSE first_paid_at END WHERE id = ?2";

constexpr size_t kSampleLimit = 5;

// An id as one path segment: letters, digits, "-", "_" and "~" stay, every
// other byte (the dot and the slash included) is %XX, so that an outside id
// never leaves its list's path.
std::string path_segment(std::string_view id) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (char ch : id) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
            continue;
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
    return out;
}

// A field that is a non-empty JSON text.
std::optional<std::string> text_field(const nlohmann::json& item, const char* name) {
    if (!item.is_object()) return std::nullopt;
    auto it = item.find(name);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    const auto& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    return s;
}

std::optional<int64_t> meta_figure(const nlohmann::json& answer, const char* name) {
    if (!answer.is_object()) return std::nullopt;
    auto meta = answer.find("meta");
    if (meta == answer.end() || !meta->is_object()) return std::nullopt;
    auto v = meta->find(name);
    if (v == meta->end()) return std::nullopt;
    return json_i64(*v);
}

struct ListRead {
    std::string path;  // under the base address, without the query
    int page_limit;
    bool stop_when_empty;       // the people lists stop at an empty page
    uint64_t* calls = nullptr;  // counts each page request when set
};

// How a list read ended, beyond the items it handed on.
enum class ListEnd {
    Complete,       // the last page by the paging figures or the page limit
    RepeatedPage,   // a page held the same items as the one before it
    OutOfRequests,  // the pull's request budget ran out before the end
};

struct PagesRead {
    ListEnd end = ListEnd::Complete;
    int64_t page = 0;  // the repeated page
};

// Reads pages 1, 2, … of a list and hands each page's `data` items on.
// Every page request takes one from `requests_left`. A service that
// ignores the page number answers the same page again and again, whatever
// its paging figures say; that page is not handed on a second time.
Result<PagesRead, ServiceError> read_pages(const HttpClient& client, std::string_view key, const ListRead& list,
                                          uint64_t& requests_left,
                                          const std::function<void(const nlohmann::json& item)>& take) {
    static const nlohmann::json kNoItems = nlohmann::json::array();
    const std::string head = base_url() + list.path + "?per_page=100&page=";
    nlohmann::json previous;
    for (int64_t page = 1;; ++page) {
        if (requests_left == 0) return PagesRead{ListEnd::OutOfRequests, 0};
        --requests_left;
        if (list.calls) ++*list.calls;
        auto answer = get_json(client, head + std::to_string(page), key);
        if (!answer) return err(std::move(answer).error());
        const nlohmann::json* items = &kNoItems;
        if (answer->is_object()) {
            auto data = answer->find("data");
            if (data != answer->end() && data->is_array()) items = &*data;
        }
        if (page > 1 && !items->empty() && *items == previous) return PagesRead{ListEnd::RepeatedPage, page};
        for (const auto& item : *items) take(item);

        int64_t per_page = meta_figure(*answer, "per_page").value_or(100);
        int64_t total = meta_figure(*answer, "total").value_or(0);
        auto count = static_cast<int64_t>(items->size());
        bool more = count >= per_page && static_cast<__int128>(page) * per_page < total &&
                    page + 1 <= list.page_limit;
        if (list.stop_when_empty && count < 1) more = false;
        if (!more) return PagesRead{};
        previous = *items;
    }
}

template <class T>
struct Listing {
    std::vector<T> items;
    PagesRead read;
};

Result<Listing<ListEntry>, ServiceError> fetch_entries(std::string_view key, const char* path, int limit,
                                                      uint64_t& requests_left) {
    HttpClient client = http_client();
    Listing<ListEntry> out;
    auto read = read_pages(client, key, {path, limit, false}, requests_left, [&](const nlohmann::json& item) {
        auto id = text_field(item, "id");
        if (!id) return;
        std::string name;
        if (auto it = item.find("name"); it != item.end() && it->is_string()) name = it->get<std::string>();
        out.items.push_back({std::move(*id), std::move(name)});
    });
    if (!read) return err(std::move(read).error());
    out.read = *read;
    return out;
}

using ParsePerson = UtageCustomer (*)(const nlohmann::json&, std::string_view);

Result<Listing<UtageCustomer>, ServiceError> fetch_people(std::string_view key, const std::string& path,
                                                         const ListEntry& owner, ParsePerson parse,
                                                         uint64_t& api_calls, uint64_t& requests_left) {
    HttpClient client = http_client();
    Listing<UtageCustomer> out;
    auto read = read_pages(client, key, {path, kPeoplePageLimit, true, &api_calls}, requests_left,
                           [&](const nlohmann::json& item) { out.items.push_back(parse(item, owner.name)); });
    if (!read) return err(std::move(read).error());
    out.read = *read;
    return out;
}

std::string subscribers_path(const ListEntry& funnel) {
    return "/v1/funnels/" + path_segment(funnel.id) + "/subscribers";
}

std::string applicants_path(const ListEntry& event) { return "/v1/events/" + path_segment(event.id) + "/applicants"; }

std::string repeated_page_text(int64_t page) {
    return "UTAGE が " + std::to_string(page) +
           " ページ目に前のページと同じ中身を返したので、この一覧はそこで読むのをやめました（読めた分は入れています）。";
}

std::string out_of_requests_text(uint64_t max_requests) {
    return "UTAGE への問い合わせが 1 回の取り込みの上限（" + jp_comma(static_cast<int64_t>(max_requests)) +
           " 回）に達したので、そこで読むのをやめました。読めた分は入れてありますが、残りのファネルとイベントの名簿は"
           "入っていません。UTAGE が終わりの無い一覧を返している疑いがあります。時間を置いてもう一度「取ってくる」を押し、"
           "同じなら UTAGE の問い合わせ窓口に伝えてください。";
}

// Takes a finished list read into the pull: its items, and a line in the
// report for a read that stopped early. False when the pull is out of
// requests and reads nothing more.
template <class T>
bool take_listing(Listing<T>&& got, const std::string& what, std::vector<T>& into, UtageImportReport& report,
                  uint64_t max_requests) {
    for (auto& item : got.items) into.push_back(std::move(item));
    if (got.read.end == ListEnd::RepeatedPage) report.errors.push_back(what + ": " + repeated_page_text(got.read.page));
    if (got.read.end != ListEnd::OutOfRequests) return true;
    report.errors.push_back(out_of_requests_text(max_requests));
    return false;
}

UtageCustomer parse_person(const nlohmann::json& item, std::string inflow_source) {
    UtageCustomer c;
    auto mail = text_field(item, "mail");
    c.name = compose_name(text_field(item, "sei"), text_field(item, "mei"), text_field(item, "name"), mail);
    c.email = std::move(mail);
    c.name_kana = text_field(item, "kana");
    c.inflow_source = std::move(inflow_source);
    c.created_at = text_field(item, "created_at");
    c.reader_id = text_field(item, "common_reader_id");
    return c;
}

// The first ten characters of a time stamp when they read DDDD-DD-DD.
std::optional<std::string> first_paid_date(const std::optional<std::string>& created_at) {
    if (!created_at || created_at->size() < 10) return std::nullopt;
    std::string_view d = std::string_view(*created_at).substr(0, 10);
    for (size_t i = 0; i < d.size(); ++i) {
        bool ok = (i == 4 || i == 7) ? d[i] == '-' : (d[i] >= '0' && d[i] <= '9');
        if (!ok) return std::nullopt;
    }
    return std::string(d);
}

std::string implausible_sale_text(const std::optional<std::string>& txn_id, int64_t amount) {
    return "UTAGE 売上 " + txn_id.value_or("(番号無し)") + "：金額 " + jp_comma(amount) + " 円は 1 件の上限（" +
           jp_comma(kMaxAmount) + " 円）を超えるので、購入履歴に入れませんでした。打ち間違いか壊れた行です。";
}

// Runs a prepared statement again with new values; its error, if any.
template <class... A>
Result<void, SqlError> rerun(Stmt& st, const A&... args) {
    (void)st.reset();
    st.bind_all(args...);
    return st.run();
}

}  // namespace

std::string compose_name(const std::optional<std::string>& sei, const std::optional<std::string>& mei,
                         const std::optional<std::string>& name, const std::optional<std::string>& mail) {
    std::string joined = sei.value_or("") + " " + mei.value_or("");
    std::string_view trimmed = trim_unicode(joined);
    if (!trimmed.empty()) return std::string(trimmed);
    if (name) return *name;
    if (mail) return *mail;
    return "(名前無し)";
}

UtageCustomer parse_subscriber(const nlohmann::json& item, std::string_view funnel_name) {
    return parse_person(item, "UTAGE / " + std::string(funnel_name));
}

UtageCustomer parse_applicant_customer(const nlohmann::json& item, std::string_view event_name) {
    return parse_person(item, "UTAGE / event " + std::string(event_name));
}

Result<std::vector<ListEntry>, ServiceError> fetch_funnels(std::string_view key) {
    uint64_t requests_left = kMaxRequestsPerPull;
    auto got = fetch_entries(key, "/v1/funnels", kFunnelPageLimit, requests_left);
    if (!got) return err(std::move(got).error());
    return std::move(got->items);
}

Result<std::vector<ListEntry>, ServiceError> fetch_events(std::string_view key) {
    uint64_t requests_left = kMaxRequestsPerPull;
    auto got = fetch_entries(key, "/v1/events", kEventPageLimit, requests_left);
    if (!got) return err(std::move(got).error());
    return std::move(got->items);
}

Result<std::vector<UtageCustomer>, ServiceError> fetch_funnel_subscribers(std::string_view key,
                                                                         const ListEntry& funnel,
                                                                         uint64_t& api_calls) {
    uint64_t requests_left = kMaxRequestsPerPull;
    auto got = fetch_people(key, subscribers_path(funnel), funnel, parse_subscriber, api_calls, requests_left);
    if (!got) return err(std::move(got).error());
    return std::move(got->items);
}

Result<std::vector<UtageCustomer>, ServiceError> fetch_event_applicants(std::string_view key, const ListEntry& event,
                                                                       uint64_t& api_calls) {
    uint64_t requests_left = kMaxRequestsPerPull;
    auto got = fetch_people(key, applicants_path(event), event, parse_applicant_customer, api_calls, requests_left);
    if (!got) return err(std::move(got).error());
    return std::move(got->items);
}

Result<void, AppError> insert_customers(Db& db, const std::vector<UtageCustomer>& customers,
                                        UtageImportReport& report) {
    // A large roster touches far more index pages than the default cache
    // holds; the connection is the pull's own.
    (void)db.exec("PRAGMA cache_size = -65536");
    auto tx = Tx::begin(db);
    if (!tx) return err(sql_text_after("トランザクション開始失敗：", tx.error()));
    // Older rows that already break the key would let the insert double
    // people; the pull stops before it writes anything.
    if (auto r = db.exec(kNameEmailKey); !r)
        return rolled_back(*tx, "utage: the customers",
                           sql_text_after("顧客の「名前＋メール」の重複を直してから取り込んでください：", r.error()));

    auto insert = db.prepare(kInsertCustomer);
    if (!insert) return rolled_back(*tx, "utage: the customers", AppError::sql_text(insert.error()));
    auto link = db.prepare(kLinkReaderId);
    if (!link) return rolled_back(*tx, "utage: the customers", AppError::sql_text(link.error()));
    auto earlier = db.prepare(kEarlierFirstPaidByNameEmail);
    if (!earlier) return rolled_back(*tx, "utage: the customers", AppError::sql_text(earlier.error()));

    std::set<std::pair<std::string, std::optional<std::string>>> seen;
    for (const UtageCustomer& c : customers) {
        if (!seen.emplace(c.name, c.email).second) continue;
        ++report.customers_found;

        std::optional<std::string> first_paid = first_paid_date(c.created_at);
        std::optional<std::string> ext_source, ext_id;
        if (c.reader_id) {
            std::string_view id = trim_unicode(*c.reader_id);
            if (!id.empty()) {
                ext_source = "utage";
                ext_id = std::string(id);
            }
        }

        auto inserted = rerun(*insert, "utage", c.name, c.name_kana, c.email, c.inflow_source, first_paid,
                              ext_source, ext_id);
        int changed = inserted ? db.changes() : 0;
        // Neither follow-up ever stops the walk: a link that the reader-id key
        // refuses (two rows sharing the mail) simply links nobody.
        if (ext_id) (void)rerun(*link, *ext_id, c.email);
        if (first_paid) (void)rerun(*earlier, *first_paid, c.name, c.email);

        if (!inserted) {
            ++report.customers_skipped_error;
            report.errors.push_back("顧客 " + c.name + "：" + inserted.error().display());
        } else if (changed == 1) {
            ++report.customers_inserted;
            if (report.sample_customers.size() < kSampleLimit)
                report.sample_customers.push_back({c.name, c.email, c.inflow_source});
        } else {
            ++report.customers_skipped_existing;
        }
    }
    if (auto r = tx->commit(); !r) return err(commit_failed(r.error()));
    // Namesakes with different mails become merge candidates; the count is
    // of no use here, and the scan never fails.
    (void)kokyaku::scan_merge_candidates(db);
    return {};
}

Result<void, AppError> populate_customer_month_and_first_paid(Db& db, UtageImportReport& report) {
    constexpr std::string_view kWhat = "utage: the purchases";
    constexpr std::string_view kSelectLead = "customer_month SELECT 準備失敗：";
    auto tx = Tx::begin(db);
    if (!tx) return err(sql_text_after("customer_month トランザクション開始失敗：", tx.error()));
    auto payments = db.prepare(kUtagePayments);
    if (!payments) return rolled_back(*tx, kWhat, sql_text_after(kSelectLead, payments.error()));
    auto by_mail = db.prepare(kCustomerByMail);
    if (!by_mail) return rolled_back(*tx, kWhat, sql_text_after(kSelectLead, by_mail.error()));
    auto insert = db.prepare(kInsertCustomerMonth);
    if (!insert) return rolled_back(*tx, kWhat, AppError::sql_text(insert.error()));
    auto earlier = db.prepare(kEarlierFirstPaidById);
    if (!earlier) return rolled_back(*tx, kWhat, AppError::sql_text(earlier.error()));

    // A read that fails ends the step with its error: the purchases after it
    // would be missing while the pull reports them written.
    constexpr std::string_view kReadLead = "customer_month SELECT 失敗：";
    uint64_t inserted = 0;
    for (;;) {
        auto row = payments->step();
        if (!row) return rolled_back(*tx, kWhat, sql_text_after(kReadLead, row.error()));
        if (!*row) break;
        std::string mail = payments->text(0);
        std::string date = payments->text(1);
        int64_t amount = payments->int64(2);
        std::optional<std::string> product = payments->opt_text(3);
        std::optional<std::string> txn_id = payments->opt_text(4);
        // A sale an older version stored with an amount beyond the bound
        // would carry it into the customer's purchases and break every total
        // over them.
        if (!amount_plausible(amount)) {
            report.errors.push_back(implausible_sale_text(txn_id, amount));
            continue;
        }

        (void)by_mail->reset();
        by_mail->bind(1, mail);
        auto found = by_mail->step();
        if (!found) return rolled_back(*tx, kWhat, sql_text_after(kReadLead, found.error()));
        if (!*found) continue;
        int64_t customer_id = by_mail->int64(0);

        if (rerun(*insert, customer_id, date, amount, product, txn_id) && db.changes() == 1) ++inserted;
        (void)rerun(*earlier, date, customer_id);
    }
    if (auto r = tx->commit(); !r) return err(commit_failed(r.error(), CommitColon::FullWidth, "customer_month"));
    report.customer_month_inserted = inserted;
    return {};
}

Result<UtageImportReport, AppError> fetch_and_import(std::string_view key, const std::string& from_ymd,
                                                     const std::string& to_ymd, Db& db) {
    return fetch_and_import(key, from_ymd, to_ymd, db, kMaxRequestsPerPull);
}

Result<UtageImportReport, AppError> fetch_and_import(std::string_view key, const std::string& from_ymd,
                                                     const std::string& to_ymd, Db& db, uint64_t max_requests) {
    UtageImportReport report;
    report.period_from = from_ymd;
    report.period_to = to_ymd;
    uint64_t calls = 1;  // the whole funnel list
    uint64_t requests_left = max_requests;
    std::vector<UtageCustomer> people;

    // Reads one funnel's or event's people into `people`; false once the
    // pull is out of requests.
    auto read_people = [&](const std::string& what, const ListEntry& owner, const std::string& path,
                           ParsePerson parse) {
        auto got = fetch_people(key, path, owner, parse, calls, requests_left);
        if (!got) {
            count_dropped(got.error(), report);
            report.errors.push_back(what + " " + owner.id + ": " + utage_error_text(got.error()));
            return true;
        }
        return take_listing(std::move(*got), what + " " + owner.id, people, report, max_requests);
    };

    auto funnels = fetch_entries(key, "/v1/funnels", kFunnelPageLimit, requests_left);
    if (!funnels) return err(AppError::service_failure(funnels.error(), utage_error_text(funnels.error())));
    std::vector<ListEntry> funnel_list;
    bool going = take_listing(std::move(*funnels), "funnels", funnel_list, report, max_requests);
    for (size_t i = 0; going && i < funnel_list.size(); ++i)
        going = read_people("funnel subscribers", funnel_list[i], subscribers_path(funnel_list[i]), parse_subscriber);

    if (going) {
        if (requests_left > 0) ++calls;  // the whole event list
        auto events = fetch_entries(key, "/v1/events", kEventPageLimit, requests_left);
        if (!events) return err(AppError::service_failure(events.error(), utage_error_text(events.error())));
        std::vector<ListEntry> event_list;
        going = take_listing(std::move(*events), "events", event_list, report, max_requests);
        for (size_t i = 0; going && i < event_list.size(); ++i)
            going = read_people("event applicants", event_list[i], applicants_path(event_list[i]),
                                parse_applicant_customer);
    }

    if (auto r = insert_customers(db, people, report); !r) return err(std::move(r).error());
    if (auto r = populate_customer_month_and_first_paid(db, report); !r) return err(std::move(r).error());
    report.api_calls = calls;
    return report;
}

Result<UtageImportReport, AppError> utage_fetch(const AppState& state, const std::string& from_ymd,
                                                const std::string& to_ymd) {
    auto key = stored_key();
    if (!key) return err(std::move(key).error());
    if (auto r = ymd_period(from_ymd, to_ymd); !r) return err(AppError::plain(std::move(r).error()));
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return fetch_and_import(*key, from_ymd, to_ymd, *db);
}

}  // namespace quorvane::utage
