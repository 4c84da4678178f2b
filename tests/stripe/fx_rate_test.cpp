/*
 * Checks which exchange rate is picked from the import_payment rows, with and without a currency
 * filter. The steps share one database and rows are only added, so every expected rate depends on
 * the inserts before it. The table is renamed last because no lookup can succeed afterwards.
 */
#include "stripe/fx_rate.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace quorvane::testing {
namespace {

TEST(LatestFxRate, NewestForeignRateOfAnySource) {
    ShopDb shop;
    EXPECT_FALSE(stripe::latest_fx_rate(shop.db()));
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, fx_rate) VALUES "
              "('stripe','a','2025-06-30',1.0),('stripe','b','2025-06-29',0),('stripe','c','2025-06-28',NULL);");
    EXPECT_FALSE(stripe::latest_fx_rate(shop.db()));  // yen rows only

    // Both dates are older than the 1.0, 0 and NULL rows above, so unusable rates must be dropped
    // before the newest date is chosen.
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, fx_rate) VALUES "
              "('stripe','d','2024-01-05',148.5),('stripe','e','2023-12-31',151.0);");
    EXPECT_DOUBLE_EQ(*stripe::latest_fx_rate(shop.db()), 148.5);

    // The same latest day: the row stored last wins.
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, fx_rate) VALUES "
              "('csv:x','f','2024-01-05',149.25),('stripe','g','2024-01-05',-3.0);");
    // The -3.0 row was stored last but is not positive, so 149.25 wins.
    EXPECT_DOUBLE_EQ(*stripe::latest_fx_rate(shop.db()), 149.25);

    // Each currency has its own newest rate; the plain reading takes any.
    shop.exec("INSERT INTO import_payment (source, txn_id, txn_date, fx_rate, currency) VALUES "
              "('stripe','h','2024-02-01',150.5,'usd'),('stripe','i','2024-03-01',162.5,'eur'),"
              "('stripe','j','2024-04-01',0.11,'krw');");
    EXPECT_DOUBLE_EQ(*stripe::latest_fx_rate(shop.db()), 0.11);
    EXPECT_DOUBLE_EQ(*stripe::latest_fx_rate(shop.db(), "usd"), 150.5);
    // Upper case finds the row stored as eur.
    EXPECT_DOUBLE_EQ(*stripe::latest_fx_rate(shop.db(), "EUR"), 162.5);
    // A currency without rows gets no rate, not the 0.11 of another currency.
    EXPECT_FALSE(stripe::latest_fx_rate(shop.db(), "gbp"));

    // A statement that cannot run answers nothing.
    shop.exec("ALTER TABLE import_payment RENAME TO import_payment_old;");
    EXPECT_FALSE(stripe::latest_fx_rate(shop.db()));
    EXPECT_FALSE(stripe::latest_fx_rate(shop.db(), "usd"));
}

}  // namespace
}  // namespace quorvane::testing
