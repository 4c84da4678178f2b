#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/fixtures.h"

namespace quorvane {
namespace {

using testing::ShopDb;

TEST(Format, NumberWritersAndTheLivePaymentCondition) {
    struct Case {
        int64_t v;
        const char* text;
    };
    const Case commas[] = {{0, "0"},           {100, "100"},      {999, "999"},         {1000, "1,000"},
                           {999999, "999,999"}, {1000000, "1,000,000"}, {-5, "-5"},      {-1000, "-1,000"},
                           {-123456, "-123,456"}, {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const Case& c : commas) EXPECT_EQ(jp_comma(c.v), c.text) << c.v;
    const Case yen[] = {{7, "7"},           {70000, "70,000"},       {123456789, "123,456,789"}, {1000, "1,000"},
                        {-100, "-100"},     {-100000, "-100,000"},   {-1000000, "-1,000,000"}};
    for (const Case& c : yen) EXPECT_EQ(jp_comma(c.v), c.text) << c.v;
    EXPECT_EQ(kLivePayment.size(), 45u);

    ShopDb shop;
    int txn = 1;
    for (const char* source : {"utage_kessai", "stripe", "utage_kessai_deprecated_daily", "xdeprecatedx", "old_deprecated"}) {
        auto r = shop.db().run(
            "INSERT INTO import_payment (source, txn_id, txn_date, amount) VALUES (?1, ?2, '2026-01-01', 1)", source,
            "t" + std::to_string(txn++));
        ASSERT_TRUE(r.ok()) << r.error().message;
    }
    EXPECT_EQ(shop.one_text(live_sql("SELECT group_concat(source, ',') FROM (SELECT source FROM import_payment WHERE ",
                                     " ORDER BY id)")),
              "utage_kessai,stripe,xdeprecatedx,old_deprecated");
}

}  // namespace
}  // namespace quorvane
