// The "@" figures, the product list and the customer list.
#include <optional>
#include <vector>

#include "base/or_null.h"
#include "base/text.h"
#include "csv_import/importers.h"

namespace quorvane::csv_import {

namespace {

constexpr std::string_view kInsertAtmark =
    "INSERT OR IGNORE INTO atmark (source, genre, month, gross_profit, headcount) "
    "VALUES (?1, 'money', ?2, ?3, ?4)";

constexpr std::string_view kInsertProduct =
    "INSERT OR IGNORE INTO product (source, genre, name, price, ppm_quadrant, layer) "
    "VALUES (?1, 'product', ?2, ?3, ?4, ?5)";

// A customer is one name and one mail address, the address in any letter
// case (as mail systems take it) and without white space at its ends.
constexpr std::string_view kInsertCustomer =
    "INSERT OR IGNORE INTO customer (source, genre, name, name_kana, email, inflow_source, assignee, "
    "rhombix_position, layer, type, strength_slot, kuchiguse, first_paid_at) "
    "SELECT ?1, 'customer', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12 WHERE NOT EXISTS (SELECT 1 FROM customer "
    "WHERE name = ?2 AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(COALESCE(?4,''))))";

// The earlier first payment wins over the stored one; a row changes only
// when its date moves.
constexpr std::string_view kEarlierFirstPaid =
    "UPDATE customer SET first_paid_at = ?1 "
    "WHERE name = ?2 AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(COALESCE(?3,''))) "
    "AND (first_paid_at IS NULL OR first_paid_at = '' OR ?1 < first_paid_at)";

constexpr std::string_view kCustomerByNameEmail =
    "SELECT id FROM customer WHERE name = ?1 AND LOWER(TRIM(COALESCE(email,''))) = LOWER(TRIM(COALESCE(?2,''))) "
    "ORDER BY id LIMIT 1";

constexpr std::string_view kInsertLifetimeTotal =
    "INSERT OR IGNORE INTO customer_month (source, genre, customer_id, transacted_at, amount_incl, product_id, memo) "
    "VALUES (?1, 'customer', ?2, ?3, ?4, NULL, ?5)";

constexpr std::string_view kLifetimeMemo = "csv:累計購入額（合計を初回日に集約）";

// A customer has one list-total row: the figure of the newest list. Rows
// beside the first are what older versions added for every corrected list.
constexpr std::string_view kListTotals =
    "SELECT id, transacted_at, amount_incl FROM customer_month WHERE customer_id = ?1 AND memo = ?2 ORDER BY id";
constexpr std::string_view kDropOtherListTotals =
    "DELETE FROM customer_month WHERE customer_id = ?1 AND memo = ?2 AND id <> ?3";
constexpr std::string_view kReplaceListTotal =
    "UPDATE customer_month SET source = ?2, transacted_at = ?3, amount_incl = ?4 WHERE id = ?1";

// The writes of one customer row stand or fall together: when a later one
// fails, the customer the row put in goes again, and the row leaves nothing
// behind but its line in `errors`.
constexpr std::string_view kRowBegin = "SAVEPOINT customer_row";
constexpr std::string_view kRowKeep = "RELEASE customer_row";
constexpr std::string_view kRowUndo = "ROLLBACK TO customer_row; RELEASE customer_row";

// Takes back the writes of a customer row that failed with `cause`. A
// failure that ended the whole transaction (a trigger's ROLLBACK, a full
// disk) took the savepoint with it: there is nothing left to undo, and the
// run answers that cause once it sees the transaction gone. An undo SQLite
// refuses is said beside the cause, since the row's writes then stay.
RowOutcome undo_row(Db& db, const SqlError& cause) {
    if (!db.in_transaction()) return RowOutcome::refused("SQL: ", cause);
    if (auto r = db.exec(kRowUndo); !r)
        return RowOutcome::error("SQL: " + cause.display() + "（行の取り消しにも失敗しました：" + r.error().display() + "）");
    return RowOutcome::refused("SQL: ", cause);
}

// What a customer row did to the stored customer.
enum class CustomerChange { Added, Updated, Unchanged };

// The statements of the customer rule, prepared once per run.
struct CustomerStatements {
    CachedStmt insert{kInsertCustomer};
    CachedStmt earlier{kEarlierFirstPaid};
    CachedStmt find{kCustomerByNameEmail};
    CachedStmt totals{kListTotals};
    CachedStmt insert_total{kInsertLifetimeTotal};
    CachedStmt drop_totals{kDropOtherListTotals};
    CachedStmt replace_total{kReplaceListTotal};
};

// Makes the customer's list total the given figure; answers whether a row
// changed. The same list again changes nothing.
Result<bool, SqlError> set_list_total(Db& db, CustomerStatements& sts, const std::string& source, int64_t customer_id,
                                      const std::string& first_paid, int64_t total) {
    struct Stored {
        int64_t id;
        std::optional<std::string> day;
        int64_t amount;
    };
    std::vector<Stored> stored;
    {
        auto st = sts.totals.get(db);
        if (!st) return err(st.error());
        (*st)->bind_all(customer_id, kLifetimeMemo);
        for (;;) {
            auto row = (*st)->step();
            if (!row) return err(row.error());
            if (!*row) break;
            stored.push_back({(*st)->int64(0), (*st)->opt_text(1), (*st)->int64(2)});
        }
        (void)(*st)->reset();
    }
    if (stored.empty()) return run_changed(db, sts.insert_total, source, customer_id, first_paid, total, kLifetimeMemo);
    const Stored& kept = stored.front();
    if (stored.size() == 1 && kept.day == first_paid && kept.amount == total) return false;
    if (stored.size() > 1) {
        if (auto r = run_changed(db, sts.drop_totals, customer_id, kLifetimeMemo, kept.id); !r) return err(r.error());
    }
    if (auto r = run_changed(db, sts.replace_total, kept.id, source, first_paid, total); !r) return err(r.error());
    return true;
}

}  // namespace

Result<ImportReport, AppError> import_atmark(Db& db, std::string_view text, const std::string& source,
                                             bool dry_run, const std::string& encoding) {
    std::optional<size_t> c_month, c_profit, c_headcount;
    CachedStmt insert(kInsertAtmark);
    Importer imp{
        "atmark",
        {"month", "gross_profit", "headcount"},
        [&](const HeaderMap& h) {
            c_month = column(h, "month");
            c_profit = column(h, "gross_profit");
            c_headcount = column(h, "headcount");
        },
        [&](RowContext& ctx, const Record& rec) {
            auto month = parse_month(cell(rec, c_month));
            if (!month) return RowOutcome::error(month.error());
            auto profit = parse_amount(cell(rec, c_profit));
            if (!profit) return RowOutcome::error(profit.error());
            if (auto why = implausible_amount("gross_profit の金額", *profit)) return RowOutcome::error(std::move(*why));
            auto headcount = parse_real(cell(rec, c_headcount));
            if (!headcount) return RowOutcome::error(headcount.error());
            return accept_row(
                ctx, [&] { return run_changed(ctx.db, insert, source, *month, *profit, *headcount); },
                [&] {
                    return nlohmann::json{
                        {"line", ctx.line}, {"month", *month}, {"gross_profit", *profit}, {"headcount", *headcount}};
                });
        },
    };
    return run_import(db, text, source, dry_run, encoding, imp);
}

Result<ImportReport, AppError> import_product(Db& db, std::string_view text, const std::string& source,
                                              bool dry_run, const std::string& encoding) {
    std::optional<size_t> c_name, c_price, c_quadrant, c_layer;
    CachedStmt insert(kInsertProduct);
    Importer imp{
        "product",
        {"name"},
        [&](const HeaderMap& h) {
            c_name = column(h, "name");
            c_price = column(h, "price");
            c_quadrant = column(h, "ppm_quadrant");
            c_layer = column(h, "layer");
        },
        [&](RowContext& ctx, const Record& rec) {
            std::string_view name = trim_unicode(cell(rec, c_name));
            if (name.empty()) return RowOutcome::error("name が空です");
            std::optional<int64_t> price;
            if (std::string_view p = trim_unicode(cell(rec, c_price)); !p.empty()) {
                auto parsed = parse_amount(p);
                if (!parsed) return RowOutcome::error(parsed.error());
                if (auto why = implausible_amount("price の金額", *parsed)) return RowOutcome::error(std::move(*why));
                price = *parsed;
            }
            std::string_view quadrant = trim_unicode(cell(rec, c_quadrant));
            std::string_view layer = trim_unicode(cell(rec, c_layer));
            return accept_row(
                ctx,
                [&] {
                    return run_changed(ctx.db, insert, source, name, price, nullable(quadrant), nullable(layer));
                },
                [&] {
                    return nlohmann::json{
                        {"line", ctx.line}, {"name", name}, {"price", or_null<nlohmann::json>(price)}, {"layer", layer}};
                });
        },
    };
    return run_import(db, text, source, dry_run, encoding, imp);
}

Result<ImportReport, AppError> import_customer(Db& db, std::string_view text, const std::string& source,
                                               bool dry_run, const std::string& encoding) {
    // Stored text columns, in the order of the insert's ?3 … ?11.
    static constexpr const char* kTextColumns[] = {"name_kana",        "email", "inflow_source",
                                                   "assignee",         "rhombix_position", "layer",
                                                   "type",             "strength_slot",    "kuchiguse"};
    std::optional<size_t> c_name, c_first_paid, c_total;
    std::optional<size_t> c_text[std::size(kTextColumns)];
    CustomerStatements sts;
    Importer imp{
        "customer",
        {"name"},
        [&](const HeaderMap& h) {
            c_name = column(h, "name");
            c_first_paid = column(h, "first_paid_at");
            c_total = column(h, "total_paid_amount");
            for (size_t i = 0; i < std::size(kTextColumns); ++i) c_text[i] = column(h, kTextColumns[i]);
        },
        [&](RowContext& ctx, const Record& rec) {
            std::string_view name = trim_unicode(cell(rec, c_name));
            if (name.empty()) return RowOutcome::error("name が空です");
            std::optional<std::string> first_paid;
            if (std::string_view d = trim_unicode(cell(rec, c_first_paid)); !d.empty()) {
                auto parsed = parse_date(d);
                if (!parsed) return RowOutcome::error("first_paid_at の日付が読めません：" + parsed.error());
                first_paid = *parsed;
            }
            std::optional<int64_t> total;
            if (std::string_view t = trim_unicode(cell(rec, c_total)); !t.empty()) {
                auto parsed = parse_amount(t);
                if (!parsed) return RowOutcome::error("total_paid_amount の金額が読めません：" + parsed.error());
                if (auto why = implausible_amount("total_paid_amount の金額", *parsed))
                    return RowOutcome::error(std::move(*why));
                total = *parsed;
            }
            std::optional<std::string_view> texts[std::size(kTextColumns)];
            for (size_t i = 0; i < std::size(kTextColumns); ++i) texts[i] = nullable(trim_unicode(cell(rec, c_text[i])));
            const auto& email = texts[1];
            const auto& layer = texts[5];
            auto text_or_empty = [](const std::optional<std::string_view>& v) { return std::string(v.value_or("")); };

            auto write = [&]() -> Result<CustomerChange, SqlError> {
                auto added = run_changed(ctx.db, sts.insert, source, name, texts[0], texts[1], texts[2], texts[3],
                                              texts[4], texts[5], texts[6], texts[7], texts[8], first_paid);
                if (!added) return err(added.error());
                bool changed = false;
                if (!*added && first_paid) {
                    auto earlier = run_changed(ctx.db, sts.earlier, *first_paid, name, email);
                    if (!earlier) return err(earlier.error());
                    changed = *earlier;
                }
                if (first_paid && total && *total > 0) {
                    auto id = lookup_id(ctx.db, sts.find, name, email);
                    if (!id) return err(id.error());
                    if (!*id) return err(SqlError{0, "書いた顧客が customer 表に見つかりません"});
                    auto set = set_list_total(ctx.db, sts, source, **id, *first_paid, *total);
                    if (!set) return err(set.error());
                    changed = changed || *set;
                }
                if (*added) return CustomerChange::Added;
                return changed ? CustomerChange::Updated : CustomerChange::Unchanged;
            };
            if (auto r = ctx.db.exec(kRowBegin); !r) return RowOutcome::refused("SQL: ", r.error());
            auto change = write();
            if (!change) return undo_row(ctx.db, change.error());
            if (auto r = ctx.db.exec(kRowKeep); !r) return undo_row(ctx.db, r.error());
            // A dry run writes as the import would, so that it counts what the
            // import will do (a customer already there, a newer total), and
            // the run takes every write back at its end.
            if (ctx.dry_run) {
                ctx.preview(nlohmann::json{{"line", ctx.line},
                                           {"name", name},
                                           {"email", text_or_empty(email)},
                                           {"layer", text_or_empty(layer)}});
                if (*change == CustomerChange::Unchanged) return RowOutcome::existing();
                if (*change == CustomerChange::Updated) return RowOutcome::updated();
                return RowOutcome::inserted();
            }
            if (*change == CustomerChange::Unchanged) return RowOutcome::existing();
            if (*change == CustomerChange::Updated) return RowOutcome::updated();
            ctx.preview(nlohmann::json{{"line", ctx.line},
                                       {"name", name},
                                       {"email", text_or_empty(email)},
                                       {"layer", text_or_empty(layer)},
                                       {"first_paid_at", or_null<nlohmann::json>(first_paid)},
                                       {"total_paid_amount", or_null<nlohmann::json>(total)}});
            return RowOutcome::inserted();
        },
    };
    return run_import(db, text, source, dry_run, encoding, imp);
}

}  // namespace quorvane::csv_import
