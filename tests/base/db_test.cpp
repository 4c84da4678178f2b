/*
 * Checks how the app's SQLite file is opened: the schema a new file gets, what a later open adds
 * or fills in, how an open waits for locks, and the error texts that come out. Many tests prepare
 * a file in an inner block, let the connection close there, then open it again through the schema
 * steps and read the result back with SQL. The helpers at the top turn a database into strings and
 * lists that can be compared, while LockWaitWatch and waited_while_held tie the lock tests to
 * SQLite's own sleeps instead of to timing. Some tests swap process-wide state, such as the
 * default VFS or the installed area steps, and put it back before they end.
 */
#include "base/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <regex>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/schema_steps.h"
#include "kiroku/schema.h"
#include "sanbo/schema.h"
#include "support/call_command.h"
#include "support/temp_home.h"

using namespace quorvane;
using quorvane::testing::TempHome;

namespace {

// An underscore in LIKE matches any one character, so 'kiroku_fts_%' drops a name such as
// kiroku_fts_data but keeps kiroku_fts itself, which has nothing after it. The first pattern drops
// SQLite's internal entries, among them the automatic indexes behind UNIQUE and PRIMARY KEY.
std::vector<std::string> names_of(Db& db, const char* type) {
    auto st = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' "
        "AND name NOT LIKE 'kiroku_fts_%' ORDER BY name");
    EXPECT_TRUE(st.ok());
    st->bind(1, type);
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

std::vector<std::string> columns_of(Db& db, const std::string& table) {
    auto st = db.prepare("PRAGMA table_info(" + table + ")");
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(1));
    return out;
}

// Every row of every table, in a stable order: enough to compare two states.
std::string dump(Db& db) {
    std::string out;
    // The CREATE texts go in ahead of the rows, so a rebuilt or altered definition makes two dumps
    // differ even when the data is the same.
    for (const auto& kind : {"table", "index"}) {
        auto st = db.prepare("SELECT name, sql FROM sqlite_master WHERE type = ?1 ORDER BY name");
        st->bind(1, kind);
        while (*st->step()) out += st->text(0) + "|" + st->text(1) + "\n";
    }
    for (const auto& t : names_of(db, "table")) {
        auto st = db.prepare("SELECT * FROM " + t + " ORDER BY 1");
        // A table that cannot be selected from adds no rows to the dump; its definition is in
        // there already.
        if (!st) continue;
        while (*st->step()) {
            // The unit separator after each field keeps neighbours apart: 'ab','c' and 'a','bc'
            // would otherwise give the same line.
            for (int i = 0; i < st->column_count(); ++i) out += st->text(i) + "\x1f";
            out += "\n";
        }
    }
    return out;
}

// Reads the first column of the first row and looks no further. A query without a row is recorded
// as a failure together with its SQL, so callers pass queries that must give one.
std::string one_text(Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    EXPECT_TRUE(*st->step()) << sql;
    return st->text(0);
}

// The connection is new, but the file is whatever earlier blocks left in `home`. Calling this
// twice on one home therefore runs the schema steps over an existing file, which is how the tests
// here reach a second open.
Db open_fresh(const TempHome& home) {
    auto db = open_app_db(AppState{home.db_path()});
    EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().display());
    return std::move(*db);
}

// While it lives, connections opened afterwards go through the default VFS
// with its sleep watched: SQLite's busy handler sleeps through the
// connection's VFS between its attempts at a lock, so a sleep means a
// connection is waiting for a lock another one holds. Close those
// connections before this goes.
class LockWaitWatch {
public:
    LockWaitWatch() {
        sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        // Copying the whole struct keeps the other function pointers and the app data of the
        // default VFS, so files are opened, locked and written as before; the name and the sleep
        // are what differ.
        vfs_ = *base;
        vfs_.zName = "quorvane-test-lock-wait";
        base_sleep_ = base->xSleep;
        // SQLite takes a plain function pointer, so the lambda cannot capture and finds its watch
        // through the static current_. For that reason one watch at most may be alive at a time.
        vfs_.xSleep = [](sqlite3_vfs* vfs, int micros) {
            LockWaitWatch& self = *current_;
            {
                std::lock_guard<std::mutex> lock(self.mu_);
                self.slept_ = true;
            }
            self.cv_.notify_all();
            // The real sleep still happens, so the busy handler keeps its usual pauses and does
            // not burn through its attempts before the holder has committed.
            return self.base_sleep_(vfs, micros);
        };
        // Set before the VFS is registered: from then on another connection may open through it
        // and sleep, and the hook dereferences this pointer without a check.
        current_ = this;
        // The second argument makes this the default VFS, so code that opens a database without
        // naming a VFS is watched without knowing about it.
        EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    }
    ~LockWaitWatch() {
        // Unregistering comes first, so that no new connection can pick this VFS once the pointer
        // its sleep needs has been cleared.
        sqlite3_vfs_unregister(&vfs_);
        current_ = nullptr;
    }
    // SQLite keeps the address of vfs_ and the hook keeps the address of the watch, so the object
    // has to stay where it was built.
    LockWaitWatch(const LockWaitWatch&) = delete;
    LockWaitWatch& operator=(const LockWaitWatch&) = delete;

    // Whether a connection slept before done() was called; false as well
    // when `limit` passed first.
    bool wait_for_a_wait(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mu_);
        // The predicate is checked before blocking as well as after each wake-up, so a sleep or a
        // done() that came before this call is not missed, and a spurious wake-up does not end the
        // wait.
        cv_.wait_for(lock, limit, [this] { return slept_ || done_; });
        // slept_ stays set once it is true, so a wait that was over before this thread woke up
        // still counts.
        return slept_;
    }
    // Called when the work has ended. Without it, work that met no lock would leave the releasing
    // thread sitting out its whole limit before the holder could commit.
    void done() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
    }

private:
    static inline LockWaitWatch* current_ = nullptr;
    sqlite3_vfs vfs_{};
    // The sleep of the VFS that was the default when the watch was built; the hook passes each
    // sleep on to it.
    int (*base_sleep_)(sqlite3_vfs*, int) = nullptr;
    // Guards slept_ and done_, which are written on the working thread and read on the releasing
    // one.
    std::mutex mu_;
    std::condition_variable cv_;
    bool slept_ = false;
    bool done_ = false;
};

// Runs `work` while `holder` keeps its transaction open, and answers whether
// `work` waited for the holder's lock: the holder commits as soon as a
// connection `work` opens waits for a lock, or once `work` ends without
// having waited. The connections `work` opens close inside it.
template <class Work>
bool waited_while_held(Db& holder, Work work) {
    // Built before `work` opens anything, so its connections take the watched VFS. The holder was
    // opened earlier and keeps the VFS it had, so its own activity cannot be mistaken for a wait.
    LockWaitWatch watch;
    bool waited = false;
    // The commit has to come from a second thread, because the calling thread is blocked inside
    // `work` while it waits for the lock. Until the join, the holder belongs to this thread.
    std::thread release([&] {
        // Sixty seconds is a cap, not a delay: a sleep or done() ends the wait at once. If the cap
        // is reached the holder still commits, so `work` is not left behind a lock that stays
        // held.
        waited = watch.wait_for_a_wait(std::chrono::seconds(60));
        (void)holder.exec("COMMIT");
    });
    // A failed ASSERT inside `work` returns from that lambda alone, so done() and join() below
    // still run. Destroying a thread that was not joined would end the whole process.
    work();
    watch.done();
    // The join orders the other thread's write to `waited` before the read in the return. It also
    // means the holder's transaction is over when the caller goes on.
    release.join();
    return waited;
}

}  // namespace

TEST(OpenQuorvaneDb, NewFileHasTheWholeSchema) {
    TempHome home;
    Db db = open_fresh(home);

    // names_of sorts in SQLite's default binary order, so the expected names must stand in that
    // order too. A new table or index means an entry at its sorted place and a higher count below.
    std::vector<std::string> tables = names_of(db, "table");
    std::vector<std::string> want_tables = {
        "app_meta", "atmark", "axis", "customer", "customer_label_map", "customer_merge_candidate",
        "customer_month", "customer_reader_label", "customer_settings", "decision", "expense_mapping",
        "import_accounting", "import_marketing", "import_payment", "incident", "insight", "kiroku_fts",
        "kiroku_index_state", "mf_sync_log", "pocket", "product", "ronten", "sanbo_message", "seiri_incident",
        "strac"};
    EXPECT_EQ(tables, want_tables);
    EXPECT_EQ(tables.size(), 25u);

    std::vector<std::string> indexes = names_of(db, "index");
    std::vector<std::string> want_indexes = {
        "idx_expense_mapping_account", "idx_incident_archived_at", "idx_incident_deleted_at",
        "idx_sanbo_message_incident", "idx_seiri_incident_phase", "idx_seiri_incident_reason", "ix_customer_email",
        "ix_customer_email_norm", "ix_customer_ext_id",
        "ix_customer_first_paid_at", "ix_customer_month_cid_date", "ix_customer_reader_label_key",
        "ix_import_payment_currency_missing", "ix_import_payment_deprecated_utage", "ix_import_payment_source_date", "ix_import_payment_twin", "ux_customer_ext", "ux_customer_label_map_key",
        "ux_customer_month_natkey", "ux_customer_reader_label", "ux_import_payment_source_txn", "ux_merge_pair"};
    EXPECT_EQ(indexes, want_indexes);
    EXPECT_EQ(indexes.size(), 22u);

    // Joining the columns with || checks the whole seeded row at once. One NULL operand makes the
    // entire result NULL, so a threshold left unset cannot slip through.
    EXPECT_EQ(one_text(db,
                       "SELECT id||'|'||industry_template||'|'||threshold_amount||'|'||threshold_lapse||'|'||"
                       "threshold_stay_low||'|'||threshold_stay_hi||'|'||fiscal_month FROM customer_settings"),
              "1|default_devadi|70000|240|90|210|12");
    // WAL mode is stored in the file, while foreign_keys is a setting of the connection that
    // SQLite normally leaves off. The two lines thus check both what the opener wrote and what it
    // switched on for this handle.
    EXPECT_EQ(one_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(one_text(db, "PRAGMA foreign_keys"), "1");
}

// ALTER TABLE ADD COLUMN puts a column at the end of its table, so the tail of a table shows the
// order in which its columns were added. Swapping two steps, or adding a column in the middle of
// one, shows up here.
TEST(OpenQuorvaneDb, AddedColumnsFollowTheSkeletonInOrder) {
    TempHome home;
    Db db = open_fresh(home);
    // `n` must not exceed the table's column count, or the start of the range would lie before the
    // first element.
    auto tail = [&](const std::string& table, size_t n) {
        auto cols = columns_of(db, table);
        return std::vector<std::string>(cols.end() - static_cast<long>(n), cols.end());
    };
    EXPECT_EQ(tail("customer", 4), (std::vector<std::string>{"created_at", "first_paid_at", "ext_source", "ext_id"}));
    EXPECT_EQ(tail("import_payment", 5),
              (std::vector<std::string>{"created_at", "currency", "amount_jpy", "fx_rate", "amount_original"}));
    EXPECT_EQ(tail("customer_month", 2), (std::vector<std::string>{"created_at", "txn_id"}));
    EXPECT_EQ(tail("customer_settings", 2), (std::vector<std::string>{"updated_at", "decided_at"}));
    EXPECT_EQ(tail("incident", 9),
              (std::vector<std::string>{"created_at", "conversation_id", "next_topic", "prev_summary", "finished_at",
                                        "engine", "title", "archived_at", "deleted_at"}));
    EXPECT_EQ(tail("decision", 3), (std::vector<std::string>{"created_at", "incident_id", "reported_at"}));
}

TEST(OpenQuorvaneDb, SecondOpenChangesNothing) {
    TempHome home;
    std::string before;
    {
        Db db = open_fresh(home);
        // Customer 1 in the second insert is the row made just before it, the first in an empty
        // table. The payment leaves out currency, so the next open has something to fill from its
        // raw text.
        ASSERT_TRUE(db.exec("INSERT INTO customer (source, name, email) VALUES ('t', '山田', 'y@example.jp');"
                            "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) "
                            "VALUES ('t', 1, '2026-01-02', 5000);"
                            "INSERT INTO import_payment (source, txn_id, amount, raw) VALUES ('stripe', 'ch_1', 100, "
                            "'{\"currency\":\"usd\"}');")
                        .ok());
    }
    // The next open completes the payment row's currency; from then on an
    // open changes nothing.
    { Db db = open_fresh(home); before = dump(db); }
    Db db = open_fresh(home);
    // Comparing inside EXPECT_TRUE keeps a failure to one line; EXPECT_EQ would print both dumps
    // in full.
    EXPECT_TRUE(dump(db) == before);
}

// The old seed is recognised by its template and its thresholds together. The first case matches
// and moves to the new values; the second differs by one in a single threshold, 88 for 87, and
// stays; the third has the old numbers under another template and stays too.
TEST(OpenQuorvaneDb, OldThresholdSeedMovesOnlyWhenUntouched) {
    struct Case {
        const char* tmpl;
        int amount, lapse, low, hi;
        const char* want;
    };
    const Case cases[] = {
        {"default_devadi", 60000, 240, 87, 205, "70000|240|90|210"},
        {"default_devadi", 60000, 240, 88, 205, "60000|240|88|205"},
        {"service", 60000, 240, 87, 205, "60000|240|87|205"},
    };
    for (const Case& c : cases) {
        TempHome home;
        {
            Db db = open_fresh(home);
            // The planted updated_at lies far in the past, so a step that writes to the row gives
            // itself away even if the thresholds end up the same.
            ASSERT_TRUE(db.run("UPDATE customer_settings SET industry_template=?1, threshold_amount=?2, "
                               "threshold_lapse=?3, threshold_stay_low=?4, threshold_stay_hi=?5, "
                               "updated_at='2000-01-01 00:00:00' WHERE id=1",
                               c.tmpl, c.amount, c.lapse, c.low, c.hi)
                            .ok());
        }
        Db db = open_fresh(home);
        EXPECT_EQ(one_text(db, "SELECT threshold_amount||'|'||threshold_lapse||'|'||threshold_stay_low||'|'||"
                               "threshold_stay_hi FROM customer_settings WHERE id=1"),
                  c.want)
            << c.tmpl << " " << c.low;
        // Derived from the expected thresholds: a row that moves must also get a new updated_at,
        // and a row that stays must keep the planted one. The comparison in SQL comes back as the
        // text 1 or 0.
        bool moved = std::string(c.want) == "70000|240|90|210";
        EXPECT_EQ(one_text(db, "SELECT updated_at <> '2000-01-01 00:00:00' FROM customer_settings"), moved ? "1" : "0");
    }
}

// Seeding depends on the row being absent, not on the file being new, so an open after the delete
// puts it back with the present defaults.
TEST(OpenQuorvaneDb, DeletedSettingsRowIsSeededAgain) {
    TempHome home;
    {
        Db db = open_fresh(home);
        ASSERT_TRUE(db.exec("DELETE FROM customer_settings").ok());
    }
    Db db = open_fresh(home);
    EXPECT_EQ(one_text(db, "SELECT threshold_amount||'|'||threshold_stay_hi FROM customer_settings WHERE id=1"),
              "70000|210");
}

// Both the source and the start of txn_id decide. For utage_kessai, an id like utage_event_123
// moves to the applicant source and utage_funnel_daily_2026-01-01 to the daily one, while
// utage_csv_9 is left alone. The stripe row with utage_event_5 shows that the id by itself is not
// enough.
TEST(OpenQuorvaneDb, DeprecatedUtagePathsLeaveTheTotals) {
    TempHome home;
    {
        Db db = open_fresh(home);
        ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, amount) VALUES "
                            "('utage_kessai', 'utage_event_123', 1000),"
                            "('utage_kessai', 'utage_funnel_daily_2026-01-01', 2000),"
                            "('utage_kessai', 'utage_csv_9', 3000),"
                            "('stripe', 'utage_event_5', 4000);")
                        .ok());
    }
    Db db = open_fresh(home);
    auto st = db.prepare("SELECT txn_id, source FROM import_payment ORDER BY id");
    std::vector<std::string> got;
    while (*st->step()) got.push_back(st->text(0) + "=" + st->text(1));
    EXPECT_EQ(got, (std::vector<std::string>{"utage_event_123=utage_kessai_deprecated_applicant",
                                             "utage_funnel_daily_2026-01-01=utage_kessai_deprecated_daily",
                                             "utage_csv_9=utage_kessai", "utage_event_5=stripe"}));
}

// The four rows cover raw text that is not JSON, JSON with a currency, JSON without one, and NULL.
// Row b becomes usd with its yen amount and rate left unset; the other three fall back to jpy,
// where amount_jpy copies amount (1200 gives 1200) and the rate is 1.0.
TEST(OpenQuorvaneDb, PaymentCurrencyIsFilledFromRaw) {
    TempHome home;
    {
        Db db = open_fresh(home);
        ASSERT_TRUE(db.exec("INSERT INTO import_payment (source, txn_id, amount, raw) VALUES "
                            "('csv', 'a', 1200, 'x'),"
                            "('stripe', 'b', 1000, '{\"currency\":\"usd\"}'),"
                            "('stripe', 'c', 500, '{\"amount\":500}'),"
                            "('manual', 'd', 700, NULL);")
                        .ok());
    }
    Db db = open_fresh(home);
    // COALESCE turns an unset amount or rate into the word null, so it can be told apart from an
    // empty text in the comparison.
    auto st = db.prepare(
        "SELECT txn_id, currency, COALESCE(amount_jpy, 'null'), COALESCE(fx_rate, 'null') FROM import_payment "
        "ORDER BY txn_id");
    std::vector<std::string> got;
    while (*st->step()) got.push_back(st->text(0) + "|" + st->text(1) + "|" + st->text(2) + "|" + st->text(3));
    EXPECT_EQ(got, (std::vector<std::string>{"a|jpy|1200|1.0", "b|usd|null|null", "c|jpy|500|1.0",
                                             "d|jpy|700|1.0"}));
}

// Shows what counts as the same row. SQLite lets NULLs repeat in a plain unique index, so the
// refused second payment with a NULL txn_id shows that the key folds NULL into a value. For
// customer_month the payment id belongs to the key: p1 and p2 may share day and amount, but two
// such rows without an id collide.
TEST(OpenQuorvaneDb, UniqueKeysRefuseRepeats) {
    TempHome home;
    Db db = open_fresh(home);
    ASSERT_TRUE(db.exec("INSERT INTO customer (source, name) VALUES ('t', 'a'), ('t', 'b');").ok());
    struct Case {
        const char* first;
        const char* second;
        bool second_ok;
    };
    // The cases share one database and run in this order, and rows stay behind. A new case needs a
    // source or customer of its own, or it collides with an earlier one instead of with its own
    // first statement.
    const Case cases[] = {
        {"INSERT INTO import_payment (source, txn_id) VALUES ('stripe', 'x1')",
         "INSERT INTO import_payment (source, txn_id) VALUES ('stripe', 'x1')", false},
        {"INSERT INTO import_payment (source, txn_id) VALUES ('s2', NULL)",
         "INSERT INTO import_payment (source, txn_id) VALUES ('s2', NULL)", false},
        {"INSERT INTO import_payment (source, txn_id) VALUES ('s3', 'x9')",
         "INSERT INTO import_payment (source, txn_id) VALUES ('s4', 'x9')", true},
        {"INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, txn_id) "
         "VALUES ('t', 1, '2026-01-01', 100, 'p1')",
         "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, txn_id) "
         "VALUES ('t', 1, '2026-01-01', 100, 'p2')",
         true},
        {"INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) "
         "VALUES ('t', 2, '2026-01-01', 100)",
         "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) "
         "VALUES ('t', 2, '2026-01-01', 100)",
         false},
        {"UPDATE customer SET ext_source='utage', ext_id='r1' WHERE id=1",
         "UPDATE customer SET ext_source='utage', ext_id='r1' WHERE id=2", false},
    };
    for (const Case& c : cases) {
        // The first statement has to succeed, otherwise a refusal of the second would say nothing
        // about the unique key.
        ASSERT_TRUE(db.exec(c.first).ok()) << c.first;
        EXPECT_EQ(db.exec(c.second).ok(), c.second_ok) << c.second;
    }
    // Customers without an outside number never collide.
    EXPECT_TRUE(db.exec("INSERT INTO customer (source, name, ext_source) VALUES ('t','c','utage'),('t','d','utage')").ok());
}

TEST(OpenQuorvaneDb, ReferencesAreEnforced) {
    TempHome home;
    Db db = open_fresh(home);
    auto bad = db.exec(
        "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) VALUES ('t', 99, '2026-01-01', 1)");
    ASSERT_FALSE(bad.ok());
    // Looking at the message makes sure the insert was turned down for its missing customer and
    // not for some other reason, such as a misspelt column.
    EXPECT_NE(bad.error().message.find("FOREIGN KEY"), std::string::npos) << bad.error().message;
    ASSERT_TRUE(db.exec("INSERT INTO customer (source, name) VALUES ('t','a');").ok());
    EXPECT_FALSE(db.exec("INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, product_id) "
                         "VALUES ('t', 1, '2026-01-01', 1, 42)")
                     .ok());
    ASSERT_TRUE(db.exec("INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) "
                        "VALUES ('t', 1, '2026-01-01', 1)")
                    .ok());
    // The customer_month row added just above still points at customer 1, so the delete is refused
    // rather than carried through to it.
    EXPECT_FALSE(db.exec("DELETE FROM customer WHERE id = 1").ok());
    EXPECT_FALSE(db.exec("INSERT INTO sanbo_message (incident_id, role, body) VALUES (7, 'me', 'x')").ok());
    // WHERE 0 yields no rows, so the answer comes from the constant; what this query shows is that
    // the column `status` exists. The default itself is read from a real row two lines on.
    EXPECT_EQ(one_text(db, "SELECT status FROM decision WHERE 0 UNION ALL SELECT 'open'"), "open");
    ASSERT_TRUE(db.exec("INSERT INTO decision (source, decided_at, what) VALUES ('t','2026-01-01','x')").ok());
    EXPECT_EQ(one_text(db, "SELECT status FROM decision"), "open");
}

// The areas' schema steps run in the order the top hands them over, between
// the start-up texts and the customer steps; without them an open fails
// before it writes anything, and the first failing step ends the open.
TEST(OpenQuorvaneDb, TheAreasStepsRunInTheirOrderAndAnOpenWithoutThemFails) {
    TempHome home;
    AppState state{home.db_path()};
    // The steps every other test opens with come back however this one ends.
    struct Reinstall {
        ~Reinstall() { install_schema_steps(); }
    } reinstall;

    // nullopt stands for steps that were not handed over at all, which the opener answers with
    // kNoAreaSchemaSteps.
    set_area_schema_steps(std::nullopt);
    auto refused = open_app_db(state);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kNoAreaSchemaSteps);
    {
        // open_db does not run the schema steps, so it shows the file as the refused open left it;
        // going through open_app_db would hide that by building the tables.
        auto raw = open_db(home.db_path());
        ASSERT_TRUE(raw.ok());
        EXPECT_EQ(names_of(*raw, "table"), std::vector<std::string>{});
    }

    // Static storage lets the captureless steps below write to it. It also survives a repeated run
    // of the test in one process, hence the clear().
    static std::vector<std::string> seen;
    seen.clear();
    // Probes two places in the order of work: mf_sync_log comes from the start-up texts, and
    // first_paid_at from a customer step that runs later. columns_of gives an empty list for a
    // missing table, so empty means the table is not there.
    AreaSchemaStep first = [](Db& db) -> Result<void, SqlError> {
        // The start-up texts ran before; the customer steps did not yet.
        std::vector<std::string> customer = columns_of(db, "customer");
        bool first_paid_at = std::find(customer.begin(), customer.end(), "first_paid_at") != customer.end();
        seen.push_back(std::string("first mf_sync_log=") + (columns_of(db, "mf_sync_log").empty() ? "no" : "yes") +
                       " first_paid_at=" + (first_paid_at ? "yes" : "no"));
        return {};
    };
    AreaSchemaStep second = [](Db&) -> Result<void, SqlError> {
        seen.push_back("second");
        return {};
    };
    AreaSchemaStep failing = [](Db&) -> Result<void, SqlError> { return err(SqlError{1, "no such table: x"}); };
    set_area_schema_steps(std::vector<AreaSchemaStep>{first, second});
    // This relies on the refused open having written nothing. On a file that had been through the
    // customer steps before, first_paid_at would already exist and the recorded line would say
    // yes.
    ASSERT_TRUE(open_app_db(state).ok());
    std::vector<std::string> want = {"first mf_sync_log=yes first_paid_at=no", "second"};
    EXPECT_EQ(seen, want);

    seen.clear();
    // The failing step stands first, so an empty `seen` afterwards proves that `second` was not
    // reached.
    set_area_schema_steps(std::vector<AreaSchemaStep>{failing, second});
    auto failed = open_app_db(state);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), StoreError::db(SqlError{1, "no such table: x"}).display());
    EXPECT_TRUE(seen.empty());
}

// The expense kinds, the mail lookup and the sample marker were once made by
// the commands that use them; a file an older version set up gains them on
// its next open, and the commands that made them work on it.
TEST(OpenQuorvaneDb, AnOlderFileGainsTheTablesItsCommandsOnceMadeThemselves) {
    TempHome home;
    AppState state{home.db_path()};
    // A destructor puts the full steps back even when an ASSERT leaves the test early; otherwise
    // later tests in the process would open files with this short list.
    struct Reinstall {
        ~Reinstall() { install_schema_steps(); }
    } reinstall;
    auto has = [](Db& db, const char* type, const std::string& name) {
        std::vector<std::string> names = names_of(db, type);
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    // Opening with just these two area steps leaves a file without expense_mapping, app_meta and
    // the ix_customer_email_norm index, which stands in for one set up before those existed.
    set_area_schema_steps(std::vector<AreaSchemaStep>{sanbo::ensure_schema, kiroku::apply_kiroku_schema});
    {
        auto older = open_app_db(state);
        ASSERT_TRUE(older.ok()) << older.error();
        EXPECT_FALSE(has(*older, "table", "expense_mapping"));
        EXPECT_FALSE(has(*older, "table", "app_meta"));
        EXPECT_FALSE(has(*older, "index", "ix_customer_email_norm"));
    }
    // With the full list installed again, the next open of the same file works as an upgrade, not
    // as a first creation.
    install_schema_steps();
    {
        Db db = open_fresh(home);
        EXPECT_TRUE(has(db, "table", "expense_mapping"));
        EXPECT_TRUE(has(db, "index", "idx_expense_mapping_account"));
        EXPECT_TRUE(has(db, "table", "app_meta"));
        EXPECT_TRUE(has(db, "index", "ix_customer_email_norm"));
    }
    // Both commands read what the upgrade has just added. With nothing stored yet they must answer
    // with "not installed" and an empty array, not with an error about a missing table.
    auto status = quorvane::testing::call_command("sample_data_status", nlohmann::json::object(), &state, nullptr);
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["installed"], false);
    auto mapping = quorvane::testing::call_command("mapping_get", nlohmann::json::object(), &state, nullptr);
    ASSERT_TRUE(mapping.ok) << mapping.value.dump();
    EXPECT_EQ(mapping.value, nlohmann::ordered_json::array());
}

// SQLite creates a missing file but not the folders above it, so those have to be made before the
// file is opened.
TEST(OpenDb, CreatesMissingFolders) {
    TempHome home;
    auto path = home.root() / "a" / "b" / "c" / "x.db";
    auto db = open_db(path.string());
    ASSERT_TRUE(db.ok()) << db.error().display();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(OpenDb, NotADatabaseIsRefusedAndLeftAlone) {
    TempHome home;
    auto path = home.root() / "junk.db";
    // The file must not be empty, since SQLite accepts a zero-length file as a new database. Text
    // at the start, where the database header belongs, is what makes it refuse.
    std::string junk = "this is not a database file, only text\n" + std::string(5000, 'z');
    quorvane::testing::write_file(path, junk);
    auto db = open_db(path.string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().display().rfind("DB エラー: ", 0), 0u) << db.error().display();
    auto q = open_app_db(AppState{path.string()});
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error().display().rfind("DB エラー: ", 0), 0u) << q.error();
    // Compares the whole content byte for byte: neither of the two opens may write to a file it
    // does not recognise.
    EXPECT_EQ(quorvane::testing::read_file(path), junk);
}

TEST(SqlErrors, WhatAnOwnerMeetsSaysWhatToDoWithSqlitesTextAfterIt) {
    TempHome home;
    { Db db = open_fresh(home); }
    const std::string path = home.db_path();

    // Another connection holds the write lock; this one does not wait.
    auto holder = open_db(path);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
    auto impatient = Db::open(path);
    ASSERT_TRUE(impatient.ok());
    // A plain BEGIN takes no lock and would succeed here. The failure shows that Tx::begin asks
    // for the write lock at once, so a busy database is met before any statement of the
    // transaction runs.
    auto busy = Tx::begin(*impatient);
    ASSERT_FALSE(busy.ok());
    (void)holder->exec("COMMIT");

    // The mode=ro in the URI makes the connection read-only whatever the file's permissions are,
    // so the test does not depend on the user it runs as.
    auto ro = Db::open("file:" + path + "?mode=ro");
    ASSERT_TRUE(ro.ok());
    auto readonly = ro->exec("INSERT INTO axis (source, axis_type, decided_at, content) VALUES ('t','t','t','t')");
    ASSERT_FALSE(readonly.ok());

    auto opened = Db::open(":memory:");
    ASSERT_TRUE(opened.ok());
    Db mem = std::move(*opened);
    // Each amount fits a signed 64-bit integer, whose top is 9223372036854775807, but their sum of
    // 14222222222222222222 does not. SUM over integers then fails instead of turning to floating
    // point, and it does so in step(), after prepare() has succeeded.
    ASSERT_TRUE(mem.exec("CREATE TABLE p (amount INTEGER); INSERT INTO p VALUES (9111111111111111111), "
                         "(5111111111111111111)").ok());
    auto sum = mem.prepare("SELECT SUM(amount) FROM p");
    ASSERT_TRUE(sum.ok());
    auto overflow = sum->step();
    ASSERT_FALSE(overflow.ok());

    auto junk = home.root() / "junk.db";
    quorvane::testing::write_file(junk, "this is not a database file, only text\n" + std::string(5000, 'z'));
    auto notadb = open_db(junk.string());
    ASSERT_FALSE(notadb.ok());

    struct Case {
        std::string got;
        std::string text;
    };
    // Whole messages are compared, so the advice, the brackets and SQLite's own English text after
    // it are all pinned. Changing the wording for owners means changing it here as well.
    const Case cases[] = {
        {busy.error().message,
         "データベースを別の処理が使っていて、待っても空きませんでした。少し待ってから、もう一度試してください"
         "（クォルヴェインが二つ動いていたら一つを閉じてください）。（database is locked）"},
        {readonly.error().message,
         "データベースのファイルに書き込めません。ファイルとその置き場所のフォルダに書き込みの権限があるか、"
         "読み取り専用になっていないかを確かめてください。（attempt to write a readonly database）"},
        {overflow.error().message,
         "金額の合計が大きすぎて計算できませんでした。桁を間違えて取り込んだ金額がないか確かめて、"
         "その行を直してから、もう一度試してください。（integer overflow）"},
        {notadb.error().display(),
         "DB エラー: データベースのファイルが壊れているか、データベースではありません。このファイル（同じ名前の -wal、-shm "
         "のファイルも一緒に）を別の場所に移すか、控えがあれば控えと入れ替えてください。（file is not a database）"},
        // A statement the program got wrong keeps SQLite's text alone.
        {mem.exec("SELECT * FROM nowhere").error().message, "no such table: nowhere"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.text);
}

// `file` is an ordinary file, so no folder can be made beneath it. The failure comes before SQLite
// is involved, which is why it carries the prefix for other errors and not the one for database
// errors.
TEST(OpenDb, FolderThatCannotBeMadeIsAnOtherError) {
    TempHome home;
    quorvane::testing::write_file(home.root() / "file", "x");
    auto db = open_db((home.root() / "file" / "sub" / "x.db").string());
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().display().rfind("その他: ", 0), 0u) << db.error().display();
}

TEST(OpenQuorvaneDb, WaitsForAWriteLockThenGivesUp) {
    TempHome home;
    // The start-up texts alone: the schema steps have columns to add, so the
    // open needs the write lock (an up-to-date file opens without it).
    {
        auto db = open_db(home.db_path());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(apply_migrations(*db).ok());
    }
    // A lock released in time: the open succeeds.
    {
        auto holder = open_db(home.db_path());
        ASSERT_TRUE(holder.ok());
        // BEGIN IMMEDIATE takes the write lock straight away, without a write being needed first.
        ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE").ok());
        bool waited = waited_while_held(*holder, [&] {
            auto db = open_app_db(AppState{home.db_path()});
            EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().display());
        });
        // An open that succeeded without asking for the lock would pass the check inside the
        // lambda; this one makes sure that it really met the lock.
        EXPECT_TRUE(waited) << "the open did not wait for the lock";
    }
}

// A new file is switched to WAL by its first open. While another connection
// still writes it in the rollback journal (the first process of a fresh home
// creating it), SQLite answers the switch busy at once, without its busy
// wait: the switch reads the file's header first and cannot then wait for
// the write lock. The open waits for the writer like any other write.
TEST(OpenDb, TheWalSwitchOfANewFileWaitsForAWriter) {
    TempHome home;
    const std::string path = home.db_path();
    // Db::open is used directly here and does not make folders, so the one that holds the database
    // must exist already.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Opened with Db::open because open_db would switch the new file to WAL, and the rollback
    // journal is the state this test needs.
    auto writer = Db::open(path);
    ASSERT_TRUE(writer.ok());
    // The table is committed before the transaction starts; the row is what stays uncommitted
    // while the other open waits.
    ASSERT_TRUE(writer->exec("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);").ok());
    bool waited = waited_while_held(*writer, [&] {
        auto db = open_db(path);
        ASSERT_TRUE(db.ok()) << db.error().display();
        EXPECT_EQ(one_text(*db, "PRAGMA journal_mode"), "wal");
        // Counting one row shows that the open went on after the writer's commit and sees what it
        // wrote.
        EXPECT_EQ(one_text(*db, "SELECT count(*) FROM t"), "1");
    });
    EXPECT_TRUE(waited) << "the open did not wait for the writer";
}

// Two processes bringing an older file up to date at once: the other one has
// added a column of a step and not yet committed when this one looks. The
// step waits for the write lock, looks again, leaves that column alone and
// adds only the rest.
TEST(ColumnSteps, AColumnAnotherConnectionIsAddingIsWaitedForNotAddedTwice) {
    struct Case {
        const char* name;
        const char* other;  // the other connection's uncommitted additions
        std::function<Result<void, SqlError>(Db&)> step;
        const char* table;
        std::vector<std::string> tail;  // the table's last columns afterwards
    };
    // In the second and third cases the other connection adds every column of the expected tail,
    // so the step has to find nothing left to do once the lock is free. In the first and last it
    // adds the first column and the step adds the rest, seven of them for incident.
    const Case cases[] = {
        {"advisor", "ALTER TABLE incident ADD COLUMN conversation_id TEXT;", sanbo::ensure_schema, "incident",
         {"conversation_id", "next_topic", "prev_summary", "finished_at", "engine", "title", "archived_at",
          "deleted_at"}},
        {"first payment day", "ALTER TABLE customer ADD COLUMN first_paid_at TEXT;", ensure_customer_first_paid_at,
         "customer", {"first_paid_at"}},
        {"outside ids",
         "ALTER TABLE customer ADD COLUMN ext_source TEXT; ALTER TABLE customer ADD COLUMN ext_id TEXT;",
         apply_customer_ext_id, "customer", {"ext_source", "ext_id"}},
        {"payment currency", "ALTER TABLE import_payment ADD COLUMN currency TEXT;",
         [](Db& d) { return apply_import_payment_currency(d); }, "import_payment",
         {"currency", "amount_jpy", "fx_rate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        {
            auto db = open_db(home.db_path());
            ASSERT_TRUE(db.ok());
            ASSERT_TRUE(apply_migrations(*db).ok());
            ASSERT_TRUE(db->exec(schema_text("sanbo_message")).ok());
        }
        auto other = open_db(home.db_path());
        ASSERT_TRUE(other.ok());
        // Until it commits, the added column is visible to this connection alone, so the step's
        // first look finds it missing. Adding it again after the wait would fail with a duplicate
        // column name.
        ASSERT_TRUE(other->exec(std::string("BEGIN IMMEDIATE; ") + c.other).ok());
        bool waited = waited_while_held(*other, [&] {
            auto db = open_db(home.db_path());
            ASSERT_TRUE(db.ok());
            auto r = c.step(*db);
            ASSERT_TRUE(r.ok()) << r.error().message;
            auto cols = columns_of(*db, c.table);
            // Guards the iterator arithmetic below, which needs at least as many columns as the
            // expected tail has.
            ASSERT_GE(cols.size(), c.tail.size());
            EXPECT_EQ(std::vector<std::string>(cols.end() - static_cast<std::ptrdiff_t>(c.tail.size()), cols.end()),
                      c.tail);
        });
        EXPECT_TRUE(waited) << "the step did not wait for the other connection";
    }
}

// A column that is already there keeps its place and the missing ones follow it: ext_id comes
// first here, though a new file has it after first_paid_at and ext_source. Column order can thus
// differ between files, so columns have to be addressed by name.
TEST(OpenQuorvaneDb, PartialSkeletonGetsOnlyTheMissingColumns) {
    TempHome home;
    {
        auto db = open_db(home.db_path());
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(apply_migrations(*db).ok());
        ASSERT_TRUE(db->exec("ALTER TABLE customer ADD COLUMN ext_id TEXT;"
                             "ALTER TABLE incident ADD COLUMN conversation_id TEXT;"
                             "INSERT INTO incident (source, happened_at) VALUES ('t', '2026-01-01 10:00:00');")
                        .ok());
    }
    Db db = open_fresh(home);
    auto cols = columns_of(db, "customer");
    EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
              (std::vector<std::string>{"ext_id", "first_paid_at", "ext_source"}));
    // The incident row was inserted before `engine` and `title` existed. A column added by ALTER
    // TABLE gives older rows its default, so `engine` reads B, and `title`, which has none, reads
    // NULL.
    EXPECT_EQ(one_text(db, "SELECT engine || '|' || COALESCE(title, 'null') FROM incident"), "B|null");
}

TEST(StartupTexts, CreateSixteenTablesAndRepeatCleanly) {
    TempHome home;
    auto db = open_db(home.db_path());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(apply_migrations(*db).ok());
    // The second run meets every table and index of the first; it must succeed and leave the
    // counts below as they are.
    ASSERT_TRUE(apply_migrations(*db).ok());
    EXPECT_EQ(names_of(*db, "table").size(), 16u);
    EXPECT_EQ(names_of(*db, "index").size(), 2u);
}

TEST(StripAlterLines, DropsOnlyAlterStatements) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A line goes when its first words after leading blanks are ALTER TABLE, in any letter case. A
    // comment line or a string holding those words stays, and so do ALTER alone and ALTER TABL.
    // CRLF comes out as LF, and a last line that had no line break does not gain one.
    const Case cases[] = {
        {"ALTER TABLE a ADD COLUMN b TEXT;\nCREATE INDEX x ON a(b);", "CREATE INDEX x ON a(b);"},
        {"  \talter table a add column b;\nSELECT 1;", "SELECT 1;"},
        {"-- ALTER TABLE a ADD COLUMN b;\nSELECT 1;", "-- ALTER TABLE a ADD COLUMN b;\nSELECT 1;"},
        {"SELECT 1;\r\nALTER TABLE a ADD b;\r\nSELECT 2;\r\n", "SELECT 1;\nSELECT 2;\n"},
        {"\n\nALTER\nALTER TABL\nSELECT 1;", "\n\nALTER\nALTER TABL\nSELECT 1;"},
        {"AlTeR TaBlE x ADD y;", ""},
        {"SELECT 'ALTER TABLE';", "SELECT 'ALTER TABLE';"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(strip_alter_lines(c.in), c.out) << c.in;
}

TEST(ResolveDbPath, FollowsXdgConfigHome) {
    TempHome home;
    auto p = resolve_db_path();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(*p, home.db_path());
    // Working out the path must leave the disk alone; the folder is not made by asking where it
    // would be.
    EXPECT_FALSE(std::filesystem::exists(home.config_dir()));
    // With the variable gone the path falls back to .config under the home directory, which
    // TempHome has placed inside its own root.
    unsetenv("XDG_CONFIG_HOME");
    auto q = resolve_db_path();
    ASSERT_TRUE(q.ok());
    EXPECT_EQ(*q, (home.root() / "home" / ".config" / "com.orin.quorvane" / "quorvane.db").string());
}

namespace {

// The sqlite3 shell's .dump of a closed file, with every date-time written
// as "T": the seed rows carry the time of the open that wrote them.
std::string shell_dump(const std::filesystem::path& file) {
    std::string cmd = "sqlite3 '" + file.string() + "' .dump";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Adding the failure to the text makes a dump that broke off differ from a complete one,
    // instead of passing as a shorter database.
    if (pclose(p) != 0) out += "\n(sqlite3 failed)";
    // Date and time must both be there to match: 2026-01-02 10:11:12 becomes T, while a plain
    // 2026-01-02 stays and is still compared. Being static, the pattern is compiled once.
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    return std::regex_replace(out, stamp, "T");
}

// The dump's lines in sorted order. Every row carries its id, so the rows
// still compare exactly; what sorting drops is the order of the schema's
// entries, which a rebuilt index changes (it moves to the end) and which
// carries no meaning.
std::string sorted_lines(const std::string& dump) {
    // A CREATE statement that spans several lines is split and its lines are sorted separately, so
    // two dumps are equal when they hold the same lines equally often.
    std::vector<std::string> lines;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// An exit status of 0 means the shell was found and ran; its output is thrown away.
bool have_sqlite_shell() { return std::system("sqlite3 -version >/dev/null 2>&1") == 0; }

// Rows of every kind the writing steps look at, on a file the opener has
// brought up to date.
constexpr const char* kSomeRows =
    "INSERT INTO customer (source, name, email) VALUES ('t', '山田', 'y@example.jp'), ('t', '佐藤', NULL);"
    "INSERT INTO product (source, name) VALUES ('t', '講座');"
    "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl, product_id, memo, txn_id) VALUES "
    "('t', 1, '2026-01-02', 5000, 1, 'a', 'p1'), ('t', 1, '2026-01-02', 5000, 1, 'a', 'p2'),"
    "('t', 2, '2026-02-03', 800, NULL, NULL, NULL);"
    "INSERT INTO import_payment (source, txn_id, amount, raw, currency, amount_jpy, fx_rate) VALUES "
    "('stripe', 'ch_1', 1000, '{\"currency\":\"usd\"}', 'usd', NULL, NULL),"
    "('utage_kessai', 'utage_csv_1', 3000, NULL, 'jpy', 3000, 1.0);";

}  // namespace

// The opener asks before each step that writes; whatever the file looked
// like, it must end exactly where running every step regardless ends.
TEST(OpenQuorvaneDb, AskingFirstLeavesTheSameDatabaseAsRunningEveryStep) {
    // Skipping shows in the test report, whereas returning early would count as a pass without
    // anything having been compared.
    if (!have_sqlite_shell()) GTEST_SKIP() << "needs the sqlite3 shell (Debian package sqlite3)";
    struct Case {
        const char* name;
        bool old_shaped;   // only the start-up texts, columns of the time
        const char* sql;   // run on the file before the comparison
    };
    // Each case leaves the file in a state where some step has work, or, for the two current ones,
    // where none should. Altered and missing indexes, unfilled payments, the old thresholds and a
    // deleted settings row are there to catch a question that wrongly answers "nothing to do".
    const Case cases[] = {
        {"current", false, kSomeRows},
        {"empty current", false, ""},
        {"natural key without the payment id", false,
         "DROP INDEX ux_customer_month_natkey;"
         "CREATE UNIQUE INDEX ux_customer_month_natkey ON customer_month(customer_id, transacted_at, amount_incl, "
         "COALESCE(product_id, 0), COALESCE(memo, ''));"},
        {"natural key written with other spacing", false,
         "DROP INDEX ux_customer_month_natkey;"
         "CREATE UNIQUE INDEX ux_customer_month_natkey ON customer_month(customer_id, transacted_at, amount_incl, "
         "COALESCE(product_id, 0), COALESCE(memo, ''), COALESCE(txn_id, ''));"},
        {"natural key missing", false, "DROP INDEX ux_customer_month_natkey;"},
        {"rows the fills complete", false,
         "INSERT INTO import_payment (source, txn_id, amount, raw) VALUES ('csv', 'a', 1200, 'x'),"
         "('stripe', 'b', 1000, '{\"currency\":\"usd\"}'), ('utage_kessai', 'utage_event_7', 500, NULL),"
         "('utage_kessai', 'utage_funnel_daily_2026-01-01', 700, NULL);"
         "INSERT INTO import_payment (source, txn_id, amount, currency) VALUES ('manual', 'c', 900, 'jpy');"
         "UPDATE customer_settings SET threshold_amount = 60000, threshold_stay_low = 87, threshold_stay_hi = 205;"},
        {"settings row deleted", false, "DELETE FROM customer_settings;"},
        {"settings index dropped", false, "DROP INDEX ix_customer_email;"},
        {"old-shaped file with rows", true,
         "INSERT INTO customer (source, name, email) VALUES ('t', '山田', 'y@example.jp');"
         "INSERT INTO customer_month (source, customer_id, transacted_at, amount_incl) VALUES "
         "('t', 1, '2025-12-01', 3000), ('t', 1, '2025-12-02', 3000);"
         "INSERT INTO import_payment (source, txn_id, amount, raw) VALUES "
         "('stripe', 'ch_9', 2500, '{\"currency\":\"usd\"}'), ('utage_kessai', 'utage_event_1', 100, NULL),"
         "('csv', 'k1', 4000, NULL);"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempHome home;
        std::filesystem::path file = home.db_path();
        {
            auto db = open_db(file.string());
            ASSERT_TRUE(db.ok());
            if (c.old_shaped) {
                ASSERT_TRUE(apply_migrations(*db).ok());
            } else {
                // Brings the file up to date without asking first, so the starting point does not
                // depend on the questions under test.
                ASSERT_TRUE(run_schema_steps(*db, Writes::Always).ok());
            }
            ASSERT_TRUE(db->exec(c.sql).ok()) << db->last_error().message;
        }
        std::filesystem::path asked = home.root() / "asked.db", always = home.root() / "always.db";
        // The block above has closed its connection, and closing the last one moves the WAL's
        // content into the main file. Copied while still open, the single file could lack the
        // newest rows.
        std::filesystem::copy_file(file, asked);
        std::filesystem::copy_file(file, always);
        {
            // This copy goes through the normal opener, which asks before writing; the other copy
            // below gets every step regardless. Both start from the same bytes, so a difference at
            // the end comes from the asking.
            auto db = open_app_db(AppState{asked.string()});
            ASSERT_TRUE(db.ok()) << db.error();
        }
        {
            auto db = open_db(always.string());
            ASSERT_TRUE(db.ok());
            auto r = run_schema_steps(*db, Writes::Always);
            ASSERT_TRUE(r.ok()) << r.error();
        }
        std::string want = sorted_lines(shell_dump(always));
        // Two failed dumps could hold the same error text and compare as equal. Finding a known
        // index name proves that a real schema was read.
        EXPECT_NE(want.find("ux_customer_month_natkey"), std::string::npos);
        EXPECT_EQ(sorted_lines(shell_dump(asked)), want);
    }
}

namespace {

// The virtual-machine steps of every statement the schema steps run on the
// file, as SQLite counts them: a measure of the work that does not depend on
// the machine's load.
long long schema_step_work(const std::string& path) {
    auto db = open_db(path);
    EXPECT_TRUE(db.ok());
    long long steps = 0;
    // The profile event fires when a statement finishes and hands over the statement, whose step
    // counter is added up. The callback is a plain C function pointer, so the total travels
    // through the context argument. Tracing starts after open_db, which keeps the opener's own
    // statements out of the count.
    sqlite3_trace_v2(
        db->handle(), SQLITE_TRACE_PROFILE,
        [](unsigned, void* ctx, void* stmt, void*) {
            *static_cast<long long*>(ctx) +=
                sqlite3_stmt_status(static_cast<sqlite3_stmt*>(stmt), SQLITE_STMTSTATUS_VM_STEP, 0);
            return 0;
        },
        &steps);
    auto r = run_schema_steps(*db, Writes::WhenNeeded);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().display());
    // `steps` is declared after `db` and so is destroyed before it. Tracing must be off by then,
    // or a statement run while the database closes would write to a variable that is gone.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
    return steps;
}

}  // namespace

// Every command opens through the schema steps: on an up-to-date file their
// questions must not read the payments, or each call of a large business pays
// for every payment it holds.
TEST(OpenQuorvaneDb, UpToDateOpenCostsTheSameHoweverManyPayments) {
    TempHome empty, full;
    { Db db = open_fresh(empty); }
    {
        Db db = open_fresh(full);
        // The payments are stored complete, so the steps have nothing to fill. For i = 15 the row
        // is a stripe payment of 1015 in usd with no yen amount or rate; i = 16 gives a jpy
        // payment of 1016 with both. The ids start with pay_, which keeps them clear of the
        // prefixes that get a row's source rewritten.
        ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                            "INSERT INTO import_payment (source, txn_id, txn_date, amount, raw, currency, amount_jpy, "
                            "fx_rate) SELECT CASE i % 3 WHEN 0 THEN 'stripe' ELSE 'utage_kessai' END, 'pay_' || i, "
                            "'2026-01-01', 1000 + i, '{\"currency\":\"usd\"}', CASE i % 5 WHEN 0 THEN 'usd' ELSE "
                            "'jpy' END, CASE i % 5 WHEN 0 THEN NULL ELSE 1000 + i END, CASE i % 5 WHEN 0 THEN NULL ELSE "
                            "1.0 END FROM n;")
                        .ok())
            << db.last_error().message;
    }
    { Db db = open_fresh(full); }
    long long on_empty = schema_step_work(empty.db_path());
    long long on_full = schema_step_work(full.db_path());
    // A count of 0 would mean that the trace did not fire, and the comparison below would then
    // hold without having measured anything.
    EXPECT_GT(on_empty, 0);
    // 4,000 payments read once each would add at least 4,000 steps.
    EXPECT_LT(on_full, on_empty + 400) << "empty " << on_empty << ", full " << on_full;
}

// An up-to-date file is opened without the write lock: a long import on
// another connection does not hold up a command that only reads.
TEST(OpenQuorvaneDb, UpToDateFileOpensWhileAnotherConnectionWrites) {
    TempHome home;
    {
        Db db = open_fresh(home);
        ASSERT_TRUE(db.exec(kSomeRows).ok()) << db.last_error().message;
    }
    { Db db = open_fresh(home); }
    auto holder = open_db(home.db_path());
    ASSERT_TRUE(holder.ok());
    // The second product stays uncommitted, so the holder keeps the write lock while the file is
    // opened below. An open that needed that lock would have to wait for it.
    ASSERT_TRUE(holder->exec("BEGIN IMMEDIATE; INSERT INTO product (source, name) VALUES ('t', '書きかけ');").ok());
    Db db = open_fresh(home);
    EXPECT_EQ(one_text(db, "SELECT count(*) FROM customer_month"), "3");
    // In WAL mode a reader sees the last committed state: the one product from kSomeRows, without
    // the holder's row. After the commit a new query on the same connection counts 2.
    EXPECT_EQ(one_text(db, "SELECT count(*) FROM product"), "1");
    EXPECT_TRUE(holder->exec("COMMIT").ok());
    EXPECT_EQ(one_text(db, "SELECT count(*) FROM product"), "2");
}

TEST(IndexSqlForm, MatchesWhatSqliteKeeps) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The opening words come out in capitals with single spaces and without IF NOT EXISTS, and
    // everything from the index name on is kept as written. The final semicolon goes, but blanks
    // before it stay, as in ix_b. The name ifx checks that a leading "if" in a name is not taken
    // for the clause.
    const Case cases[] = {
        {"CREATE UNIQUE INDEX IF NOT EXISTS ux_a\n    ON t(a, COALESCE(b, ''));",
         "CREATE UNIQUE INDEX ux_a\n    ON t(a, COALESCE(b, ''))"},
        {"  create   index  if  not  exists ix_b ON t(b)  ;", "CREATE INDEX ix_b ON t(b)  "},
        {"CREATE INDEX ix_c ON t(c) WHERE c IS NOT NULL", "CREATE INDEX ix_c ON t(c) WHERE c IS NOT NULL"},
        {"CREATE UNIQUE INDEX ifx ON t(a)", "CREATE UNIQUE INDEX ifx ON t(a)"},
        {"CREATE TABLE t(a)", "CREATE TABLE t(a)"},
    };
    for (const Case& c : cases) EXPECT_EQ(index_sql_form(c.in), c.out) << c.in;

    // The form of each statement is the text SQLite stores for it.
    auto opened = Db::open(":memory:");
    ASSERT_TRUE(opened.ok());
    Db& db = *opened;
    ASSERT_TRUE(db.exec("CREATE TABLE t(a, b, c)").ok());
    // The CREATE TABLE case is left out because t already exists here. Both spellings are
    // searched, as one of the inputs is in lower case.
    for (const Case& c : cases) {
        if (std::string_view(c.in).find("INDEX") == std::string_view::npos &&
            std::string_view(c.in).find("index") == std::string_view::npos)
            continue;
        ASSERT_TRUE(db.exec(c.in).ok()) << c.in;
    }
    // Row order in sqlite_master follows creation, so the stored texts line up with the order of
    // the cases.
    auto st = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'index' ORDER BY rowid");
    std::vector<std::string> stored;
    while (*st->step()) stored.push_back(st->text(0));
    std::vector<std::string> want;
    for (const Case& c : cases)
        if (std::string(c.out).find("INDEX") != std::string::npos) want.push_back(c.out);
    // Ties the expected texts above to the SQLite library in use: if it kept a different form,
    // comparing index_sql_form's result with the stored text would find differences where there
    // are none.
    EXPECT_EQ(stored, want);
}
