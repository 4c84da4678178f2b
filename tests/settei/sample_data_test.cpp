/*
 * Drives the life of the sample data: installing a small hand-made sample, a byte array or the
 * shipped resource into an application database, asking for the status, and removing it again.
 * make_sample writes the sample file, the SampleData fixture supplies the database, the folders
 * and the leak check, and snapshot compares whole states where a refusal or failure must change
 * nothing. An install leaves a marker and lists of the sample's row ids in app_meta, and removal
 * works from them, which is why several tests end by expecting app_meta to be empty. A second
 * install or a second removal in a row is refused.
 */
#include "settei/sample_data.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/registry.h"
#include "base/db.h"
#include "settei/setup.h"
#include "support/damaged_db.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/within.h"

using namespace quorvane;
using namespace quorvane::settei;
using quorvane::testing::ScopedEnv;
using quorvane::testing::ShopDb;

namespace fs = std::filesystem;

namespace {

// A host whose resource folder the test chooses.
class FakeApp : public AppHandle {
public:
    explicit FakeApp(std::optional<fs::path> dir) : dir_(std::move(dir)) {}
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    void emit(const std::string&, const nlohmann::json&) override {}
    std::string identifier() const override { return "com.orin.quorvane"; }
    std::optional<fs::path> resource_dir() const override { return dir_; }
    void restart() override {}

private:
    std::optional<fs::path> dir_;
};

// The nine tables with a few rows each; `extra` is run after them.
constexpr const char* kSmallSample = R"SQL(
CREATE TABLE customer (id INTEGER PRIMARY KEY, source TEXT, name TEXT, email TEXT, "odd""column" TEXT);
INSERT INTO customer VALUES (1, 'sample', '青木 花子', 'aoki@example.com', 'x'), (2, 'sample', '石井 健', NULL, 'y');
CREATE TABLE product (id INTEGER PRIMARY KEY, source TEXT, name TEXT, price INTEGER);
INSERT INTO product VALUES (1, 'sample', '入門講座', 30000);
CREATE TABLE customer_month (id INTEGER PRIMARY KEY, source TEXT, customer_id INTEGER, transacted_at TEXT,
                             amount_incl INTEGER, product_id INTEGER);
INSERT INTO customer_month VALUES (1, 'sample', 1, '2026-01-10', 30000, 1), (2, 'sample', 1, '2026-03-10', 30000, 1),
                                  (3, 'sample', 2, '2026-02-01', 30000, NULL);
CREATE TABLE import_accounting (id INTEGER PRIMARY KEY, source TEXT, row_type TEXT, raw TEXT);
INSERT INTO import_accounting VALUES (1, 'moneyforward', 'trial_balance_pl', '{"rows":[]}');
CREATE TABLE strac (id INTEGER PRIMARY KEY, source TEXT, month TEXT, account TEXT, bumon TEXT, amount INTEGER);
INSERT INTO strac VALUES (1, 'moneyforward', '2026-01', '売上高合計', 'sales', 90000),
                         (2, 'moneyforward', '2026-01', '地代家賃', 'fixed', -50000);
CREATE TABLE expense_mapping (id INTEGER PRIMARY KEY, account_name TEXT, kind TEXT);
INSERT INTO expense_mapping VALUES (1, '地代家賃', 'fixed');
CREATE TABLE atmark (id INTEGER PRIMARY KEY, source TEXT, month TEXT, gross_profit INTEGER, headcount REAL);
INSERT INTO atmark VALUES (1, 'sample', '2026-01', 800000, 2.0);
CREATE TABLE axis (id INTEGER PRIMARY KEY, source TEXT, genre TEXT, axis_type TEXT, decided_at TEXT, content TEXT);
INSERT INTO axis VALUES (1, 'sample', 'operation', 'setup', '2026-01-01', '{"done":true,"headcount":2}');
CREATE TABLE customer_settings (id INTEGER PRIMARY KEY, industry_template TEXT, threshold_amount INTEGER,
                                threshold_lapse INTEGER, threshold_stay_low INTEGER, threshold_stay_hi INTEGER,
                                fiscal_month INTEGER);
INSERT INTO customer_settings VALUES (1, 'service', 50000, 180, 60, 150, 3);
)SQL";

// The file must not hold a sample already, because the CREATE TABLE statements would fail, and its
// folder must exist. `extra` runs on the finished small sample, so a test can add rows, drop a
// table or spoil a value and leave the rest valid. The ASSERT macros return from this helper
// alone; the calling test goes on after a failure.
void make_sample(const fs::path& file, const std::string& extra = "") {
    auto db = Db::open(file.string());
    ASSERT_TRUE(db.ok());
    ASSERT_TRUE(db->exec(kSmallSample).ok());
    if (extra.empty()) return;
    ASSERT_TRUE(db->exec(extra).ok()) << extra;
}

// Every row of the nine tables and the marker, to compare two states.
std::string snapshot(Db& db) {
    std::string out;
    std::vector<std::string> tables(kSampleTables.begin(), kSampleTables.end());
    tables.push_back("app_meta");
    for (const auto& t : tables) {
        out += "## " + t + "\n";
        auto st = db.prepare("SELECT * FROM " + t + " ORDER BY 1");
        // A table that cannot be read leaves just its heading, so a database without app_meta, or
        // with axis dropped on purpose, can still be compared with itself.
        if (!st) continue;
        while (*st->step()) {
            for (int i = 0; i < st->column_count(); ++i) out += st->opt_text(i).value_or("NULL") + "|";
            out += "\n";
        }
    }
    return out;
}

std::vector<uint8_t> bytes_of(const fs::path& p) {
    std::string s = quorvane::testing::read_file(p);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The counts follow kSmallSample: two customers, three purchases, two strac rows and one row in
// each of the other six tables. They hold only when nothing of the owner's stands in the way,
// since a sample row that gives way to the owner's is not counted.
constexpr const char* kAllCopied =
    R"({"copied":{"atmark":1,"axis":1,"customer":2,"customer_month":3,"customer_settings":1,"expense_mapping":1,)"
    R"("import_accounting":1,"product":1,"strac":2},"ok":true})";

// A test's own database and temporary folder; the folder must be empty
// again when the test ends.
class SampleData : public ::testing::Test {
protected:
    // TMPDIR points into the test's own home, so a scratch copy made by an install lands in a
    // folder that the destructor can inspect. The sample goes to a different folder, because a
    // sample.db inside tmp_ would itself count as something left behind. Only the sample's folder
    // is created here; the file is written by the tests that want one.
    SampleData() {
        tmp_ = shop_.home().root() / "tmp";
        fs::create_directories(tmp_);
        env_.set("TMPDIR", tmp_.string());
        sample_ = shop_.home().root() / "files" / "sample.db";
        fs::create_directories(sample_.parent_path());
    }
    ~SampleData() override {
        // This body runs before the members are destroyed, so the home and its folders are still
        // there to look into. A test that puts files into tmp_ itself has to delete them before it
        // ends.
        EXPECT_TRUE(fs::is_empty(tmp_)) << "a temporary file was left behind";
    }

    std::string status() {
        auto s = sample_data_status(shop_.state());
        EXPECT_TRUE(s.ok()) << s.error();
        return s.ok() ? s->dump() : "";
    }

    ShopDb shop_;
    ScopedEnv env_;
    fs::path tmp_, sample_;
};

}  // namespace

TEST_F(SampleData, StatusBeforeAndAfterInstallAndRemoval) {
    EXPECT_EQ(status(), R"({"has_data":false,"installed":false,"installed_at":null,"rows":0})");
    make_sample(sample_);
    auto r = sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), kAllCopied);
    // The row count adds up four tables: 2 customers, 3 purchases, 1 accounting import and 2 strac
    // rows make 8. The product, mapping, atmark, axis and settings rows are left out of it.
    EXPECT_EQ(status(), R"({"has_data":true,"installed":true,"installed_at":"2026-09-10 10:11:12","rows":8})");

    // Rows keep their ids; the settings row is replaced by the sample's.
    EXPECT_EQ(shop_.one_text("SELECT name FROM customer WHERE id = 2"), "石井 健");
    EXPECT_EQ(shop_.one_text("SELECT industry_template || threshold_amount FROM customer_settings"), "service50000");

    auto again = sample_install_into(shop_.db(), sample_, "2026-09-11 00:00:00");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "サンプルデータはもう入っています");

    auto removed = sample_data_remove(shop_.state());
    ASSERT_TRUE(removed.ok()) << removed.error();
    EXPECT_EQ(removed->dump(), R"({"ok":true})");
    EXPECT_EQ(status(), R"({"has_data":false,"installed":false,"installed_at":null,"rows":0})");
    // customer_settings is the one table that is not emptied: its single row stays, with the
    // default values back in it.
    for (const char* t : kSampleTables) {
        std::string n = shop_.one_text(std::string("SELECT COUNT(*) FROM ") + t);
        EXPECT_EQ(n, std::string(t) == "customer_settings" ? "1" : "0") << t;
    }
    EXPECT_EQ(shop_.one_text("SELECT industry_template || ',' || threshold_amount || ',' || threshold_lapse || ',' || "
                             "threshold_stay_low || ',' || threshold_stay_hi || ',' || fiscal_month "
                             "FROM customer_settings WHERE id = 1"),
              "default_devadi,70000,240,90,210,12");

    auto twice = sample_data_remove(shop_.state());
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error(), "サンプルデータは入っていません");
}

// A connection's busy wait that says when it first met the write lock taken,
// then goes on waiting as the busy timeout would.
struct LockWait {
    std::promise<void> met;
    // A promise can be set once and a second set_value throws, while SQLite calls the handler
    // again for each new try.
    bool told = false;
    static int on_busy(void* self, int tries) {
        auto* w = static_cast<LockWait*>(self);
        if (!w->told) {
            w->told = true;
            w->met.set_value();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A non-zero answer makes SQLite try the lock again, and zero makes it give up with a busy
        // error. With a millisecond's sleep per try, 30,000 tries come to at least half a minute,
        // far more than the other connection needs to commit.
        return tries < 30'000;
    }
};

// An install or a removal that found the way clear, then waited for another
// connection's write: what that write did is asked again under the lock. A
// second install is told the sample is in (the first one's rows are not
// taken for the owner's); a second removal finds nothing to remove (it
// never empties the owner's tables for want of the sample's ids).
TEST_F(SampleData, AnInstallOrRemovalThatWaitedForTheLockAsksAgain) {
    make_sample(sample_);
    struct Case {
        const char* name;
        bool installed_first;  // the sample is in before the call
        const char* other;     // what the other connection writes under its lock
        bool remove;           // the call removes (else it installs)
        const char* error;
    };
    // In the first case the other connection writes just the marker and no rows, so a call that
    // trusted its first look would copy the sample. In the third it deletes the marker and the id
    // lists, as a finished removal would, but leaves the sample's rows; what matters there is the
    // refusal and the owner's product.
    const Case cases[] = {
        {"two installs", false,
         "INSERT INTO app_meta (key, value) VALUES ('sample_installed', '2026-09-10 10:00:00')", false,
         "サンプルデータはもう入っています"},
        {"an import beside the install", false,
         "INSERT INTO customer (source, name, email) VALUES ('csv', '自社 太郎', 'own@example.com')", false,
         "すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）"},
        {"two removals", true,
         "DELETE FROM app_meta WHERE key = 'sample_installed' OR key GLOB 'sample_*_ids'", true,
         "サンプルデータは入っていません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShopDb shop;
        if (c.installed_first) {
            ASSERT_TRUE(sample_install_into(shop.db(), sample_, "2026-09-09 09:09:09").ok());
        }
        // The owner's own product, which a removal must leave.
        shop.exec("INSERT INTO product (source, name, price) VALUES ('manual', '自社の講座', 1000)");
        auto other = Db::open(shop.home().db_path());
        ASSERT_TRUE(other.ok());
        // BEGIN IMMEDIATE takes the write lock at once, before the call starts, and the
        // uncommitted change is invisible to the call's first look.
        ASSERT_TRUE(other->exec("BEGIN IMMEDIATE").ok());
        ASSERT_TRUE(other->exec(c.other).ok());

        LockWait wait;
        auto met = wait.met.get_future();
        // SQLite keeps one busy handler for a connection, so this replaces whatever wait it had.
        // `wait` is handed over as a bare pointer and must live until the call is over and the
        // handler is replaced.
        sqlite3_busy_handler(shop.db().handle(), &LockWait::on_busy, &wait);
        auto call = std::async(std::launch::async, [&] {
            return c.remove ? sample_remove_from(shop.db()) : sample_install_into(shop.db(), sample_, "2026-09-10 10:11:12");
        });
        // Waiting for the first busy call makes the order certain: the call has started and met
        // the lock before the other connection commits. Committing earlier could let the call see
        // the change at its first look, and the second look would go untested.
        met.wait();
        ASSERT_TRUE(other->exec("COMMIT").ok());
        auto r = call.get();
        // Setting a timeout removes the custom handler, so the connection no longer points at the
        // local `wait`.
        sqlite3_busy_timeout(shop.db().handle(), 5000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM product WHERE name = '自社の講座'"), "1");
        if (!c.remove) {
            EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM customer_month"), "0");
        }
    }
}

TEST_F(SampleData, OwnDataRefusesTheSampleButProductsAndSettingsDoNot) {
    make_sample(sample_);
    shop_.exec("INSERT INTO product (source, name) VALUES ('manual', '自前の商品')");
    shop_.exec("UPDATE customer_settings SET threshold_amount = 1 WHERE id = 1");
    {
        // Only products and settings: the sample goes in.
        auto r = sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12");
        ASSERT_TRUE(r.ok()) << r.error();
        // The sample has to leave again here: with its marker in place the installs below would be
        // refused for being a second install, not for the owner's rows.
        ASSERT_TRUE(sample_remove_from(shop_.db()).ok());
    }
    for (const char* own : {"INSERT INTO customer (source, name) VALUES ('csv', '自社の客')",
                            "INSERT INTO import_accounting (source, row_type) VALUES ('moneyforward', 'x')",
                            "INSERT INTO strac (source, month, account, bumon, amount) VALUES ('m', '2026-01', 'a', 'sales', 1)"}) {
        shop_.exec(own);
        std::string before = snapshot(shop_.db());
        auto r = sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12");
        ASSERT_FALSE(r.ok()) << own;
        EXPECT_EQ(r.error(), "すでにデータが入っているので、サンプルは入れません（自社のデータの上には重ねません）");
        EXPECT_EQ(snapshot(shop_.db()), before);
    }
}

TEST_F(SampleData, AFailurePartWayLeavesTheDatabaseAsBefore) {
    struct Case {
        const char* name;
        std::string sample_sql;  // run on the sample after the small sample
        std::string app_sql;     // run on the application database
        std::string text;
    };
    // Each case spoils one thing, and the text starts with the table on which the copy stopped. A
    // table missing from the sample reads like one with no shared column, while a table missing
    // from the application has a text of its own. In the first case purchase 4 names customer 99,
    // and the sample has only customers 1 and 2, so the foreign key check fails.
    const std::vector<Case> cases = {
        {"purchase of an unknown customer", "INSERT INTO customer_month VALUES (4, 'sample', 99, '2026-04-01', 1, NULL)", "",
         "customer_month: FOREIGN KEY constraint failed"},
        {"table without a shared column", "DROP TABLE atmark; CREATE TABLE atmark (monat TEXT); INSERT INTO atmark VALUES ('x')",
         "", "atmark: 共通の列がありません"},
        {"sample lacks a table", "DROP TABLE customer_settings", "", "customer_settings: 共通の列がありません"},
        {"application lacks a table", "", "DROP TABLE axis", "axis: 表が見つかりません（migration 未適用）"},
        {"a value breaks a constraint", "UPDATE product SET name = NULL", "", "product: NOT NULL constraint failed: product.name"},
        {"the settings row breaks a constraint", "UPDATE customer_settings SET industry_template = NULL", "",
         "customer_settings: NOT NULL constraint failed: customer_settings.industry_template"},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        fs::path file = shop.home().root() / "s.db";
        make_sample(file, c.sample_sql);
        if (!c.app_sql.empty()) shop.exec(c.app_sql);
        shop.exec("INSERT INTO product (source, name) VALUES ('manual', '自前の商品')");
        std::string before = snapshot(shop.db());
        auto r = sample_install_into(shop.db(), file, "2026-09-10 10:11:12");
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
        EXPECT_EQ(snapshot(shop.db()), before) << c.name;
        // The sample is detached again, and the next install can attach.
        EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM pragma_database_list WHERE name = 's'"), "0") << c.name;
    }
}

TEST_F(SampleData, SampleFileIsOnlyRead) {
    make_sample(sample_);
    std::string before = quorvane::testing::read_file(sample_);
    ASSERT_TRUE(sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12").ok());
    EXPECT_EQ(quorvane::testing::read_file(sample_), before);
    for (const char* tail : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(sample_.string() + tail)) << tail;
}

TEST_F(SampleData, RemovalLeavesOtherTablesAndUnlinksRowsThatPointAtSampleCustomers) {
    make_sample(sample_);
    ASSERT_TRUE(sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12").ok());
    shop_.exec("INSERT INTO import_payment (source, txn_id, amount) VALUES ('stripe', 'ch_1', 5000)");
    shop_.exec("INSERT INTO customer_label_map (label_key, label_name) VALUES ('vip', '上得意')");
    shop_.exec("INSERT INTO customer_reader_label (customer_id, label_key) VALUES (1, 'vip')");
    shop_.exec("INSERT INTO incident (source, customer_id, happened_at) VALUES ('sanbo', 2, '2026-09-10')");
    shop_.exec("INSERT INTO decision (source, decided_at, what) VALUES ('sanbo', '2026-09-10', '値上げする')");

    auto r = sample_data_remove(shop_.state());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM import_payment"), "1");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer_label_map"), "1");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM decision"), "1");
    // The two links end differently: the reader label goes with its customer, while the incident
    // row stays and loses the link, which COALESCE shows as none.
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer_reader_label"), "0");
    EXPECT_EQ(shop_.one_text("SELECT COALESCE(customer_id, 'none') FROM incident"), "none");
}

// The owner's setup profile and stance rows, and the state of `axis` seen
// through the latest row of each type.
constexpr const char* kOwnAxis =
    "INSERT INTO axis (id, source, genre, axis_type, decided_at, content) VALUES "
    "(1, 'quorvane_setup', 'operation', 'setup', '2026-12-01', '{\"done\":true,\"headcount\":2}'), "
    "(2, 'quorvane_settings', 'operation', 'talvo', '2026-12-01', 'C')";
constexpr const char* kAxisRows = "SELECT group_concat(id || ':' || axis_type || ':' || content, ' / ') FROM "
                                  "(SELECT * FROM axis ORDER BY id)";

TEST_F(SampleData, TheOwnersAxisRowsOutlastTheSample) {
    // The sample decides the setup (its row 1, like the owner's), the stance
    // and a move the owner has not decided.
    make_sample(sample_, "INSERT INTO axis VALUES (2, 'sample', 'operation', 'talvo', '2027-01-01', 'F'), "
                         "(3, 'sample', 'operation', 'rhombix', '2027-01-01', 'auto')");
    // The owner's rows hold ids 1 and 2, and their types are setup and talvo. Two of the sample's
    // three rows are of those types and stay out, so one is copied: rhombix, under its own id 3.
    // The sample's talvo row is dated 2027-01-01, after the owner's 2026-12-01, so if it went in,
    // a reader that takes the latest row of a type would see F instead of C.
    shop_.exec(kOwnAxis);
    const std::string own = shop_.one_text(kAxisRows);

    auto r = sample_install_into(shop_.db(), sample_, "2026-12-16 10:00:00");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->at("copied").at("axis"), 1);
    EXPECT_EQ(shop_.one_text(kAxisRows), own + " / 3:rhombix:auto");
    auto setup = setup_get(shop_.state());
    ASSERT_TRUE(setup.ok()) << setup.error();
    EXPECT_EQ(setup->headcount, 2.0);

    // A row the owner adds while the sample is in is the owner's too.
    shop_.exec("INSERT INTO axis (source, axis_type, decided_at, content) VALUES ('quorvane_settings', 'move', "
               "'2026-12-17', 'tate')");
    // The new row got id 4 while the sample held id 3. Removal takes the remembered id 3 and
    // leaves 1, 2 and 4, so the owner's later choice survives although it was not there at the
    // install.
    ASSERT_TRUE(sample_data_remove(shop_.state()).ok());
    EXPECT_EQ(shop_.one_text(kAxisRows), own + " / 4:move:tate");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM app_meta"), "0");

    // Into an empty `axis` every sample row goes, and all leave again.
    shop_.exec("DELETE FROM axis");
    ASSERT_TRUE(sample_install_into(shop_.db(), sample_, "2026-12-16 11:00:00").ok());
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM axis"), "3");
    ASSERT_TRUE(sample_remove_from(shop_.db()).ok());
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM axis"), "0");
}

TEST_F(SampleData, ASampleInstalledWithoutItsAxisIdsLeavesWithTheWholeAxis) {
    // An install made before the sample's own rows were remembered.
    shop_.exec(kOwnAxis);
    shop_.exec("CREATE TABLE IF NOT EXISTS app_meta (key TEXT PRIMARY KEY, value TEXT)");
    // Just the marker is written, without a list of ids. Removal then cannot tell the owner's two
    // rows in axis from the sample's, and it clears the whole table, the owner's setup and stance
    // included. The marker alone is enough for the removal to go ahead.
    shop_.exec("INSERT INTO app_meta VALUES ('sample_installed', '2026-01-01 00:00:00')");
    shop_.exec("INSERT INTO product (source, name) VALUES ('sample', '入門講座')");
    ASSERT_TRUE(sample_data_remove(shop_.state()).ok());
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM axis"), "0");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM product"), "0");
}

TEST_F(SampleData, AFailedRemovalChangesNothing) {
    make_sample(sample_);
    ASSERT_TRUE(sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12").ok());
    // RAISE(ABORT) undoes just the statement that failed; the deletes done before it stay in the
    // open transaction. The state can match the earlier snapshot only if the removal rolls the
    // whole transaction back, with the marker and the id lists.
    shop_.exec("CREATE TRIGGER keep_strac BEFORE DELETE ON strac BEGIN SELECT RAISE(ABORT, '消せない行'); END");
    std::string before = snapshot(shop_.db());
    auto r = sample_data_remove(shop_.state());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "strac: 消せない行");
    // Settings, axis, atmark and mapping were emptied before strac: all back.
    EXPECT_EQ(snapshot(shop_.db()), before);

    shop_.exec("DROP TRIGGER keep_strac");
    ASSERT_TRUE(sample_data_remove(shop_.state()).ok());
}

TEST_F(SampleData, BytesMustBeAnSqliteFile) {
    make_sample(sample_);
    std::vector<uint8_t> header = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0};
    std::vector<uint8_t> short_file = header;
    // A database header is 100 bytes long, so 99 bytes with the right start are one too few, and
    // 100 bytes of x have the length without the start. Each condition thus fails by itself, and
    // empty input gets the same text.
    short_file.resize(99, 0);
    std::vector<uint8_t> not_sqlite(100, 'x');
    std::vector<uint8_t> empty;
    for (const auto* b : {&short_file, &not_sqlite, &empty}) {
        auto r = sample_data_install_bytes(shop_.state(), *b);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "サンプルのファイルではありません（SQLite の形になっていません）");
    }
    // The header alone, then nothing an SQLite reader can use.
    std::vector<uint8_t> broken = header;
    // This one passes the check of the form and fails later, when SQLite reads it. Its text is not
    // compared here; what counts is that the database keeps its state.
    broken.resize(4096, 0xff);
    std::string before = snapshot(shop_.db());
    auto r = sample_data_install_bytes(shop_.state(), broken);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(snapshot(shop_.db()), before);

    auto ok = sample_data_install_bytes(shop_.state(), bytes_of(sample_));
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->dump(), kAllCopied);
}

TEST_F(SampleData, ShippedResourceIsFoundCopiedAndInstalled) {
    FakeApp none(std::nullopt);
    auto r = sample_data_install(none, shop_.state());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "サンプルの置き場所が分かりません: リソースのフォルダがありません");

    fs::path empty_dir = shop_.home().root() / "nothing";
    fs::create_directories(empty_dir);
    FakeApp missing(empty_dir);
    r = sample_data_install(missing, shop_.state());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "サンプルのファイルが見つかりません: " + (empty_dir / "sample.db").string());

    // A folder where the file should be cannot be copied.
    fs::path odd_dir = shop_.home().root() / "odd";
    fs::create_directories(odd_dir / "sample.db");
    FakeApp odd(odd_dir);
    r = sample_data_install(odd, shop_.state());
    ASSERT_FALSE(r.ok());
    std::string head = "サンプルを一時フォルダに写せません（" + (odd_dir / "sample.db").string() + " → " + tmp_.string() +
                       "/quorvane_sample_";
    // The scratch copy's name differs from run to run, so the text is compared up to its fixed
    // beginning, and the reason is looked up separately after the variable part. The path under
    // tmp_ also shows that the copy goes where TMPDIR points.
    EXPECT_EQ(r.error().display().substr(0, head.size()), head) << r.error();
    EXPECT_NE(r.error().display().find(".db）: Is a directory"), std::string::npos) << r.error();

    FakeApp shipped(sample_.parent_path());
    make_sample(sample_);
    r = sample_data_install(shipped, shop_.state());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->dump(), kAllCopied);
}

TEST_F(SampleData, TheBuildsOwnSampleFitsTheSchema) {
    // The unique keys the CSV intake adds once it has opened the database.
    shop_.exec(schema_text("add_csv_import_unique_indexes"));
    FakeApp app{fs::path(QUORVANE_TEST_RESOURCE_DIR)};
    auto r = sample_data_install(app, shop_.state());
    ASSERT_TRUE(r.ok()) << r.error();
    for (const char* t : kSampleTables) EXPECT_GT((*r)["copied"][t].get<int64_t>(), 0) << t;

    auto s = sample_data_status(shop_.state());
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE((*s)["installed"].get<bool>());
    // A time such as 2026-09-10 10:11:12 has 10 characters for the date, a space and 8 for the
    // clock, 19 in all.
    EXPECT_EQ((*s)["installed_at"].get<std::string>().size(), 19u);
    int64_t counted = 0;
    for (const char* t : {"customer", "customer_month", "import_accounting", "strac"})
        counted += (*r)["copied"][t].get<int64_t>();
    EXPECT_EQ((*s)["rows"].get<int64_t>(), counted);

    auto setup = setup_get(shop_.state());
    ASSERT_TRUE(setup.ok());
    EXPECT_TRUE(setup->done);

    auto again = sample_data_install(app, shop_.state());
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "サンプルデータはもう入っています");
    ASSERT_TRUE(sample_data_remove(shop_.state()).ok());
}

// The sample's commands answer the opener's text as they did, and the
// damaged file they met rides on the error up to the answer.
TEST(SampleDataDamagedFile, EachCommandCarriesTheFileItMet) {
    quorvane::testing::TempHome home;
    const std::string path = quorvane::testing::write_damaged_db(home);
    const AppState state{path};
    const fs::path sample = home.root() / "files" / "sample.db";
    fs::create_directories(sample.parent_path());
    make_sample(sample);
    FakeApp app(sample.parent_path());

    // The four calls run while the array is being built, in the order written, since a braced list
    // fixes the order of evaluation. They share one damaged file, and the helper then checks the
    // finished results.
    const std::pair<const char*, Result<nlohmann::json, AppError>> cases[] = {
        {"sample_data_status", sample_data_status(state)},
        {"sample_data_install", sample_data_install(app, state)},
        {"sample_data_install_bytes", sample_data_install_bytes(state, bytes_of(sample))},
        {"sample_data_remove", sample_data_remove(state)},
    };
    quorvane::testing::expect_each_tells_the_damaged_file(cases, path);
}

// A sample whose pages past its header are broken: the damage is the
// sample's, so the answer names no damaged database of the owner's and the
// window tells the owner nothing about moving a sound database aside.
TEST_F(SampleData, ABrokenSampleIsNotTakenForTheOwnersDamagedDatabase) {
    make_sample(sample_);
    std::vector<uint8_t> bytes = bytes_of(sample_);
    // Guards the step below: with more than 8,192 bytes there is a full stretch past the first
    // 4,096 to overwrite. Those first bytes stay, so the file still passes the check of its form
    // and the damage is met when SQLite reads on.
    ASSERT_GT(bytes.size(), 4096u * 2);
    std::fill(bytes.begin() + 4096, bytes.end(), uint8_t{0x7a});
    const AppState state = shop_.state();

    auto direct = sample_data_install_bytes(state, bytes);
    ASSERT_FALSE(direct.ok());
    EXPECT_NE(direct.error().display().find("database disk image is malformed"), std::string::npos) << direct.error();
    // It names the sample and says the owner's data is as it was, never the
    // owner's sentence about moving their database aside.
    EXPECT_NE(direct.error().display().find(
                  "サンプルのファイル（画面から送られたサンプル）が壊れているか、データベースではありません。"
                  "あなたのデータには何も書き込んでいません。（"),
              std::string::npos)
        << direct.error();
    EXPECT_EQ(direct.error().display().find("別の場所に移す"), std::string::npos) << direct.error();
    // The error does carry the path of a damaged file, but of another file than the owner's
    // database. By the time it becomes the answer to the window, further down, nothing of that may
    // be left, so damaged_db is null there.
    EXPECT_FALSE(direct.error().damaged_file.empty());
    EXPECT_FALSE(fs::equivalent(direct.error().damaged_file, state.db_path)) << direct.error().damaged_file;

    FakeApp app(std::nullopt);
    Answer answer;
    // The same bytes go through the command dispatcher, as a call from the window does. `answer`
    // is read right after dispatch returns, so the callback has to run during the call.
    ASSERT_TRUE(dispatch("sample_data_install_bytes", {{"bytes", bytes}}, &state, &app,
                         [&](const Answer& a) { answer = a; }));
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.damaged_db.is_null()) << answer.damaged_db.dump();
    EXPECT_EQ(status(), R"({"has_data":false,"installed":false,"installed_at":null,"rows":0})");

    // The shipped sample broken the same way is named by its place.
    quorvane::testing::write_file(sample_, std::string(bytes.begin(), bytes.end()));
    FakeApp shipped(sample_.parent_path());
    auto installed = sample_data_install(shipped, state);
    ASSERT_FALSE(installed.ok());
    EXPECT_NE(installed.error().display().find("サンプルのファイル（" + sample_.string() +
                                               "）が壊れているか、データベースではありません。"
                                               "あなたのデータには何も書き込んでいません。（"),
              std::string::npos)
        << installed.error();
    EXPECT_EQ(installed.error().display().find("別の場所に移す"), std::string::npos) << installed.error();
    EXPECT_EQ(status(), R"({"has_data":false,"installed":false,"installed_at":null,"rows":0})");
}

TEST_F(SampleData, CommandRows) {
    AppState state = shop_.state();
    FakeApp app(std::nullopt);
    // Calls a command by name and returns the ok flag with the answer as JSON text. An error is a
    // JSON string, so its expected text carries quotation marks inside the C++ literal.
    auto call = [&](const char* name, nlohmann::json args) {
        std::pair<bool, std::string> out;
        EXPECT_TRUE(dispatch(name, std::move(args), &state, &app, [&](const Answer& a) { out = {a.ok, a.value.dump()}; }));
        return out;
    };
    auto bytes = call("sample_data_install_bytes", {{"bytes", std::vector<int>(99, 0)}});
    EXPECT_EQ(bytes, std::make_pair(false, std::string("\"サンプルのファイルではありません（SQLite の形になっていません）\"")));
    auto status = call("sample_data_status", nlohmann::json::object());
    EXPECT_EQ(status, std::make_pair(true, std::string(R"({"has_data":false,"installed":false,"installed_at":null,"rows":0})")));
    auto remove = call("sample_data_remove", nlohmann::json::object());
    EXPECT_EQ(remove, std::make_pair(false, std::string("\"サンプルデータは入っていません\"")));
    auto install = call("sample_data_install", nlohmann::json::object());
    EXPECT_FALSE(install.first);
}

// The settings row as the thresholds screen reads it.
constexpr const char* kThresholds =
    "SELECT industry_template || ',' || threshold_amount || ',' || threshold_lapse || ',' || threshold_stay_low || "
    "',' || threshold_stay_hi || ',' || fiscal_month FROM customer_settings WHERE id = 1";

TEST_F(SampleData, TheOwnersThresholdsOutlastTheSample) {
    make_sample(sample_);
    struct Case {
        const char* name;
        const char* before;   // run before the install
        const char* during;   // run while the sample is in
        const char* with_sample;
        const char* after;
    };
    const char* own = "UPDATE customer_settings SET industry_template = 'kyoiku', threshold_amount = 100000, "
                      "threshold_lapse = 365, threshold_stay_low = 180, threshold_stay_hi = 365, fiscal_month = 3 "
                      "WHERE id = 1";
    // The owner's whole row, its fiscal month other than the sample's.
    const char* own_while_in = "UPDATE customer_settings SET industry_template = 'kyoiku', threshold_amount = 100000, "
                               "threshold_lapse = 365, threshold_stay_low = 180, threshold_stay_hi = 365, "
                               "fiscal_month = 6 WHERE id = 1";
    // The thresholds card saves the four lines only.
    const char* lines = "UPDATE customer_settings SET threshold_amount = 1000, threshold_lapse = 10, "
                        "threshold_stay_low = 20, threshold_stay_hi = 30 WHERE id = 1";
    const char* some_lines = "UPDATE customer_settings SET threshold_lapse = 99 WHERE id = 1";
    // The sample goes over the row only if the owner has chosen nothing, and a decided_at alone
    // counts as a choice. On removal the four threshold lines stand or fall together: with the
    // lapse changed to 99, the sample's 50000, 60 and 150 stay beside it. Template and fiscal
    // month are judged apart from the lines and go back to default_devadi and 12 when they are
    // still the sample's; kyoiku and 6, set while the sample is in, stay.
    const std::vector<Case> cases = {
        {"thresholds chosen before", own, "", "kyoiku,100000,365,180,365,3", "kyoiku,100000,365,180,365,3"},
        {"a day of decision alone", "UPDATE customer_settings SET decided_at = '2026-11-01' WHERE id = 1", "",
         "default_devadi,70000,240,90,210,12", "default_devadi,70000,240,90,210,12"},
        {"nothing chosen", "", "", "service,50000,180,60,150,3", "default_devadi,70000,240,90,210,12"},
        {"chosen while the sample is in", "", own_while_in, "kyoiku,100000,365,180,365,6",
         "kyoiku,100000,365,180,365,6"},
        {"lines saved while the sample is in", "", lines, "service,1000,10,20,30,3", "default_devadi,1000,10,20,30,12"},
        {"some lines as the sample had them", "", some_lines, "service,50000,99,60,150,3",
         "default_devadi,50000,99,60,150,12"},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        shop.exec(c.before);
        auto r = sample_install_into(shop.db(), sample_, "2026-12-16 10:00:00");
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
        shop.exec(c.during);
        EXPECT_EQ(shop.one_text(kThresholds), c.with_sample) << c.name;
        ASSERT_TRUE(sample_remove_from(shop.db()).ok()) << c.name;
        EXPECT_EQ(shop.one_text(kThresholds), c.after) << c.name;
        EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM customer_settings"), "1") << c.name;
        EXPECT_EQ(shop.one_text("SELECT COUNT(*) FROM app_meta"), "0") << c.name;
    }
}

// Gives a text such as 1:自前の商品:5000 / 5:上級講座:80000, in id order, with a dash for a missing price.
// Without COALESCE a NULL price would turn that product's whole text into NULL, and group_concat
// would skip it.
constexpr const char* kProducts = "SELECT group_concat(id || ':' || name || ':' || COALESCE(price, '-'), ' / ') FROM "
                                  "(SELECT * FROM product ORDER BY id)";
constexpr const char* kPurchaseProducts =
    "SELECT group_concat(id || '→' || COALESCE(product_id, '-'), ' ') FROM (SELECT * FROM customer_month ORDER BY id)";

TEST_F(SampleData, TheOwnersProductsOutlastTheSample) {
    // The sample's 入門講座 wants the owner's id 1, its 上級講座 is a product
    // the owner already sells under id 5, and its 中級講座 has a free id.
    make_sample(sample_, "INSERT INTO product VALUES (2, 'sample', '上級講座', 90000), (7, 'sample', '中級講座', 60000); "
                         "INSERT INTO customer_month VALUES (4, 'sample', 2, '2026-04-01', 90000, 2), "
                         "(5, 'sample', 2, '2026-05-01', 60000, 7), (6, 'sample', 1, '2026-06-01', 1, 99)");
    shop_.exec("INSERT INTO product (id, source, name, price) VALUES (1, 'manual', '自前の商品', 5000), "
               "(5, 'manual', '上級講座', 80000)");
    const std::string own = shop_.one_text(kProducts);

    auto r = sample_install_into(shop_.db(), sample_, "2026-12-16 10:00:00");
    ASSERT_TRUE(r.ok()) << r.error();
    // Two of the three sample products are copied. 上級講座 is matched by name with the owner's
    // product 5 and stays out, so the owner's price of 80000 holds against the sample's 90000.
    // 中級講座 keeps the free id 7, and 入門講座, whose id 1 is taken, moves to 8.
    EXPECT_EQ(r->at("copied").at("product"), 2);
    EXPECT_EQ(shop_.one_text(kProducts), own + " / 7:中級講座:60000 / 8:入門講座:30000");
    // Each purchase names the product it named in the sample; one that named
    // no product of the sample names none.
    EXPECT_EQ(shop_.one_text(kPurchaseProducts), "1→8 2→8 3→- 4→5 5→7 6→-");

    // A product the owner adds while the sample is in is the owner's too.
    shop_.exec("INSERT INTO product (source, name, price) VALUES ('manual', '新しい講座', 7000)");
    ASSERT_TRUE(sample_remove_from(shop_.db()).ok());
    // Ids 7 and 8 leave and the new product keeps 9. Product 5 has to be spared, though a sample
    // purchase pointed at it.
    EXPECT_EQ(shop_.one_text(kProducts), own + " / 9:新しい講座:7000");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM customer_month"), "0");
    EXPECT_EQ(shop_.one_text("SELECT COUNT(*) FROM app_meta"), "0");
}

TEST_F(SampleData, TheOwnersFiguresAndMappingOutlastTheSample) {
    // The sample's "@" figure of 2026-01 and its kind of 地代家賃 meet the owner's.
    make_sample(sample_, "INSERT INTO atmark VALUES (2, 'sample', '2026-02', 900000, 2.0); "
                         "INSERT INTO expense_mapping VALUES (2, '給料手当', 'human')");
    shop_.exec("INSERT INTO atmark (id, source, month, gross_profit, headcount) VALUES (1, 'csv', '2026-01', 1200000, 3)");
    shop_.exec(schema_text("expense_mapping"));
    shop_.exec("INSERT INTO expense_mapping (id, account_name, kind) VALUES (1, '地代家賃', 'variable')");
    const char* atmark = "SELECT group_concat(id || ':' || month || ':' || gross_profit, ' / ') FROM "
                         "(SELECT * FROM atmark ORDER BY id)";
    const char* mapping = "SELECT group_concat(id || ':' || account_name || ':' || kind, ' / ') FROM "
                          "(SELECT * FROM expense_mapping ORDER BY id)";
    const std::string own_atmark = shop_.one_text(atmark), own_mapping = shop_.one_text(mapping);

    // Both sides have a row with id 1 for the same month, and both have one for 地代家賃. The owner's
    // 1200000 and variable stand against the sample's 800000 and fixed; the sample's second rows
    // meet nothing and go in under id 2.
    auto r = sample_install_into(shop_.db(), sample_, "2026-12-16 10:00:00");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(shop_.one_text(atmark), own_atmark + " / 2:2026-02:900000");
    EXPECT_EQ(shop_.one_text(mapping), own_mapping + " / 2:給料手当:human");
    ASSERT_TRUE(sample_remove_from(shop_.db()).ok());
    EXPECT_EQ(shop_.one_text(atmark), own_atmark);
    EXPECT_EQ(shop_.one_text(mapping), own_mapping);
}

// What the copy reads must be rows, and a bounded number of them: a view
// runs its query (here one that never ends) on the window's thread, and a
// virtual table runs its module's code. Each is refused before anything is
// written, in time, with the table named.
TEST_F(SampleData, OnlyTablesOfRowsWithinTheBoundAreCopied) {
    // SQLite ignores case in table names, so the view CUSTOMER answers to customer, and a check
    // that compared the names exactly would miss it. Reading the view would not come to an end, as
    // its recursion has no limit.
    const std::string endless =
        "DROP TABLE customer; CREATE VIEW CUSTOMER AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
        "SELECT i AS id, 'sample' AS source, 'x' || i AS name FROM n";
    // The small sample has strac rows 1 and 2, and the counter goes on from 3 to kMaxSampleRows +
    // 1, so the table ends up with exactly one row too many.
    const std::string many = "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(kMaxSampleRows + 1) +
                             ") INSERT INTO strac SELECT i, 'moneyforward', '2026-02', '売上高合計', 'sales', i FROM n";
    const std::string retry = "。配られている sample.db を選び直してください";
    struct Case {
        const char* name;
        std::string sample_sql;
        std::string text;
    };
    const Case cases[] = {
        {"a view that never ends", endless, "customer: サンプルの customer が表ではありません（ビューや仮想表は読みません）" + retry},
        {"a virtual table",
         "DROP TABLE product; CREATE VIRTUAL TABLE product USING fts5(source, name); "
         "INSERT INTO product VALUES ('sample', '入門講座')",
         "product: サンプルの product が表ではありません（ビューや仮想表は読みません）" + retry},
        {"one row past the bound", many,
         "strac: サンプルの行が多すぎます（" + std::to_string(kMaxSampleRows + 1) + " 行。" +
             std::to_string(kMaxSampleRows) + " 行まで）" + retry},
    };
    for (const Case& c : cases) {
        ShopDb shop;
        fs::path file = shop.home().root() / "s.db";
        make_sample(file, c.sample_sql);
        std::string before = snapshot(shop.db());
        auto r = quorvane::testing::within(std::chrono::seconds(20), c.name, [&] {
            return sample_install_into(shop.db(), file, "2026-09-10 10:11:12");
        });
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.text) << c.name;
        EXPECT_EQ(snapshot(shop.db()), before) << c.name;
    }

    // The bound itself is taken.
    make_sample(sample_, "WITH RECURSIVE n(i) AS (SELECT 3 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                             std::to_string(kMaxSampleRows) +
                             ") INSERT INTO strac SELECT i, 'moneyforward', '2026-02', '売上高合計', 'sales', i FROM n");
    // The counter stopped at kMaxSampleRows this time, so together with rows 1 and 2 the table is
    // exactly full and the copied count equals the bound.
    auto r = sample_install_into(shop_.db(), sample_, "2026-09-10 10:11:12");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ((*r)["copied"]["strac"], kMaxSampleRows);
}

// A file past the size bound is refused before it is written anywhere, and
// a pipe in the shipped sample's place is refused without waiting on it.
TEST_F(SampleData, TheFileIsBoundedInSizeAndMustBeARegularFile) {
    // One byte over the bound, and the right beginning is copied in below, so the refusal cannot
    // be put down to the signature. sizeof counts the closing zero of the literal, which is the
    // signature's sixteenth byte.
    std::vector<uint8_t> huge(kMaxSampleBytes + 1, 0);
    const char header[] = "SQLite format 3";
    std::copy(header, header + sizeof header, huge.begin());
    const std::string too_large = "サンプルのファイルが大きすぎます（16 MiB まで）。配られている sample.db を選んでください";
    auto r = sample_data_install_bytes(shop_.state(), huge);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), too_large);

    fs::path dir = shop_.home().root() / "res";
    fs::create_directories(dir);
    FakeApp app(dir);
    // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody
    // does here. The install has to find out what kind of file it is without such a wait, or the
    // call runs into the time limit.
    ASSERT_EQ(mkfifo((dir / "sample.db").c_str(), 0600), 0);
    r = quorvane::testing::within(std::chrono::seconds(20), "a pipe as the sample",
                                  [&] { return sample_data_install(app, shop_.state()); });
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("）: 普通のファイルではありません（名前付きパイプ・装置などは読みません）"), std::string::npos)
        << r.error();

    fs::remove(dir / "sample.db");
    quorvane::testing::write_file(dir / "sample.db", "SQLite format 3");
    // Growing the file fills the new part with zeros, so it reaches one byte past the bound while
    // its beginning stays that of a database.
    fs::resize_file(dir / "sample.db", kMaxSampleBytes + 1);
    r = sample_data_install(app, shop_.state());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().display().find("）: " + too_large), std::string::npos) << r.error();
}

// A scratch copy left by a process that was killed part-way is removed by
// the next install; those of running processes, and other files, stay.
TEST_F(SampleData, ScratchCopiesOfProcessesThatAreGoneAreRemoved) {
    // A child that exits at once supplies a process number that was real and is no longer running.
    // _exit skips the exit handlers and the flushing of buffered output that the child inherited
    // from the test program.
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) _exit(0);
    // Until it is waited for, an exited child stays as a zombie and its number still counts as a
    // process, so a check for a running owner would find it.
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const std::string g = std::to_string(gone), mine = std::to_string(getpid());
    // The process number is the first part after the prefix. Names with and without the second
    // number must both be recognised, and so must a -wal companion.
    const std::vector<std::string> stale = {
        "quorvane_sample_" + g + "_1765000000000_AbC123.db",
        "quorvane_sample_" + g + "_1765000000000_AbC123.db-wal",
        "quorvane_sample_" + g + "_Xy9z00.db",
    };
    // These stay for different reasons: the first belongs to this running process, the second to
    // process 1, which runs as long as the system does, the third ends in .txt and the fourth has
    // another prefix.
    const std::vector<std::string> kept = {
        "quorvane_sample_" + mine + "_1765000000000_Qq1111.db",
        "quorvane_sample_1_Qq2222.db",
        "quorvane_sample_" + g + ".txt",
        "other_" + g + "_x.db",
    };
    for (const auto& n : stale) quorvane::testing::write_file(tmp_ / n, "x");
    for (const auto& n : kept) quorvane::testing::write_file(tmp_ / n, "x");
    // A directory whose name fits the pattern must stay as well; the clean-up is for files.
    fs::create_directory(tmp_ / ("quorvane_sample_" + g + "_dir.db"));

    make_sample(sample_);
    FakeApp app(sample_.parent_path());
    auto r = sample_data_install(app, shop_.state());
    ASSERT_TRUE(r.ok()) << r.error();

    const std::vector<std::string> left = quorvane::testing::names_in(tmp_);
    std::vector<std::string> want = kept;
    want.push_back("quorvane_sample_" + g + "_dir.db");
    std::sort(want.begin(), want.end());
    // The comparison covers the whole folder, so it also shows that this install's own scratch
    // copy is gone. It relies on names_in giving the names in sorted order, as `want` is.
    EXPECT_EQ(left, want);
    // The destructor expects an empty folder, so the kept files and the empty directory are
    // cleared by hand.
    for (const auto& n : want) fs::remove(tmp_ / n);
}
