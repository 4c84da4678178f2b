// Customer purchases and the UTAGE sales list.
#include <openssl/sha.h>

#include <cstdio>
#include <optional>
#include <unordered_map>

#include "base/name_key.h"
#include "base/text.h"
#include "csv_import/importers.h"

namespace quorvane::csv_import {

namespace {

// Two importers turn CSV rows into table rows, each by handing run_import an Importer made of a
// table label, the required headings, a heading callback and a row callback. The heading callback
// stores column positions in locals that the row callback reads, so it has to run first. A
// purchase row resolves its customer and product to ids through lookups that live for one run, and
// an unknown or ambiguous name turns the row into an error. A sales-list row looks nobody up: it
// is filtered by payment status and gets an id computed from its own content. In both, an insert
// that changes nothing is no failure.
constexpr std::string_view kCustomerByNameEmail =
    "SELECT id FROM customer WHERE name = ?1 AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(?2)) ORDER BY id LIMIT 1";
// Every customer's name, smallest id first.
constexpr std::string_view kCustomerNames = "SELECT id, name FROM customer ORDER BY id";
constexpr std::string_view kProductByName = "SELECT id FROM product WHERE name = ?1 LIMIT 1";

// OR IGNORE makes SQLite skip a row that breaks a uniqueness, NOT NULL or CHECK constraint instead
// of failing the statement. ?5 is null for a purchase that names no product.
constexpr std::string_view kInsertPurchase =
    "INSERT OR IGNORE INTO customer_month (source, genre, customer_id, transacted_at, amount_incl, product_id, memo) "
    "VALUES (?1, 'customer', ?2, ?3, ?4, ?5, ?6)";

// ?4 is bound once and fills both amount and amount_jpy, which keeps the two equal and in step
// with the fixed rate of 1.0. The source is a literal here, so the run's own source label does not
// reach these rows.
constexpr std::string_view kInsertUtagePayment =
    "INSERT OR IGNORE INTO import_payment (source, genre, imported_at, txn_id, txn_date, customer_ref, amount, "
    "product_ref, raw, currency, amount_jpy, fx_rate) VALUES ('utage_kessai', 'money', datetime('now'), ?1, ?2, ?3, "
    "?4, ?5, ?6, 'jpy', ?4, 1.0)";

// Removes double quotes at both ends.
std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    // A value made of nothing but quotes ends up empty. Both loops test for that before they look
    // at an end character, because front() and back() are undefined on an empty view.
    return s;
}

// Customers and products do not change during a purchase import, so each
// name (and e-mail) is looked up once per run.
class IdCache {
public:
    explicit IdCache(std::string_view sql) : stmt_(sql) {}

    // The key must cover everything that args bind: a hit is answered from the key alone and never
    // looks at args.
    template <class... A>
    Result<std::optional<int64_t>, SqlError> find(Db& db, const std::string& key, const A&... args) {
        if (auto it = ids_.find(key); it != ids_.end()) return it->second;
        auto id = lookup_id(db, stmt_, args...);
        // A name that was not found is stored too, as an empty optional, so repeated unknown names
        // cost one query. A failed query is not stored.
        if (id) ids_.emplace(key, *id);
        return id;
    }

private:
    CachedStmt stmt_;
    std::unordered_map<std::string, std::optional<int64_t>> ids_;
};

// A line without an e-mail names its customer by the name alone: the one
// customer whose name has the line's name key (the key of the same-name
// merge candidates, white space ignored, so 山田太郎 and 山田　太郎 are one
// name), or none when there is none. Two or more customers of one key are
// not told apart by a guess; the line is refused (`namesakes`). The keys of
// all customers are read once, at the first such line.
class NameLookup {
public:
    // There are three outcomes: id set for a single match, both members at their defaults for no
    // match, and an empty id with namesakes of 2 or more for an ambiguous name.
    struct Found {
        std::optional<int64_t> id;
        int64_t namesakes = 0;  // customers of the key, when more than one
    };

    Result<Found, SqlError> find(Db& db, std::string_view name) {
        if (!read_) {
            if (auto r = read_keys(db); !r) return err(r.error());
            read_ = true;
        }
        auto it = by_key_.find(customer_name_key(name));
        if (it == by_key_.end()) return Found{};
        const auto& [count, first] = it->second;
        if (count > 1) return Found{std::nullopt, count};
        return Found{first, 0};
    }

private:
    Result<void, SqlError> read_keys(Db& db) {
        auto st = db.prepare(kCustomerNames);
        if (!st) return err(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return err(row.error());
            if (!*row) return {};
            // Two layers are checked in turn: the outer one fails when the column cannot be read,
            // the inner one is empty when the stored name is NULL.
            auto name = column_value<std::string>(*st, 1);
            if (!name) return err(name.error());
            if (!*name) continue;  // a customer without a name has no key a line could give
            // try_emplace starts a new key at count 0 with this id and leaves a known key alone;
            // the next line then counts the customer in both cases. With ids 3 and 8 under one key
            // the entry goes from (1, 3) to (2, 3), and the id stays the smallest because the
            // query is ordered by id.
            auto [it, added] = by_key_.try_emplace(customer_name_key(**name), 0, st->int64(0));
            ++it->second.first;
        }
    }

    // Kept apart from by_key_ being empty, so that a customer table without names is not read
    // again for each line.
    bool read_ = false;
    std::unordered_map<std::string, std::pair<int64_t, int64_t>> by_key_;  // key → (count, smallest id)
};

// A file with a mode column must show both the settled status and the live mode, and an empty mode
// cell fails that test. Only a file without the column is judged by status alone, against a wider
// list that also takes running and completed payments.
bool taken_by_status(std::string_view status, std::optional<std::string_view> mode) {
    if (mode) return status == "決済成功" && *mode == "本番モード";
    return status == "継続中" || status == "支払完了" || status == "支払成功" || status == "決済成功";
}

}  // namespace

// The id must come out the same for the same sale in a later file, so changing the order, the
// separator or the lower-casing would give rows already stored a different id. A sale without an
// e-mail keeps its empty place, as in "2024-05-01 10:00|5500||A / B".
std::string utage_txn_id(std::string_view sold_at, int64_t amount, std::string_view email, std::string_view product) {
    std::string key(sold_at);
    key += '|';
    key += std::to_string(amount);
    key += '|';
    key += ascii_lower(email);
    key += '|';
    key += product;
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    std::string id = "utage_csv_";
    // Two hex digits and the terminating NUL that snprintf writes.
    char hex[3];
    // 8 of the 32 digest bytes give 16 digits, so an id is 26 characters long with its prefix.
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        id += hex;
    }
    return id;
}

// The callbacks capture the locals below by reference, which holds because run_import is called
// before this function returns. The e-mail, product and memo columns are looked for but not
// required.
Result<ImportReport, AppError> import_customer_month(Db& db, std::string_view text, const std::string& source,
                                                     bool dry_run, const std::string& encoding) {
    std::optional<size_t> c_name, c_email, c_date, c_amount, c_product, c_memo;
    IdCache by_email(kCustomerByNameEmail), product(kProductByName);
    NameLookup by_name;
    CachedStmt insert(kInsertPurchase);
    std::string key;
    Importer imp{
        "customer_month",
        {"name", "transacted_at", "amount_incl"},
        [&](const HeaderMap& h) {
            c_name = column(h, "name");
            c_email = column(h, "email");
            c_date = column(h, "transacted_at");
            c_amount = column(h, "amount_incl");
            c_product = column(h, "product_name");
            c_memo = column(h, "memo");
        },
        [&](RowContext& ctx, const Record& rec) {
            std::string_view name = trim_unicode(cell(rec, c_name));
            if (name.empty()) return RowOutcome::error("name が空です");
            auto date = parse_date(cell(rec, c_date));
            if (!date) return RowOutcome::error(date.error());
            auto amount = parse_amount(cell(rec, c_amount));
            if (!amount) return RowOutcome::error(amount.error());
            if (auto why = implausible_amount("amount_incl の金額", *amount)) return RowOutcome::error(std::move(*why));

            std::string_view email = trim_unicode(cell(rec, c_email));
            std::optional<int64_t> found;
            // The two ways of matching differ: without an e-mail the name is compared by its name
            // key, with one the SQL wants the exact name plus the address. A line whose e-mail
            // matches nobody does not fall back to the name alone.
            if (email.empty()) {
                auto by = by_name.find(ctx.db, name);
                if (!by) return RowOutcome::refused("顧客検索失敗: ", by.error());
                if (by->namesakes > 1)
                    return RowOutcome::error("同じ名前のお客さまが " + std::to_string(by->namesakes) +
                                             " 人います。どなたの取引か決められないので入れませんでした。email の列に"
                                             "メールアドレスを入れてください: name=" + std::string(name));
                found = by->id;
            } else {
                // The NUL keeps name and e-mail apart in the cache key; without it "AB" with "C"
                // and "A" with "BC" would share one entry. The e-mail goes in as written, so
                // another letter case costs a further query but finds the same customer.
                key.assign(name).append(1, '\0').append(email);
                auto by = by_email.find(ctx.db, key, name, email);
                if (!by) return RowOutcome::refused("顧客検索失敗: ", by.error());
                found = *by;
            }
            if (!found)
                return RowOutcome::error("顧客が customer 表に居ません（先に顧客を入れてください）: name=" +
                                         std::string(name) + " email=" + std::string(email));
            int64_t customer_id = *found;

            // Stays empty when the product cell is blank, and the purchase is then stored without
            // a product. A product that is named but unknown refuses the line instead.
            std::optional<int64_t> product_id;
            if (std::string_view pname = trim_unicode(cell(rec, c_product)); !pname.empty()) {
                auto found = product.find(ctx.db, std::string(pname), pname);
                if (!found) return RowOutcome::refused("商品検索失敗: ", found.error());
                if (!*found)
                    return RowOutcome::error("商品が product 表に居ません（先に商品を入れてください）: " +
                                             std::string(pname));
                product_id = **found;
            }
            std::string_view memo = trim_unicode(cell(rec, c_memo));
            return accept_row(
                ctx,
                [&] {
                    return run_changed(ctx.db, insert, source, customer_id, *date, *amount, product_id,
                                            nullable(memo));
                },
                [&] {
                    // Starts as JSON null, so the preview shows the key even for a purchase
                    // without a product.
                    nlohmann::json pid = nullptr;
                    if (product_id) pid = *product_id;
                    return nlohmann::json{{"line", ctx.line},
                                          {"customer_id", customer_id},
                                          {"transacted_at", *date},
                                          {"amount_incl", *amount},
                                          {"product_id", pid}};
                });
        },
    };
    return run_import(db, text, source, dry_run, encoding, imp);
}

Result<ImportReport, AppError> import_utage_uriage(Db& db, std::string_view text, const std::string& source,
                                                   bool dry_run, const std::string& encoding) {
    std::optional<size_t> c_sold_at, c_amount, c_status, c_mode, c_product, c_detail, c_email, c_name;
    CachedStmt insert(kInsertUtagePayment);
    Importer imp{
        "import_payment",
        {"売上日時", "金額", "ステータス"},
        [&](const HeaderMap& h) {
            c_sold_at = column(h, "売上日時");
            c_amount = column(h, "金額");
            c_status = column(h, "ステータス");
            c_mode = column(h, "決済モード");
            c_product = column(h, "商品");
            c_detail = column(h, "商品詳細");
            c_email = column(h, "メールアドレス");
            c_name = column(h, "名前");
        },
        [&](RowContext& ctx, const Record& rec) {
            std::string_view status = trim_unicode(cell(rec, c_status));
            std::optional<std::string_view> mode;
            // Set by the presence of the column, not by the cell's content: a blank cell gives an
            // empty string, which still selects the stricter test.
            if (c_mode) mode = trim_unicode(cell(rec, c_mode));
            // This comes before the date and amount checks, so a payment that was not taken is
            // counted as existing and its unreadable cells raise no error.
            if (!taken_by_status(status, mode)) return RowOutcome::existing();

            std::string_view sold_at_cell = trim_unicode(cell(rec, c_sold_at));
            // Trimmed a second time because white space may sit inside the quotes. The untouched
            // cell is kept for the error message.
            std::string_view sold_at = trim_unicode(strip_quotes(sold_at_cell));
            // The date is the first ten bytes; a value whose tenth byte cuts a
            // character in two has no date either.
            if (sold_at.size() < 10 || !is_valid_utf8(sold_at.substr(0, 10)))
                return RowOutcome::error("売上日時が読めません（" + std::string(sold_at_cell) + "）");
            // "2024-05-01 13:20" gives "2024-05-01"; the time is left out of the stored date but
            // still goes into the id.
            std::string_view txn_date = sold_at.substr(0, 10);

            std::string_view amount_cell = trim_unicode(cell(rec, c_amount));
            auto amount = parse_amount(amount_cell);
            if (!amount)
                return RowOutcome::error("金額が読めません（" + std::string(amount_cell) + "・" + amount.error() + "）");
            if (*amount <= 0) return RowOutcome::error("金額が 0 円以下（" + std::to_string(*amount) + "）");
            if (auto why = implausible_amount("金額", *amount)) return RowOutcome::error(std::move(*why));

            std::string_view product = trim_unicode(cell(rec, c_product));
            std::string_view detail = trim_unicode(cell(rec, c_detail));
            // "A" with detail "B" gives "A / B", and one alone stands without the separator. This
            // text is part of the id, so its form matters beyond display.
            std::string product_ref;
            if (!product.empty() && !detail.empty())
                product_ref = std::string(product) + " / " + std::string(detail);
            else
                product_ref = std::string(product.empty() ? detail : product);

            std::string_view email = trim_unicode(cell(rec, c_email));
            std::string txn_id = utage_txn_id(sold_at, *amount, email, product_ref);
            // Spares building the JSON once the preview is full.
            if (ctx.report.preview.size() < kPreviewLimit)
                ctx.preview(nlohmann::json{{"txn_id", txn_id},
                                           {"date", txn_date},
                                           {"amount", *amount},
                                           {"name", trim_unicode(cell(rec, c_name))},
                                           {"email", email},
                                           {"product", product_ref},
                                           {"status", status},
                                           {"mode", mode.value_or("")}});
            // A dry run stops before the insert and counts each line that passed the checks as
            // inserted, without asking whether its id is already stored.
            if (ctx.dry_run) return RowOutcome::inserted();
            auto added = run_changed(ctx.db, insert, txn_id, txn_date, nullable(email), *amount,
                                          nullable(product_ref), join_fields(rec));
            if (!added) return RowOutcome::refused("SQL: ", added.error());
            // False means the insert was ignored, which is counted as an existing row.
            return *added ? RowOutcome::inserted() : RowOutcome::existing();
        },
    };
    return run_import(db, text, source, dry_run, encoding, imp);
}

}  // namespace quorvane::csv_import
