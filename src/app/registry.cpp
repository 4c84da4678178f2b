// The command registry: one row per command the page can call, grouped by
// the area that owns it. A row names the command, its mode, and reads the
// arguments in declared order before calling the area's function.
#include "app/registry.h"

#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <type_traits>

#include "aidoku/aidoku.h"
#include "app/local_store.h"
#include "app/runtime.h"
#include "base/app_info.h"
#include "base/sqlite.h"
#include "csv_import/commands.h"
#include "devdata/devdata.h"
#include "kiroku/index.h"
#include "kiroku/search.h"
#include "kokyaku/data_status.h"
#include "kokyaku/kokyaku.h"
#include "kokyaku/label_map.h"
#include "kokyaku/xray.h"
#include "koushin/update.h"
#include "manabi/manabi.h"
#include "mf/link_commands.h"
#include "mf/mapping.h"
#include "mf/metrics.h"
#include "mf/monthly.h"
#include "mf/report_commands.h"
#include "mf/strac.h"
#include "mf/strac_series.h"
#include "persona/archive.h"
#include "persona/export.h"
#include "persona/import.h"
#include "persona/store.h"
#include "sanbo/call_name.h"
#include "sanbo/catalog.h"
#include "sanbo/incidents.h"
#include "sanbo/seigousei.h"
#include "sanbo/sources.h"
#include "sanbo/stance.h"
#include "sanbo/tenken.h"
#include "sanbo/torikomi.h"
#include "sanbo/turn.h"
#include "settei/product.h"
#include "settei/sample_data.h"
#include "settei/setup.h"
#include "settei/thresholds.h"
#include "stripe/charges.h"
#include "stripe/key.h"
#include "stripe/subs.h"
#include "taiwa/taiwa.h"
#include "uriage/uriage.h"
#include "uriage/uriage_refresh.h"
#include "utage/intake.h"
#include "utage/key.h"
#include "utage/reconcile.h"

namespace quorvane {

namespace {

// The row of one CSV import: the file named by "path", or sent as "bytes"
// under its "filename"; then "source" where the format takes one, and
// "dryRun". The import's own parameters tell which.
template <auto Import>
CommandRow csv_import_row(const char* name) {
    using csv_import::Bytes;
    using csv_import::Source;
    // The signature of Import picks the branch at compile time. Two of the three shapes take four
    // arguments, so the type of the third one tells them apart: a Source there means an import by
    // path, Bytes means the last branch. An import of some other shape also lands in the last
    // branch and fails to compile there. The lambda captures nothing, since Import is a template
    // argument, and the name read in the two lower branches is the uploaded file's, hiding the
    // command's.
    return {name, Mode::Sync, [](Call& c) {
        auto& st = c.state();
        if constexpr (std::is_invocable_v<decltype(Import), const AppState&, const std::string&, const Source&, bool>) {
            // The source is handed on as it was read, without a dereference, so the import itself
            // sees whether one was given.
            auto path = c.path("path"); auto source = c.opt_text("source"); auto dry = c.boolean("dryRun");
            return c.done([&] { return Import(st, *path, source, *dry); });
        } else if constexpr (std::is_invocable_v<decltype(Import), const AppState&, const std::string&, const Bytes&,
                                                 const Source&, bool>) {
            // Each argument is read in a statement of its own, which fixes the order. Written as
            // arguments of a single call, they would be read in whatever order the compiler chose.
            auto name = c.text("filename"); auto bytes = c.bytes("bytes"); auto source = c.opt_text("source"); auto dry = c.boolean("dryRun");
            return c.done([&] { return Import(st, *name, *bytes, source, *dry); });
        } else {
            // Nothing asks for a source here, so one sent to such a command is not read.
            auto name = c.text("filename"); auto bytes = c.bytes("bytes"); auto dry = c.boolean("dryRun");
            return c.done([&] { return Import(st, *name, *bytes, *dry); });
        }
    }};
}

// A row may end with a fourth field that says how a sync command is run; the dispatchers below
// send async rows off before they look at it. Lookup stops at the first row with the name, so a
// second row of the same name would not be found. The closures given to done hold the handler's
// locals by reference and must not be kept after the handler returns. Required arguments are
// dereferenced only inside those closures, never while the arguments are still being read.
const CommandRow kRows[] = {
    // ---- application shell ------------------------------------------------
    {"app_kind", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return app_kind(app.identifier()); }); }},
    {"app_version", Mode::Sync, [](Call& c) { return c.done([] { return app_version(); }); }},
    {"build_stamp", Mode::Sync, [](Call& c) { return c.done([] { return build_stamp(); }); }},
    {"update_check", Mode::Async, [](Call& c) { auto& app = c.app(); return c.done([&] { return koushin::update_check(app); }); }},
    {"update_install", Mode::Async, [](Call& c) { auto& app = c.app(); return c.done([&] { return koushin::update_install(app); }); }},
    {"auth_call_name_get", Mode::Sync, [](Call& c) { return c.done([] { return sanbo::call_name(); }); }},
    {"auth_call_name_set", Mode::Sync, [](Call& c) { auto name = c.text("name"); return c.done([&] { return sanbo::set_call_name(*name); }); }},

    // ---- learning and help links ---------------------------------------------
    // The openers answer the opener program's own answer (its exit status), so
    // each waits for it as a task: never on the window's thread, and never
    // holding up the sync commands behind it on the lane.
    {"manabi_links", Mode::Sync, [](Call& c) { return c.done([] { return manabi::manabi_links(); }); }},
    {"open_manabi", Mode::Sync, [](Call& c) { auto& app = c.app(); auto head = c.text("head"); return c.done([&] { return manabi::open_manabi(app, *head); }); }, Runs::AsTask},
    {"manabi_page_list", Mode::Sync, [](Call& c) { return c.done([] { return manabi::manabi_page_list(); }); }},
    {"open_manabi_page", Mode::Sync, [](Call& c) { auto& app = c.app(); auto title = c.text("title"); return c.done([&] { return manabi::open_manabi_page(app, *title); }); }, Runs::AsTask},
    {"moshikizu_list", Mode::Sync, [](Call& c) { return c.done([] { return manabi::moshikizu_list(); }); }},
    {"open_moshikizu", Mode::Sync, [](Call& c) { auto& app = c.app(); auto id = c.text("id"); return c.done([&] { return manabi::open_moshikizu(app, *id); }); }, Runs::AsTask},
    {"open_help", Mode::Sync, [](Call& c) { auto& app = c.app(); auto screen = c.opt_text("screen"); return c.done([&] { return manabi::open_help(app, screen); }); }, Runs::AsTask},
    {"help_screens", Mode::Sync, [](Call& c) { return c.done([] { return manabi::help_screens(); }); }},
    {"open_getsuji_tsuika", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_getsuji_tsuika(app); }); }, Runs::AsTask},
    {"open_getsuji_kiso", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_getsuji_kiso(app); }); }, Runs::AsTask},
    {"open_calendar_lesson", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_calendar_lesson(app); }); }, Runs::AsTask},
    {"open_settei_plugin", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_settei_plugin(app); }); }, Runs::AsTask},
    {"open_ai_koza", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_ai_koza(app); }); }, Runs::AsTask},
    {"open_core_lesson", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_core_lesson(app); }); }, Runs::AsTask},
    {"open_moshikizu_lesson", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_moshikizu_lesson(app); }); }, Runs::AsTask},
    {"open_request_page", Mode::Sync, [](Call& c) { auto& app = c.app(); return c.done([&] { return manabi::open_request_page(app); }); }, Runs::AsTask},

    // ---- customers and sales ----------------------------------------------
    {"data_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::data_status(st); }); }},
    {"kokyaku_bubble", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::kokyaku_bubble(st); }); }, Runs::BesideReads},
    {"kokyaku_status10", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::kokyaku_status10(st); }); }, Runs::BesideReads},
    {"kokyaku_xray_list", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::kokyaku_xray_list(st); }); }, Runs::BesideReads},
    {"kokyaku_monthly_series", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.opt_i64("customerId"); return c.done([&] { return kokyaku::kokyaku_monthly_series(st, id); }); }, Runs::BesideReads},
    {"kokyaku_xray_get", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("customerId"); return c.done([&] { return kokyaku::kokyaku_xray_get(st, *id); }); }, Runs::BesideReads},
    {"kokyaku_xray_update", Mode::Sync, [](Call& c) {
        auto& st = c.state();
        auto id = c.i64("customerId");
        // The nine optional texts share one type, so they are set by field name. As positional
        // arguments, two of them could change places and still compile.
        kokyaku::KokyakuXrayEdit e;
        e.name_kana = c.opt_text("nameKana");
        e.email = c.opt_text("email");
        e.inflow_source = c.opt_text("inflowSource");
        e.assignee = c.opt_text("assignee");
        e.rhombix_position = c.opt_text("rhombixPosition");
        e.layer = c.opt_text("layer");
        e.type = c.opt_text("type");
        e.strength_slot = c.opt_text("strengthSlot");
        e.kuchiguse = c.opt_text("kuchiguse");
        // An edit with none of the nine fields set is not stopped here; it is passed on like any
        // other.
        return c.done([&] { return kokyaku::kokyaku_xray_update(st, *id, e); });
    }},
    {"label_map_list", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::label_map_list(st); }); }},
    {"label_map_upsert", Mode::Sync, [](Call& c) {
        auto& st = c.state();
        // The key is required and travels apart from the optional fields, so a call that sends
        // none of those still says which entry it means.
        auto key = c.text("labelKey");
        kokyaku::LabelMapFields f;
        f.label_name = c.opt_text("labelName");
        f.layer = c.opt_text("layer");
        f.type = c.opt_text("type");
        f.strength_slot = c.opt_text("strengthSlot");
        f.memo = c.opt_text("memo");
        return c.done([&] { return kokyaku::label_map_upsert(st, *key, f); });
    }},
    {"label_map_delete", Mode::Sync, [](Call& c) { auto& st = c.state(); auto key = c.text("labelKey"); return c.done([&] { return kokyaku::label_map_delete(st, *key); }); }},
    {"label_map_apply", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kokyaku::label_map_apply(st); }); }},
    {"uriage_daily", Mode::Sync, [](Call& c) { auto& st = c.state(); auto month = c.opt_text("month"); return c.done([&] { return uriage::uriage_daily(st, month); }); }},
    {"uriage_refresh", Mode::Async, [](Call& c) { auto& st = c.state(); return c.done([&] { return uriage::uriage_refresh(st); }); }},
    {"settings_get_thresholds", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return settei::settings_get_thresholds(st); }); }},
    {"settings_set_thresholds", Mode::Sync, [](Call& c) {
        auto& st = c.state();
        // One text and five whole numbers, all optional. The row passes them on as read and
        // compares them neither with a range nor with each other.
        settei::ThresholdChange ch;
        ch.industry_template = c.opt_text("industryTemplate");
        ch.threshold_amount = c.opt_i64("thresholdAmount");
        ch.threshold_lapse = c.opt_i64("thresholdLapse");
        ch.threshold_stay_low = c.opt_i64("thresholdStayLow");
        ch.threshold_stay_hi = c.opt_i64("thresholdStayHi");
        ch.fiscal_month = c.opt_i64("fiscalMonth");
        return c.done([&] { return settei::settings_set_thresholds(st, ch); });
    }},

    // ---- data intake (CSV, UTAGE, Stripe) -----------------------------------
    csv_import_row<csv_import::csv_import_atmark>("csv_import_atmark"),
    csv_import_row<csv_import::csv_import_product>("csv_import_product"),
    csv_import_row<csv_import::csv_import_customer>("csv_import_customer"),
    csv_import_row<csv_import::csv_import_customer_month>("csv_import_customer_month"),
    csv_import_row<csv_import::csv_import_atmark_bytes>("csv_import_atmark_bytes"),
    csv_import_row<csv_import::csv_import_product_bytes>("csv_import_product_bytes"),
    csv_import_row<csv_import::csv_import_customer_bytes>("csv_import_customer_bytes"),
    csv_import_row<csv_import::csv_import_customer_month_bytes>("csv_import_customer_month_bytes"),
    csv_import_row<csv_import::csv_import_utage_uriage_bytes>("csv_import_utage_uriage_bytes"),
    {"csv_sample_get", Mode::Sync, [](Call& c) { auto kind = c.text("kind"); return c.done([&] { return csv_import::csv_sample_get(*kind); }); }},
    {"utage_save_key", Mode::Sync, [](Call& c) { auto key = c.text("apiKey"); return c.done([&] { return utage::utage_save_key(*key); }); }},
    {"utage_delete_key", Mode::Sync, [](Call& c) { return c.done([] { return utage::utage_delete_key(); }); }},
    {"utage_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return utage::utage_status(st); }); }},
    {"utage_verify", Mode::Async, [](Call& c) { return c.done([] { return utage::utage_verify(); }); }},
    {"utage_fetch", Mode::Async, [](Call& c) {
        // Both dates are texts, so swapping them in the call below would still compile; keep from
        // before to. The row is async, so the lane can go on to the next command while the fetch
        // runs.
        auto& st = c.state(); auto from = c.text("fromYmd"); auto to = c.text("toYmd");
        return c.done([&] { return utage::utage_fetch(st, *from, *to); }); }},
    {"utage_reconcile", Mode::Sync, [](Call& c) {
        // The argument is turned into a list of OriginMonth records before the call, so
        // utage_reconcile gets typed data and no JSON.
        auto& st = c.state(); auto origin = c.records<utage::OriginMonth>("origin");
        return c.done([&] { return utage::utage_reconcile(st, *origin); }); }},
    {"stripe_save_key", Mode::Sync, [](Call& c) { auto key = c.text("secretKey"); return c.done([&] { return stripe::save_key(*key); }); }},
    {"stripe_delete_key", Mode::Sync, [](Call& c) { return c.done([] { return stripe::stripe_delete_key(); }); }},
    {"stripe_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return stripe::stripe_status(st); }); }},
    {"stripe_verify", Mode::Async, [](Call& c) { return c.done([] { return stripe::stripe_verify(); }); }},
    {"stripe_fetch", Mode::Async, [](Call& c) {
        // Reads the same argument names as utage_fetch, so the page can send one date range to
        // both.
        auto& st = c.state(); auto from = c.text("fromYmd"); auto to = c.text("toYmd");
        return c.done([&] { return stripe::stripe_fetch(st, *from, *to); }); }},
    {"stripe_subs_this_month", Mode::Async, [](Call& c) { auto& st = c.state(); return c.done([&] { return stripe::stripe_subs_this_month(st); }); }},

    // ---- settings, goals and sample data ------------------------------------
    {"setup_get", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return settei::setup_get(st); }); }},
    {"setup_set", Mode::Sync, [](Call& c) {
        auto& st = c.state();
        settei::SetupInput in;
        // The only number here read as floating point, so a headcount of 2.5 keeps its half. The
        // two other numbers are read as whole ones.
        in.headcount = c.opt_f64("headcount");
        in.target_atmark = c.opt_i64("targetAtmark");
        in.target_by = c.opt_text("targetBy");
        in.since = c.opt_text("since");
        in.katachi = c.opt_text("katachi");
        in.yakuin_hoshu_monthly = c.opt_i64("yakuinHoshuMonthly");
        return c.done([&] { return settei::setup_set(st, in); });
    }},
    {"product_add_manual", Mode::Sync, [](Call& c) {
        auto& st = c.state();
        auto name = c.text("name");
        // Only the name is required. The price stays optional up to the call, so a product without
        // a price can be told from one priced at 0.
        auto price = c.opt_i64("price");
        auto quadrant = c.opt_text("ppmQuadrant");
        auto layer = c.opt_text("layer");
        return c.done([&] { return settei::product_add_manual(st, *name, price, quadrant, layer); });
    }},
    {"product_list_manual", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return settei::product_list_manual(st); }); }},
    {"sample_data_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return settei::sample_data_status(st); }); }},
    {"sample_data_install", Mode::Sync, [](Call& c) { auto& app = c.app(); auto& st = c.state(); return c.done([&] { return settei::sample_data_install(app, st); }); }},
    {"sample_data_install_bytes", Mode::Sync, [](Call& c) { auto& st = c.state(); auto bytes = c.bytes("bytes"); return c.done([&] { return settei::sample_data_install_bytes(st, *bytes); }); }},
    {"sample_data_remove", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return settei::sample_data_remove(st); }); }},

    // ---- accounting link and money analysis ---------------------------------
    {"metrics_money", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::metrics_money(st); }); }},
    {"mf_monthly_series", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::mf_monthly_series(st); }); }},
    {"mf_save_credentials", Mode::Sync, [](Call& c) { auto id = c.text("clientId"); auto secret = c.text("clientSecret"); return c.done([&] { return mf::mf_save_credentials(*id, *secret); }); }},
    {"mf_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::mf_status(st); }); }},
    {"mf_connect", Mode::Async, [](Call& c) { auto& app = c.app(); return c.done([&] { return mf::mf_connect(app); }); }},
    {"mf_fetch_now", Mode::Async, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::mf_fetch_now(st); }); }},
    {"mf_office_info", Mode::Async, [](Call& c) { return c.done([] { return mf::mf_office_info(); }); }},
    {"mf_accounts", Mode::Async, [](Call& c) { return c.done([] { return mf::mf_accounts(); }); }},
    {"mapping_get", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::mapping_get(st); }); }},
    {"mapping_set", Mode::Sync, [](Call& c) { auto& st = c.state(); auto items = c.records<mf::MappingRow>("items"); return c.done([&] { return mf::mapping_set(st, *items); }); }},
    {"strac_rebuild", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::strac_rebuild(st); }); }},
    {"strac_series", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return mf::strac_series(st); }); }},
    {"strac_account_diff", Mode::Sync, [](Call& c) { auto& st = c.state(); auto month = c.text("month"); return c.done([&] { return mf::strac_account_diff(st, *month); }); }},
    {"devdata_save", Mode::Sync, [](Call& c) { auto& st = c.state(); auto path = c.opt_path("path"); return c.done([&] { return devdata::devdata_save(st, path); }); }},
    {"devdata_load", Mode::Sync, [](Call& c) { auto& st = c.state(); auto path = c.opt_path("path"); return c.done([&] { return devdata::devdata_load(st, path); }); }},
    {"devdata_status", Mode::Sync, [](Call& c) { auto path = c.opt_path("path"); return c.done([&] { return devdata::devdata_status(path); }); }},

    // ---- personas, records and AI logs ----------------------------------------
    {"persona_list", Mode::Sync, [](Call& c) { return c.done([] { return persona::persona_list(); }); }},
    {"persona_list_archived", Mode::Sync, [](Call& c) { return c.done([] { return persona::persona_list_archived(); }); }},
    {"persona_read", Mode::Sync, [](Call& c) { auto name = c.path("name"); return c.done([&] { return persona::persona_read(*name); }); }},
    {"persona_write", Mode::Sync, [](Call& c) { auto name = c.path("name"); auto body = c.text("body"); return c.done([&] { return persona::persona_write(*name, *body); }); }},
    {"persona_create_blank", Mode::Sync, [](Call& c) { auto name = c.path("name"); return c.done([&] { return persona::persona_create_blank(*name); }); }},
    {"persona_delete", Mode::Sync, [](Call& c) { auto name = c.path("name"); auto archived = c.opt_boolean("archived"); return c.done([&] { return persona::persona_delete(*name, archived.value_or(false)); }); }},
    {"persona_archive", Mode::Sync, [](Call& c) { auto name = c.path("name"); return c.done([&] { return persona::persona_archive(*name); }); }},
    {"persona_unarchive", Mode::Sync, [](Call& c) { auto name = c.path("name"); return c.done([&] { return persona::persona_unarchive(*name); }); }},
    {"persona_latest_body", Mode::Sync, [](Call& c) { return c.done([] { return persona::persona_latest_body(); }); }},
    {"persona_sections", Mode::Sync, [](Call& c) { return c.done([] { return persona::persona_sections(); }); }},
    {"persona_detect_rule_files", Mode::Sync, [](Call& c) { auto dir = c.path("projectDir"); return c.done([&] { return persona::persona_detect_rule_files(*dir); }); }},
    {"persona_export_preview", Mode::Sync, [](Call& c) {
        // Preview and export read the same three arguments in the same way, so one argument object
        // serves both. Change the two rows together, or the preview could be asked about something
        // other than what the export then writes.
        auto name = c.path("name"); auto dir = c.path("projectDir"); auto targets = c.opt_paths("targetRuleFiles");
        return c.done([&] { return persona::persona_export_preview(*name, *dir, targets); }); }},
    {"persona_export_to_claude", Mode::Sync, [](Call& c) {
        // A missing targetRuleFiles is handed on as missing and not turned into an empty list, so
        // the two cases can still be told apart.
        auto name = c.path("name"); auto dir = c.path("projectDir"); auto targets = c.opt_paths("targetRuleFiles");
        return c.done([&] { return persona::persona_export_to_claude(*name, *dir, targets); }); }},
    {"persona_import_from_dir", Mode::Sync, [](Call& c) { auto dir = c.path("projectDir"); return c.done([&] { return persona::persona_import_from_dir(*dir); }); }},
    {"taiwa_questions", Mode::Sync, [](Call& c) { return c.done([] { return taiwa::questions(); }); }},
    {"taiwa_nige_michi", Mode::Sync, [](Call& c) { return c.done([] { return taiwa::nige_michi(); }); }},
    {"taiwa_create_blank", Mode::Sync, [](Call& c) { auto name = c.path("name"); return c.done([&] { return taiwa::taiwa_create_blank(*name); }); }},
    {"taiwa_write_answer", Mode::Sync, [](Call& c) {
        // The name is read with path, as in the persona rows, while kind and answer are read as
        // plain text. The question number is read as an 8-bit value, so it lies between 0 and 255;
        // the row narrows it no further.
        auto name = c.path("name"); auto no = c.u8("qNo"); auto kind = c.text("kind"); auto answer = c.text("answer");
        return c.done([&] { return taiwa::taiwa_write_answer(*name, *no, *kind, *answer); }); }},
    {"aidoku_folders_get", Mode::Sync, [](Call& c) { return c.done([] { return aidoku::aidoku_folders_get(); }); }},
    {"aidoku_folders_set", Mode::Sync, [](Call& c) { auto folders = c.records<aidoku::AidokuFolder>("folders"); return c.done([&] { return aidoku::aidoku_folders_set(*folders); }); }},
    {"aidoku_default_candidates", Mode::Sync, [](Call& c) { return c.done([] { return aidoku::aidoku_default_candidates(); }); }},
    {"aidoku_scan", Mode::Sync, [](Call& c) { auto path = c.path("path"); auto limit = c.u64("limit"); return c.done([&] { return sanbo::mask_topics(aidoku::aidoku_scan(*path, *limit)); }); }},
    {"aidoku_scan_all", Mode::Sync, [](Call& c) { auto limit = c.u64("limitPerFolder"); return c.done([&] { return sanbo::mask_topics(aidoku::aidoku_scan_all(*limit)); }); }},
    {"aidoku_prefix", Mode::Sync, [](Call& c) { auto days = c.i64("sinceDays"); auto top = c.u64("topN"); return c.done([&] { return sanbo::mask_topics(aidoku::aidoku_prefix(*days, *top)); }); }},
    {"kiroku_search", Mode::Sync, [](Call& c) { auto& st = c.state(); auto q = c.text("question"); auto limit = c.opt_u64("limit"); return c.done([&] { return kiroku::kiroku_search(st, *q, limit); }); }},
    {"kiroku_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kiroku::kiroku_status(st); }); }},
    {"kiroku_reindex", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return kiroku::kiroku_reindex(st); }); }},

    // ---- AI advisor -------------------------------------------------------------
    {"bansou_tenken_snapshot", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::bansou_tenken_snapshot(st); }); }},
    {"sanbo_send", Mode::Async, [](Call& c) {
        auto& st = c.state();
        sanbo::SendArgs a;
        // Held in a local of its own because it is required: putting it into a at this point would
        // dereference it before done is called. The optional fields below can go straight in,
        // since a missing one is just an empty optional.
        auto message = c.text("message");
        a.incident_id = c.opt_i64("incidentId");
        a.next_topic = c.opt_text("nextTopic");
        a.prev_summary = c.opt_text("prevSummary");
        a.include_metrics = c.opt_boolean("includeMetrics");
        a.genre = c.opt_text("genre");
        a.agent = c.opt_text("agent");
        a.engine = c.opt_text("engine");
        // The message completes the arguments, so it has to be set before the send. The closure
        // changes a in place, which works because it holds it by reference.
        return c.done([&] { a.message = *message; return sanbo::sanbo_send(st, a); });
    }},
    {"sanbo_agents", Mode::Sync, [](Call& c) { return c.done([] { return sanbo::sanbo_agents(); }); }},
    {"sanbo_engines", Mode::Sync, [](Call& c) { return c.done([] { return sanbo::sanbo_engines(); }); }},
    {"sanbo_genres", Mode::Sync, [](Call& c) { return c.done([] { return sanbo::sanbo_genres(); }); }},
    {"sanbo_history", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); return c.done([&] { return sanbo::sanbo_history(st, *id); }); }},
    {"sanbo_incidents", Mode::Sync, [](Call& c) { auto& st = c.state(); auto limit = c.opt_i64("limit"); auto filter = c.opt_text("filter"); return c.done([&] { return sanbo::sanbo_incidents(st, limit, filter); }); }},
    {"sanbo_incident_counts", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::sanbo_incident_counts(st); }); }},
    {"sanbo_start_incident", Mode::Sync, [](Call& c) {
        // All three are optional, so a call without arguments still reaches sanbo_start_incident.
        // They have the same type, and the call below must keep them in the order topic, summary,
        // engine.
        auto& st = c.state(); auto topic = c.opt_text("nextTopic"); auto summary = c.opt_text("prevSummary"); auto engine = c.opt_text("engine");
        return c.done([&] { return sanbo::sanbo_start_incident(st, topic, summary, engine); }); }},
    {"sanbo_finish_incident", Mode::Sync, [](Call& c) {
        // Both the id and the list are dereferenced in the call, so neither is treated as optional
        // here.
        auto& st = c.state(); auto id = c.i64("incidentId"); auto decisions = c.records<sanbo::DecisionInput>("decisions");
        return c.done([&] { return sanbo::sanbo_finish_incident(st, *id, *decisions); }); }},
    {"sanbo_incident_rename", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); auto title = c.opt_text("title"); return c.done([&] { return sanbo::sanbo_incident_rename(st, *id, title); }); }},
    {"sanbo_incident_archive", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); return c.done([&] { return sanbo::sanbo_incident_archive(st, *id); }); }},
    {"sanbo_incident_unarchive", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); return c.done([&] { return sanbo::sanbo_incident_unarchive(st, *id); }); }},
    {"sanbo_incident_delete", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); return c.done([&] { return sanbo::sanbo_incident_delete(st, *id); }); }},
    {"sanbo_incident_restore", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("incidentId"); return c.done([&] { return sanbo::sanbo_incident_restore(st, *id); }); }},
    {"sanbo_mark_decision", Mode::Sync, [](Call& c) { auto& st = c.state(); auto id = c.i64("decisionId"); auto status = c.text("status"); return c.done([&] { return sanbo::sanbo_mark_decision(st, *id, *status); }); }},
    {"sanbo_overdue_count", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::sanbo_overdue_count(st); }); }},
    {"sanbo_previous_brief", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::sanbo_previous_brief(st); }); }},
    {"sanbo_seigousei_snapshot", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::sanbo_seigousei_snapshot(st); }); }},
    {"stance_get", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::stance_get(st); }); }},
    {"stance_set", Mode::Sync, [](Call& c) { auto& st = c.state(); auto talvo = c.opt_text("talvo"); auto move = c.opt_text("move"); return c.done([&] { return sanbo::stance_set(st, talvo, move); }); }},
    {"torikomi_ichiran_status", Mode::Sync, [](Call& c) { auto& st = c.state(); return c.done([&] { return sanbo::torikomi_ichiran_status(st); }); }},
};

}  // namespace

// The view points into the static table, so it stays valid for the whole run and shows the rows in
// the order they are written above.
std::span<const CommandRow> command_rows() { return kRows; }

// Goes through the table from the top and compares whole names, upper and lower case apart:
// "sanbo_send" is found, "Sanbo_send" and an empty name are not. The result points into the static
// table, so a caller may keep it, and tasks may hold the row by reference after the lookup has
// returned.
const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& r : kRows)
        if (name == r.name) return &r;
    // Each caller has to deal with null. dispatch passes it on as false, while the two lane entry
    // points answer the page themselves.
    return nullptr;
}

// Shared by the ways a call can come in, so the page reads the same words whichever one it took.
// For "foo" the text is "Command foo not found".
std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

namespace {
// The texts of what escaped a command: what happened and what to do, the
// exception's own text after it.
constexpr const char* kOutOfMemory =
    "メモリが足りず、処理を続けられませんでした。扱うファイルを小さくするか、ほかのアプリを閉じてから、もう一度試してください。";
// Used for standard exceptions other than a lack of memory and for thrown values of unknown type;
// the part in brackets tells the two apart.
constexpr const char* kUnexpected =
    "思いがけないエラーで処理が止まりました。もう一度試して、続くときはこの文をそのままお知らせください。";

}  // namespace

// Throws the stored exception again, because its type can only be told by catching it. The pointer
// must not be null: rethrowing a null one is undefined. The result is a rejection in each of the
// three cases, so the caller can send it as an ordinary answer.
Answer escaped_exception_answer(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::bad_alloc& e) {
        // This handler has to stand before the one for std::exception, from which bad_alloc
        // derives; the other way round, its text would never be used. Inside the handler, e is the
        // caught exception and hides the pointer parameter.
        return Answer::reject(std::string(kOutOfMemory) + "（" + e.what() + "）");
    } catch (const std::exception& e) {
        // A std::runtime_error holding "disk" ends the text with （disk）.
        return Answer::reject(std::string(kUnexpected) + "（" + e.what() + "）");
    } catch (...) {
        // A thrown value that is no std::exception, such as an int, has no what() to quote, so a
        // fixed note takes its place.
        return Answer::reject(std::string(kUnexpected) + "（不明な例外）");
    }
}

namespace {
// Turns an exception from the handler into a rejection, so that the code after it, which sends the
// reply, still runs and the page is not left waiting for this command.
Answer run_guarded(const CommandRow& row, Call& call) {
    // Nothing below throws by design; a stray exception must still answer.
    try {
        return row.handler(call);
    } catch (...) {
        // current_exception has to be called while the exception is being handled; outside a catch
        // block it gives null, which escaped_exception_answer can't take.
        return escaped_exception_answer(std::current_exception());
    }
}

// Asks the file system whether both paths lead to the same file, so the spelling doesn't matter:
// data/a.db and ./data/a.db are equal, and so are a link and its target. With the error code
// passed in, a path that can't be examined, such as one whose file is gone, gives false and not an
// exception.
bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Runs the row on this thread. A rejection whose own statements met damage in
// the application's database file (not in a sample or another tool's file)
// carries what the window tells the owner about it.
Answer run_told(const CommandRow& row, Call& call, const AppState* state) {
    Answer a = run_guarded(row, call);
    // The answer goes back unchanged if the command succeeded, met no damage, has no state to
    // compare with, or met the damage in some other file. The order matters: the null test has to
    // come before state->db_path is read, and the comparison that asks the file system comes last,
    // so ordinary answers don't pay for it. With damage in sample.db and the state on main.db, no
    // notice is added.
    if (a.ok || a.damaged_file.empty() || !state || !same_file(a.damaged_file, state->db_path)) return a;
    // A rejection that is a JSON string is taken out as bare text, without quotes.
    // get<std::string>() throws on other JSON types, so those go through answer_text.
    std::string reason = a.value.is_string() ? a.value.get<std::string>() : answer_text(a);
    // The program is running when a command is answered, so the notice first tells the owner how
    // to end it. The tray is mentioned only if the flag is set at this moment.
    DamagedDbNotice n = damaged_db_notice(state->db_path, reason, true, tray_host_shown());
    // The notice is added beside the rejection, whose value stays as it was, so a reader that
    // knows only the error text still finds it. ordered_json keeps the keys in the order written
    // here.
    a.damaged_db = ordered_json{{"path", state->db_path}, {"title", n.title}, {"heading", n.heading}, {"body", n.body}};
    return a;
}
}  // namespace

// A sync row runs on the calling thread and has replied by the time this returns; an async row
// returns at once and replies later from its task. The row's runs field is not looked at here, so
// choosing the thread and keeping the order are left to the caller.
void dispatch_row(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply) {
    if (row.mode == Mode::Sync) {
        // The arguments move into the call, and args must not be read after this line.
        Call call(row.name, std::move(args), state, app);
        reply(run_told(row, call, state));
        return;
    }
    // The task owns everything it reads: the row and the state outlive it
    // (the table is static, the state is never replaced), the rest is moved in.
    spawn_task([&row, args = std::move(args), state, app, reply = std::move(reply)]() mutable {
        // The call is built inside the task, so it holds nothing from the stack frame of the
        // caller, which may be gone by now. Moving args out of the capture is why the lambda is
        // mutable, and it also means the task can do its work only once.
        Call call(row.name, std::move(args), state, app);
        reply(run_told(row, call, state));
    });
}

// False means that no row has the name and reply was not called, so the caller still owes the page
// an answer. True means the row has taken over the reply; for an async row the answer may still be
// on its way.
bool dispatch(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply) {
    const CommandRow* row = find_command(name);
    if (!row) return false;
    dispatch_row(*row, std::move(args), state, app, std::move(reply));
    return true;
}

namespace {

// A sync row in its turn on the lane: there, or on the host's thread when it is marked so.
void run_sync_row_on_lane(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app,
                          const Reply& reply, const HostThread& host_thread) {
    // A marked row goes to the host's thread only if the caller supplied a way to get there.
    // Without one, it runs on the lane like the other sync rows.
    if (row.runs == Runs::OnHostThread && host_thread) {
        // The closure refers to this function's parameters and moves args out of them, so
        // host_thread has to finish running it before it returns. One that only queued it would
        // leave it with dead references, and the next command on the lane could start before this
        // one had ended.
        host_thread([&] { dispatch_row(row, std::move(args), state, app, reply); });
        return;
    }
    dispatch_row(row, std::move(args), state, app, reply);
}

}  // namespace

// Decides where a command runs and what it waits for. Async and AsTask rows become tasks and take
// no turn on the lane. BesideReads rows wait for their turn but then run beside it, and the
// remaining rows run within their turn. For two BesideReads rows followed by an unmarked one, the
// first two may overlap, and the third starts once wait_for_reads_beside has returned.
void dispatch_row_in_order(const CommandRow& row, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, HostThread host_thread) {
    // Tested before runs, which therefore plays no part for async rows. dispatch_row starts the
    // task itself, so none is needed here.
    if (row.mode == Mode::Async) return dispatch_row(row, std::move(args), state, app, std::move(reply));
    if (row.runs == Runs::AsTask) {
        // The row is sync, so dispatch_row would run it on the thread that calls it. Calling it
        // from within a task moves both the work and the reply away from the caller.
        spawn_task([&row, args = std::move(args), state, app, reply = std::move(reply)]() mutable {
            dispatch_row(row, std::move(args), state, app, reply);
        });
        return;
    }
    if (row.runs == Runs::BesideReads) {
        // The read still takes a turn before it starts, so jobs queued earlier come first and it
        // can see what they wrote. Unlike the plain case further down, this turn does not call
        // wait_for_reads_beside; waiting there would make such reads run one after another.
        run_in_order([&row, args = std::move(args), state, app, reply = std::move(reply)]() mutable {
            // The read gets its own arguments and its own copy of reply, because the lane job that
            // starts it may be over before the read is. The row is held by reference, as the table
            // is static.
            run_beside_reads([&row, args = std::move(args), state, app, reply](const InTurn& in_turn) mutable {
                // The row is sync, so this wrapper is called before dispatch_row returns, and the
                // locals it refers to still exist then.
                dispatch_row(row, std::move(args), state, app, [&](const Answer& a) {
                    // Offers the answer in two forms. The first closure sends it straight away
                    // from a. The second builds a function that can be kept for later, with its
                    // own copies of reply and answer, since a is only a reference and ends with
                    // this call. The answer is copied only if the second form is asked for.
                    in_turn([&] { reply(a); }, [&] { return std::function<void()>([reply, kept = a] { reply(kept); }); });
                });
            });
        });
        return;
    }
    // Everything the job needs is moved into it, host_thread included, because this function has
    // returned by the time the lane gets to the job.
    run_in_order([&row, args = std::move(args), state, app, reply = std::move(reply),
                  host_thread = std::move(host_thread)]() mutable {
        // Reads started by earlier turns may still be running beside the lane. This row may write,
        // so it waits for them; otherwise it could change the data under a read that was asked for
        // before it.
        wait_for_reads_beside();
        run_sync_row_on_lane(row, std::move(args), state, app, reply, host_thread);
    });
}

// The entry by name for callers outside the lane. It returns without an answer for an unknown
// name, too: that rejection is sent from the lane.
void dispatch_in_order(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                       Reply reply, HostThread host_thread) {
    if (const CommandRow* row = find_command(name))
        return dispatch_row_in_order(*row, std::move(args), state, app, std::move(reply), std::move(host_thread));
    // An unknown command takes a turn like a real one, so its rejection doesn't overtake the
    // answers to lane commands sent before it. The name is copied into the job, since the
    // parameter is a reference that may be gone when the job runs.
    run_in_order([name, reply = std::move(reply)] {
        // Answers from the reads beside the lane count as earlier ones, so they are waited for as
        // well.
        wait_for_reads_beside();
        reply(Answer::reject(command_not_found(name)));
    });
}

// For a caller that already has its turn on the lane: nothing is queued, and a sync row has run
// and replied when this returns. Called from elsewhere, it would run the row outside the order the
// lane keeps. Of the runs marks only OnHostThread counts here; rows marked AsTask or BesideReads
// run within the caller's turn.
void dispatch_in_lane_turn(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, const HostThread& host_thread) {
    const CommandRow* row = find_command(name);
    // Placed before the branches, so a rejection and the start of an async row also come after the
    // earlier reads. dispatch_row_in_order differs here: it sends async rows off without waiting.
    wait_for_reads_beside();
    if (!row) return reply(Answer::reject(command_not_found(name)));
    // An async row leaves the lane here as well, so its answer may come after the caller's turn
    // has ended.
    if (row->mode == Mode::Async) return dispatch_row(*row, std::move(args), state, app, std::move(reply));
    run_sync_row_on_lane(*row, std::move(args), state, app, reply, host_thread);
}

namespace {

// Gives the platform side the dispatchers through an interface, so it can pass on calls from the
// page without knowing the table. It holds no data, and a single object can serve every caller.
class TableCalls final : public platform::PageCalls {
public:
    void call(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
              Reply reply) override {
        // dispatch gets a copy of reply, because the original is needed for the rejection when no
        // row is found. Moving it in would leave nothing to answer with.
        if (!dispatch(name, std::move(args), state, app, reply)) reply(Answer::reject(command_not_found(name)));
    }
    void call_in_order(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                       Reply reply, HostThread host_thread) override {
        // No test for an unknown name is needed, as there is with dispatch: this function answers
        // it itself, in turn.
        dispatch_in_order(name, std::move(args), state, app, std::move(reply), std::move(host_thread));
    }
    void call_in_lane_turn(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, const HostThread& host_thread) override {
        // host_thread goes on by reference and is not stored, since it is used, if at all, before
        // the call returns.
        dispatch_in_lane_turn(name, std::move(args), state, app, std::move(reply), host_thread);
    }
    Answer escaped_exception_answer(std::exception_ptr e) const override {
        // The namespace has to be written out: the bare name would find this member first, and it
        // would call itself without end.
        return quorvane::escaped_exception_answer(std::move(e));
    }
    // Qualified for the same reason, as is the call in run_in_order below.
    void spawn_task(std::function<void()> task) override { quorvane::spawn_task(std::move(task)); }
    void run_in_order(std::function<void()> job) override { quorvane::run_in_order(std::move(job)); }
};

}  // namespace

// The object is made on the first call. C++ runs the initialisation of a local static once even
// when two threads arrive together, so both get the same object and callers need no set-up step.
platform::PageCalls& page_calls() {
    // Never destroyed: a worker may still hand work on while the process ends.
    static TableCalls* calls = new TableCalls();
    return *calls;
}

}  // namespace quorvane
