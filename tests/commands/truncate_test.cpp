/*
 * Checks that truncate counts code points and adds "…" when something was cut.
 */
#include "commands/truncate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Truncate, CountsCharactersNotBytesAndMarksTheCut) {
    std::string s200(200, 'a');
    EXPECT_EQ(quorvane::truncate(s200, 200), s200);
    EXPECT_EQ(quorvane::truncate(s200 + "b", 200), s200 + "…");

    std::string jp = "あいうえおかきくけこ";
    std::string cut = quorvane::truncate(jp, 5);
    EXPECT_EQ(cut, "あいうえお…");
    // Five kana and the mark take 3 bytes each: 6 × 3 = 18.
    EXPECT_EQ(cut.size(), 18u);
    EXPECT_EQ(quorvane::truncate(jp, 10), jp);

    EXPECT_EQ(quorvane::truncate("", 0), "");
    EXPECT_EQ(quorvane::truncate("x", 0), "…");
    EXPECT_EQ(quorvane::truncate("😀😀", 1), "😀…");
}

}  // namespace
