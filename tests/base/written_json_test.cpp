#include "base/written_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane {
namespace {

using nlohmann::ordered_json;

std::string dumped(const ordered_json& v) { return v.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

// Every text is written as nlohmann's dump writes it, the plain ones as they stand and the
// others (escapes, broken bytes) through nlohmann itself.
TEST(WrittenJson, TextsAreWrittenAsTheJsonLibraryWritesThem) {
    const std::vector<std::string> texts = {
        "",          "山田 花子",        "plain ascii", "\"quoted\"",    "back\\slash", "tab\tand\nline",
        "\x01\x1f",  "\x7f del",         "絵文字😀",    "broken \xff",   "cut \xe3\x81", "\xc0\xaf overlong",
        std::string("nul\0inside", 11), "lone \xed\xa0\x80 surrogate",
    };
    for (const std::string& t : texts) {
        std::string out = "[";
        append_json_string(out, t);
        EXPECT_EQ(out.substr(1), dumped(ordered_json(t))) << t;
    }
}

// A long array is written in chunks of whole elements, and the value's text has each written
// array in its place, other keys as the value has them.
TEST(WrittenJson, ChunksHoldWholeElementsAndTheTextPutsThemInPlace) {
    ordered_json want = {{"customers", {{"id", ordered_json::array()}, {"name", ordered_json::array()}}},
                         {"has_data", true},
                         {"unfilled", 2}};
    ArrayWriter ids(ordered_json::array({"customers", "id"}), 16);
    ArrayWriter names(ordered_json::array({"customers", "name"}), 16);
    ids.expect(500, 4);
    for (int i = 0; i < 500; ++i) {
        ids.integer(i * 1000);
        i % 7 == 0 ? names.null() : names.text("顧客\"" + std::to_string(i));
        want["customers"]["id"].push_back(i * 1000);
        want["customers"]["name"].push_back(i % 7 == 0 ? ordered_json(nullptr) : ordered_json("顧客\"" + std::to_string(i)));
    }
    WrittenJson w;
    w.value = {{"customers", {{"id", ordered_json::array()}, {"name", ordered_json::array()}}},
               {"has_data", true},
               {"unfilled", 2}};
    w.arrays.push_back(std::move(ids).done());
    w.arrays.push_back(std::move(names).done());
    for (const WrittenArray& a : w.arrays) {
        EXPECT_EQ(a.count, 500u);
        EXPECT_GT(a.chunks.size(), 20u);
        size_t elements = 0;
        for (const std::string& chunk : a.chunks) {
            ordered_json part = ordered_json::parse("[" + chunk + "]");
            elements += part.size();
            EXPECT_LT(chunk.size(), 16u + 24u) << "a chunk closes at its first element past the bound";
        }
        EXPECT_EQ(elements, 500u);
    }
    EXPECT_EQ(written_text(w.value, w.arrays), dumped(want));
    EXPECT_EQ(written_text(w.value, w.arrays).size() - dumped(w.value).size(), w.arrays[0].bytes() + w.arrays[1].bytes());

    // an empty written array, and a value without any
    WrittenJson empty;
    empty.value = {{"list", ordered_json::array()}};
    empty.arrays.push_back(ArrayWriter(ordered_json::array({"list"})).done());
    EXPECT_EQ(written_text(empty.value, empty.arrays), R"({"list":[]})");
    EXPECT_EQ(written_text(ordered_json::array({1, 2}), {}), "[1,2]");
}

}  // namespace
}  // namespace quorvane
