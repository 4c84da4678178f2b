/*
 * Writes the customer pull's report and its sample customers as JSON for the page. The report
 * converts its sample list through the overload for one customer, and both use ordered_json, so
 * the keys come out in the order they are assigned here.
 */
#include "base/or_null.h"
#include "utage/report.h"


namespace quorvane::utage {

// A const at namespace scope is local to its file unless an extern declaration comes first; the
// one in the header gives this pointer the external linkage that the report's default
// coverage_note needs.
const char* const kCoverageNote =
    "UTAGE の API キーから取れるのは顧客名簿（ファネル subscribers ∪ event applicants）です。"
    "売上は UTAGE 管理画面の「売上一覧」から CSV を落として、下の「UTAGE 売上 CSV 取り込み」から入れてください。"
    "取り込んだ直後に原典（管理画面の「月別売上集計」）と 突き合わせる仕組みが動きます（合わなければ月別に差を出します）。";

void to_json(nlohmann::ordered_json& j, const SampleCustomer& s) {
    j = nlohmann::ordered_json::object();
    j["email"] = or_null(s.email);
    j["inflow"] = s.inflow;
    j["name"] = s.name;
}

void to_json(nlohmann::ordered_json& j, const UtageImportReport& r) {
    j = nlohmann::ordered_json::object();
    j["source"] = r.source;
    j["period_from"] = r.period_from;
    j["period_to"] = r.period_to;
    j["customers_found"] = r.customers_found;
    j["customers_inserted"] = r.customers_inserted;
    j["customers_skipped_existing"] = r.customers_skipped_existing;
    j["customers_skipped_error"] = r.customers_skipped_error;
    j["payments_found"] = r.payments_found;
    j["payments_inserted"] = r.payments_inserted;
    j["payments_skipped_existing"] = r.payments_skipped_existing;
    j["payments_skipped_error"] = r.payments_skipped_error;
    j["payments_total_amount"] = r.payments_total_amount;
    j["funnel_daily_rows"] = r.funnel_daily_rows;
    j["event_paid_rows"] = r.event_paid_rows;
    j["customer_month_inserted"] = r.customer_month_inserted;
    j["api_calls"] = r.api_calls;
    j["dropped_rate_limit"] = r.dropped_rate_limit;
    j["dropped_server_error"] = r.dropped_server_error;
    j["dropped_network"] = r.dropped_network;
    j["dropped_other"] = r.dropped_other;
    j["sample_customers"] = r.sample_customers;
    // The report struct has no field for this key; it is written as an empty array so that readers
    // still find it.
    j["sample_payments"] = nlohmann::ordered_json::array();
    j["errors"] = r.errors;
    j["coverage_note"] = r.coverage_note;
}

}  // namespace quorvane::utage
