/*
 * Sorts customers into five classes by the time between first and last purchase and by the amount
 * paid, and marks each as active or lapsed by the days since the last one. kokyaku_bubble_on does
 * the work: it reads the thresholds, then one aggregated row per customer, classifies each against
 * as_of and groups the result. The status table and the customer list reshape that same bubble
 * through reshape_bubble, while the monthly series runs a query of its own.
 */
#include "kokyaku/kokyaku.h"

#include <algorithm>
#include <array>

#include "base/calendar.h"
#include "base/db.h"
#include "base/or_null.h"
#include "base/strict_read.h"

namespace quorvane::kokyaku {

namespace {

// Read by position in kokyaku_thresholds: stay_low comes before stay_hi here, although the JSON
// answer lists them the other way round.
constexpr const char* kSelectThresholds =
    "SELECT threshold_amount, threshold_lapse, threshold_stay_low, threshold_stay_hi FROM customer_settings "
    "WHERE id=1";

// The LEFT JOIN keeps customers without purchases, so that they can be counted as unfilled.
// COUNT(cm.id) gives them 0 where COUNT(*) would give 1, and their min and max dates are null.
constexpr const char* kSelectCustomers =
    "SELECT c.id, c.name, c.email, c.first_paid_at, MIN(cm.transacted_at) AS min_paid, "
    "MAX(cm.transacted_at) AS max_paid, COALESCE(SUM(cm.amount_incl), 0) AS total, COUNT(cm.id) AS purchases "
    "FROM customer c LEFT JOIN customer_purchase cm ON cm.customer_id = c.id GROUP BY c.id";

constexpr const char* kCountCustomers = "SELECT COUNT(*) FROM customer";

// strftime yields NULL for a date it cannot parse, so such purchases share one group, which sorts
// before the real months.
constexpr const char* kMonthlyAll =
    "SELECT strftime('%Y-%m', transacted_at) AS ym, COALESCE(SUM(amount_incl),0), COUNT(*), "
    "COUNT(DISTINCT customer_id) FROM customer_purchase WHERE transacted_at IS NOT NULL AND transacted_at <> '' "
    "GROUP BY ym ORDER BY ym";

// Must keep the columns of kMonthlyAll in the same order: one row reader serves both queries.
constexpr const char* kMonthlyOne =
    "SELECT strftime('%Y-%m', transacted_at) AS ym, COALESCE(SUM(amount_incl),0), COUNT(*), "
    "COUNT(DISTINCT customer_id) FROM customer_purchase WHERE customer_id = ?1 AND transacted_at IS NOT NULL AND "
    "transacted_at <> '' GROUP BY ym ORDER BY ym";

constexpr std::array<std::string_view, 5> kClassLabels = {"1 優良", "2 コツコツ", "3 流行", "4 ヨチヨチ",
                                                          "5 初回"};

// ---- grouping ---------------------------------------------------------------

// Sums wider than any one total, so that many large totals cannot overflow.
using Wide = __int128;

// Drops the fraction: 1000 over 3 gives 333. A count of 0 is a normal case here, a class without
// active customers, and gives 0 instead of a division by zero.
int64_t average(Wide sum, int64_t count) {
    if (count < 1) return 0;
    return static_cast<int64_t>(sum / count);
}

// Tallies the customers into ten cells in one pass, then writes out the cells that are not empty.
// A class and state without customers therefore has no group at all, rather than one with count 0.
std::vector<KokyakuGroup> group_customers(const std::vector<KokyakuCustomer>& customers) {
    struct Pair {
        int64_t count = 0;
        Wide total = 0;
        Wide stay = 0;
    };
    // [class − 1][0 = active, 1 = lapsed]: the array order is the answer's order.
    std::array<std::array<Pair, 2>, 5> pairs{};
    for (const KokyakuCustomer& c : customers) {
        if (c.klass < 1 || c.klass > 5) continue;
        Pair& p = pairs[c.klass - 1][c.active ? 0 : 1];
        p.count += 1;
        p.total += c.total_paid;
        p.stay += c.stay_days;
    }
    std::vector<KokyakuGroup> groups;
    for (int k = 1; k <= 5; ++k) {
        for (int state = 0; state < 2; ++state) {
            const Pair& p = pairs[k - 1][state];
            if (p.count == 0) continue;
            KokyakuGroup g;
            g.active = state == 0;
            g.klass = k;
            g.count = p.count;
            g.avg_total = average(p.total, p.count);
            g.avg_stay_days = average(p.stay, p.count);
            g.avg_days_since_first = g.avg_stay_days;
            groups.push_back(g);
        }
    }
    return groups;
}

// An empty object with room for its keys: the large answers build one
// object per customer, and growing each key by key costs more than the rest.
nlohmann::ordered_json::object_t& start_object(nlohmann::ordered_json& j, size_t keys) {
    j = nlohmann::ordered_json::object();
    // The returned reference points into j, so j must not be assigned again or destroyed while
    // members are still being added.
    auto& members = j.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(keys);
    return members;
}

// Appends one member after the others. Every answer here lists its keys once
// each, in the order written, so there is nothing to look up: operator[] of an
// ordered object would compare the key with every member already there and
// make a null to assign over.
template <class V>
void put(nlohmann::ordered_json::object_t& members, const char* key, V&& value) {
    // Nothing checks for a repeated key: putting the same one twice would write it twice into the
    // answer.
    members.emplace_back(key, std::forward<V>(value));
}

// Reads one row of the customer query; a column of another type is the
// reader's fault.
KokyakuAggregate read_aggregate(RowReader& r) {
    // The positions follow kSelectCustomers. Email and the dates are read as optional; a customer
    // without purchases has no min or max date.
    KokyakuAggregate a;
    a.id = r.integer(0);
    a.name = r.text(1);
    a.email = r.opt_text(2);
    a.first_paid_at = r.opt_text(3);
    a.min_paid = r.opt_text(4);
    a.max_paid = r.opt_text(5);
    a.total = r.integer(6);
    a.purchases = r.integer(7);
    return a;
}

}  // namespace

// ---- the building blocks ----------------------------------------------------

void to_json(nlohmann::ordered_json& j, const KokyakuThresholds& t) {
    auto& o = start_object(j, 4);
    put(o, "amount", t.amount);
    put(o, "lapse", t.lapse);
    put(o, "stay_hi", t.stay_hi);
    put(o, "stay_low", t.stay_low);
}

Result<KokyakuThresholds, SqlError> kokyaku_thresholds(Db& db) {
    auto row = query_row(db, kSelectThresholds);
    if (!row) return err(row.error());
    // A missing settings row is an error; no default thresholds are put in its place.
    if (!*row) return err(no_row_error());
    const Stmt& st = **row;
    std::array<int64_t, 4> v{};
    for (int i = 0; i < 4; ++i) {
        auto x = strict_int64(st, i);
        if (!x) return err(column_type_error(st, i));
        v[i] = *x;
    }
    KokyakuThresholds t;
    t.amount = v[0];
    t.lapse = v[1];
    t.stay_low = v[2];
    t.stay_hi = v[3];
    return t;
}

int64_t date_diff_days(std::string_view a, std::string_view b) {
    // Purchase dates come from outside, with or without a time after them.
    auto da = leading_date_day(a);
    // This db is the day number of b, not a database connection.
    auto db = leading_date_day(b);
    // Positive when b is the later date: from 2024-01-01 to 2024-01-31 is 30. A date that cannot
    // be read gives 0, the same result as two equal dates.
    if (!da || !db) return 0;
    return *db - *da;
}

// The tests run in order, so the amount counts only once the stay reaches stay_low. With stay_low
// 90, stay_hi 210 and amount 50000, a stay of 100 days gives class 2 for a total of 30000 and
// class 3 for 60000; at 300 days the 60000 gives class 1, but the 30000 still gives class 2.
KokyakuClass kokyaku_class(int64_t stay_days, int64_t total, int64_t days_since_last, const KokyakuThresholds& t) {
    KokyakuClass c;
    // The threshold day itself is already lapsed: with lapse 180, 179 days is active and 180 is
    // not.
    c.active = days_since_last < t.lapse;
    // Covers a single purchase and several on one day, and also a negative stay, which arises when
    // the first date cannot be read but the last one can.
    if (stay_days < 1)
        c.klass = 5;
    else if (stay_days < t.stay_low)
        c.klass = 4;
    else if (total < t.amount)
        c.klass = 2;
    else if (stay_days < t.stay_hi)
        c.klass = 3;
    else
        c.klass = 1;
    return c;
}

std::string_view kokyaku_class_label(int klass) {
    // A class outside 1 to 5 gives an empty label instead of an index outside the array.
    if (klass < 1 || klass > 5) return {};
    return kClassLabels[klass - 1];
}

std::optional<std::string> kokyaku_first_date(const std::optional<std::string>& first_paid_at,
                                              const std::optional<std::string>& min_paid) {
    const bool has_first = first_paid_at && !first_paid_at->empty();
    const bool has_min = min_paid && !min_paid->empty();
    // Compares the texts byte by byte, which is time order as long as both start with YYYY-MM-DD:
    // of "2024-03-01" and "2024-02-10 09:00:00" the second is returned. An empty text counts as no
    // date.
    if (has_first && has_min) return *min_paid < *first_paid_at ? *min_paid : *first_paid_at;
    if (has_first) return *first_paid_at;
    if (has_min) return *min_paid;
    return std::nullopt;
}

std::string today_ymd() { return now_ymd_hms().substr(0, 10); }

// ---- kokyaku_bubble -----------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const KokyakuGroup& g) {
    auto& o = start_object(j, 6);
    put(o, "active", g.active);
    put(o, "avg_days_since_first", g.avg_days_since_first);
    put(o, "avg_stay_days", g.avg_stay_days);
    put(o, "avg_total", g.avg_total);
    put(o, "class", g.klass);
    put(o, "count", g.count);
}

void to_json(nlohmann::ordered_json& j, const KokyakuBubble& b) {
    auto& o = start_object(j, 5);
    put(o, "as_of", b.as_of);
    put(o, "groups", b.groups);
    put(o, "has_data", b.has_data);
    put(o, "thresholds", b.thresholds);
    put(o, "unfilled", b.unfilled);
}

// Returns nothing for a customer who cannot be placed: no first date, a total below 1 or no
// purchase. The caller counts these as unfilled.
std::optional<KokyakuCustomer> kokyaku_classify(KokyakuAggregate a, const KokyakuThresholds& t,
                                                std::string_view as_of) {
    auto first = kokyaku_first_date(a.first_paid_at, a.min_paid);
    if (!first) return std::nullopt;
    if (a.total < 1 || a.purchases == 0) return std::nullopt;
    KokyakuCustomer c;
    c.id = a.id;
    c.name = std::move(a.name);
    c.email = std::move(a.email);
    // Must come before the next line: without a max date this copies *first, which is then moved
    // away.
    c.last_paid_at = a.max_paid ? std::move(*a.max_paid) : *first;
    c.first_paid_at = std::move(*first);
    c.total_paid = a.total;
    c.purchases = a.purchases;
    c.days_since_first = date_diff_days(c.first_paid_at, as_of);
    c.days_since_last = date_diff_days(c.last_paid_at, as_of);
    // Both figures run up to the same as_of, so their difference is the time from first to last
    // purchase: 100 days ago and 30 days ago give a stay of 70.
    c.stay_days = c.days_since_first - c.days_since_last;
    KokyakuClass k = kokyaku_class(c.stay_days, c.total_paid, c.days_since_last, t);
    c.klass = k.klass;
    c.active = k.active;
    return c;
}

// The thresholds are read before the customers because each row is classified as soon as it is
// read, without keeping the raw aggregates.
Result<KokyakuBubble, AppError> kokyaku_bubble_on(Db& db, std::string_view as_of) {
    auto thresholds = kokyaku_thresholds(db);
    if (!thresholds) return err(AppError::sql_text(thresholds.error()));
    KokyakuBubble b;
    b.thresholds = *thresholds;
    b.as_of = std::string(as_of);

    // Room for every customer at once: half a million entries grown one at a time are moved
    // over and over. Only a hint: when the count cannot be read, the query below says why.
    if (auto count = query_row(db, kCountCustomers); count && *count)
        if (auto n = strict_int64(**count, 0); n && *n > 0) b.customers.reserve(static_cast<size_t>(*n));

    auto st = db.prepare(kSelectCustomers);
    if (!st) return err(AppError::sql_text(st.error()));
    // A customer row that cannot be read fails the whole classification: a
    // figure that left it out would count fewer customers than there are.
    auto read = for_each_row(*st, read_aggregate, [&](KokyakuAggregate&& aggregate) {
        auto customer = kokyaku_classify(std::move(aggregate), b.thresholds, b.as_of);
        if (!customer) {
            // Each row read ends up either here or in b.customers, so the two together give the
            // number of customers read.
            b.unfilled += 1;
            return;
        }
        b.customers.push_back(std::move(*customer));
    });
    if (!read) return err(AppError::sql_text(read.error()));
    b.groups = group_customers(b.customers);
    // Also false when customers exist but none could be classified; unfilled tells that case from
    // an empty table.
    b.has_data = !b.customers.empty();
    return b;
}

Result<KokyakuBubble, AppError> kokyaku_bubble(const AppState& state, std::string_view as_of) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    return kokyaku_bubble_on(*db, as_of);
}

Result<KokyakuBubble, AppError> kokyaku_bubble(const AppState& state) {
    // The temporary string lives until the call returns, and the bubble keeps its own copy in
    // as_of, so the view does not dangle.
    return kokyaku_bubble(state, today_ymd());
}

namespace {
// Runs the whole classification and shapes its answer, handing it over; its error unchanged.
template <class T, class Shape>
Result<T, AppError> reshape_bubble(const AppState& state, std::string_view as_of, Shape shape) {
    auto b = kokyaku_bubble(state, as_of);
    if (!b) return err(std::move(b).error());
    // Moving the bubble lets kokyaku_xray_list_from take its strings over without copying;
    // kokyaku_status10_from only reads it through a reference.
    return shape(std::move(*b));
}
}  // namespace

// ---- kokyaku_status10 ---------------------------------------------------------

void to_json(nlohmann::ordered_json& j, const KokyakuStatusRow& r) {
    auto& o = start_object(j, 6);
    put(o, "active", r.active);
    put(o, "active_gross_per_person", r.active_gross_per_person);
    put(o, "class", r.klass);
    put(o, "class_label", r.class_label);
    put(o, "lapsed", r.lapsed);
    put(o, "total", r.total);
}

void to_json(nlohmann::ordered_json& j, const KokyakuStatusTotals& t) {
    auto& o = start_object(j, 3);
    put(o, "active", t.active);
    put(o, "lapsed", t.lapsed);
    put(o, "total", t.total);
}

void to_json(nlohmann::ordered_json& j, const KokyakuStatus10& s) {
    auto& o = start_object(j, 5);
    put(o, "as_of", s.as_of);
    put(o, "has_data", s.has_data);
    put(o, "rows", s.rows);
    put(o, "totals", s.totals);
    put(o, "unfilled", s.unfilled);
}

// Unlike the groups of the bubble, the answer has a row for each of the five classes, with zeros
// where nobody falls into it.
KokyakuStatus10 kokyaku_status10_from(const KokyakuBubble& b) {
    struct Counter {
        int64_t active = 0;
        int64_t lapsed = 0;
        Wide active_total = 0;
    };
    std::array<Counter, 5> counters{};
    for (const KokyakuCustomer& c : b.customers) {
        if (c.klass < 1 || c.klass > 5) continue;
        Counter& k = counters[c.klass - 1];
        if (c.active) {
            k.active += 1;
            k.active_total += c.total_paid;
        } else {
            k.lapsed += 1;
        }
    }
    KokyakuStatus10 s;
    s.as_of = b.as_of;
    s.has_data = b.has_data;
    s.unfilled = b.unfilled;
    for (int klass = 1; klass <= 5; ++klass) {
        const Counter& k = counters[klass - 1];
        KokyakuStatusRow r;
        r.klass = klass;
        r.class_label = std::string(kokyaku_class_label(klass));
        r.active = k.active;
        r.lapsed = k.lapsed;
        r.total = k.active + k.lapsed;
        // Lapsed customers are left out of both sum and count: active totals of 3000 and 5000
        // beside a lapsed 9000 give 4000.
        r.active_gross_per_person = average(k.active_total, k.active);
        s.totals.active += r.active;
        s.totals.lapsed += r.lapsed;
        s.rows.push_back(std::move(r));
    }
    // Added up from the two column totals, so it equals the sum of the rows' own totals.
    s.totals.total = s.totals.active + s.totals.lapsed;
    return s;
}

Result<KokyakuStatus10, AppError> kokyaku_status10(const AppState& state, std::string_view as_of) {
    return reshape_bubble<KokyakuStatus10>(state, as_of, kokyaku_status10_from);
}

Result<KokyakuStatus10, AppError> kokyaku_status10(const AppState& state) {
    return kokyaku_status10(state, today_ymd());
}

// ---- kokyaku_xray_list --------------------------------------------------------

WrittenJson written_json(const KokyakuXrayList& l) {
    using Entry = KokyakuListEntry;
    // write is a plain function pointer, so the lambdas in the table cannot capture; what they
    // need must come in through their arguments.
    struct Column {
        const char* key;
        size_t bytes;  // about how long one element is written
        void (*write)(ArrayWriter&, const Entry&);
    };
    // In the key order of the answer.
    static constexpr Column kColumns[] = {
        {"active", 5, [](ArrayWriter& a, const Entry& e) { a.boolean(e.active); }},
        {"class", 1, [](ArrayWriter& a, const Entry& e) { a.integer(e.klass); }},
        {"email", 24, [](ArrayWriter& a, const Entry& e) { e.email ? a.text(*e.email) : a.null(); }},
        {"id", 7, [](ArrayWriter& a, const Entry& e) { a.integer(e.id); }},
        {"name", 24, [](ArrayWriter& a, const Entry& e) { a.text(e.name); }},
        {"purchases", 2, [](ArrayWriter& a, const Entry& e) { a.integer(e.purchases); }},
        {"total_paid", 7, [](ArrayWriter& a, const Entry& e) { a.integer(e.total_paid); }},
    };
    // The answer is laid out by column: "customers" holds one array per field instead of one
    // object per customer. The JSON value gets an empty array under each key, while the elements
    // are written separately by an ArrayWriter that is given the path to that key.
    WrittenJson w;
    auto& o = start_object(w.value, 3);
    nlohmann::ordered_json columns;
    auto& fields = start_object(columns, std::size(kColumns));
    for (const Column& c : kColumns) {
        put(fields, c.key, nlohmann::ordered_json::array());
        ArrayWriter a(nlohmann::ordered_json::array({"customers", c.key}));
        a.expect(l.customers.size(), c.bytes);
        // Each column walks the same list in the same order, so the elements at one index across
        // the arrays belong to one customer. Filtering or sorting a single column would break
        // that.
        for (const Entry& e : l.customers) c.write(a, e);
        w.arrays.push_back(std::move(a).done());
    }
    // Moved in after the loop because fields refers into columns until then.
    put(o, "customers", std::move(columns));
    put(o, "has_data", l.has_data);
    put(o, "unfilled", l.unfilled);
    return w;
}

// Takes the bubble by value so that names and emails can be moved out of it. The entries are
// filled by position and must follow the field order of KokyakuListEntry. The stable sort keeps
// customers with equal names in the order the query returned them.
KokyakuXrayList kokyaku_xray_list_from(KokyakuBubble b) {
    KokyakuXrayList l;
    l.customers.reserve(b.customers.size());
    for (KokyakuCustomer& c : b.customers)
        l.customers.push_back(
            {c.active, c.klass, std::move(c.email), c.id, std::move(c.name), c.purchases, c.total_paid});
    // Names compare as bytes: no folding of case, width or kana.
    std::stable_sort(l.customers.begin(), l.customers.end(),
                     [](const KokyakuListEntry& x, const KokyakuListEntry& y) { return x.name < y.name; });
    l.has_data = !l.customers.empty();
    l.unfilled = b.unfilled;
    return l;
}

Result<KokyakuXrayList, AppError> kokyaku_xray_list(const AppState& state, std::string_view as_of) {
    return reshape_bubble<KokyakuXrayList>(state, as_of, kokyaku_xray_list_from);
}

Result<KokyakuXrayList, AppError> kokyaku_xray_list(const AppState& state) {
    return kokyaku_xray_list(state, today_ymd());
}

// ---- kokyaku_monthly_series -----------------------------------------------------

void to_json(nlohmann::ordered_json& j, const KokyakuMonth& m) {
    auto& o = start_object(j, 4);
    put(o, "amount", m.amount);
    put(o, "customers", m.customers);
    put(o, "month", m.month);
    put(o, "purchases", m.purchases);
}

void to_json(nlohmann::ordered_json& j, const KokyakuMonthlySeries& s) {
    auto& o = start_object(j, 3);
    put(o, "customer_id", or_null(s.customer_id));
    put(o, "has_data", s.has_data);
    put(o, "months", s.months);
}

Result<KokyakuMonthlySeries, AppError> kokyaku_monthly_series(const AppState& state,
                                                              std::optional<int64_t> customer_id) {
    auto db = open_app_db(state);
    if (!db) return err(AppError(std::move(db).error()));
    auto st = db->prepare(customer_id ? kMonthlyOne : kMonthlyAll);
    if (!st) return err(AppError::sql_text(st.error()));
    // Bound only for kMonthlyOne; kMonthlyAll has no parameter.
    if (customer_id) st->bind(1, *customer_id);

    KokyakuMonthlySeries s;
    s.customer_id = customer_id;
    // A month that cannot be read fails the series, as a customer row fails
    // the classification.
    auto read = for_each_row(
        *st,
        [](RowReader& r) {
            KokyakuMonth m;
            // The group of dates that could not be parsed has a null month and appears in the
            // answer as an empty string.
            m.month = r.opt_text(0).value_or(std::string());
            m.amount = r.integer(1);
            m.purchases = r.integer(2);
            m.customers = r.integer(3);
            return m;
        },
        [&](KokyakuMonth&& m) { s.months.push_back(std::move(m)); });
    if (!read) return err(AppError::sql_text(read.error()));
    // Months without purchases are absent from the list, not filled with zeros. An id without
    // dated purchases, or one that does not exist, gives an empty list and false here, not an
    // error.
    s.has_data = !s.months.empty();
    return s;
}

}  // namespace quorvane::kokyaku
