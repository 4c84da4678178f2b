/*
 * Pins down the wording of JSON error messages: how a value is described, how type, value and
 * missing-field errors are built from that description, and how a caught library exception is
 * reduced to its detail. The tests share no state, and most run a table of cases through the
 * helpers, comparing whole strings, so any change of wording fails here.
 */
#include "base/json_error.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

using nlohmann::json;

TEST(JsonError, NamesEachKindOfValueTheWayTheReaderDoes) {
    struct Case {
        json value;
        const char* text;
    };
    // The largest unsigned 64-bit number must keep all its digits and not turn negative, and
    // quotes and line breaks inside a string come out escaped.
    const Case cases[] = {
        {json(nullptr), "null"},
        {json(true), "boolean `true`"},
        {json(-3), "integer `-3`"},
        {json(18446744073709551615ull), "integer `18446744073709551615`"},
        {json(1.5), "floating point `1.5`"},
        {json("5"), "string \"5\""},
        {json("改行\n\"引用\""), "string \"改行\\n\\\"引用\\\"\""},
        {json::array({1}), "sequence"},
        {json::object({{"a", 1}}), "map"},
        {json::binary({1, 2}), "bytes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json_value_text(c.value), c.text) << c.value.dump();
        EXPECT_EQ(invalid_type(c.value, "i64"), std::string("invalid type: ") + c.text + ", expected i64");
        EXPECT_EQ(invalid_value(c.value, "u64"), std::string("invalid value: ") + c.text + ", expected u64");
    }
}

TEST(JsonError, AStringThatIsNotUtf8IsNamedWithoutThrowing) {
    // The library's default dump throws on invalid UTF-8; here the stray byte 0xFF must become
    // U+FFFD, the bytes EF BF BD.
    EXPECT_EQ(json_value_text(json(std::string("a\xff"))), "string \"a\xEF\xBF\xBD\"");
}

TEST(JsonError, AMissingFieldAndAMemberOfTheWrongType) {
    EXPECT_EQ(missing_field("expires_in"), "missing field `expires_in`");
    const json j = {{"n", 5}, {"big", 18446744073709551615u}, {"f", 1.5}, {"s", "2"}};
    EXPECT_EQ(member_i64_or_throw(j, "n"), 5);
    struct Case {
        const char* key;
        const char* detail;
    };
    // Nothing is coerced: 1.5 is not cut to 1, "2" is not parsed, and `big` exceeds the signed
    // maximum 9223372036854775807.
    const Case cases[] = {
        {"f", "invalid type for key 'f': 1.5, expected i64"},
        {"s", "invalid type for key 's': \"2\", expected i64"},
        {"big", "invalid type for key 'big': 18446744073709551615, expected i64"},
        {"gone", "key 'gone' not found"},
    };
    for (const Case& c : cases) {
        try {
            (void)member_i64_or_throw(j, c.key);
            // Without this, a call that returned normally would pass unnoticed; being non-fatal,
            // it lets the remaining keys run.
            ADD_FAILURE() << c.key;
        } catch (const json::exception& e) {
            EXPECT_EQ(json_error_detail(e), c.detail);
        }
    }
}

TEST(JsonError, TheDetailLosesTheLibraryTagAndNothingElse) {
    try {
        const json parsed = json::parse("{\"a\":");
        FAIL() << "parsed " << parsed.dump();
    } catch (const json::exception& e) {
        const std::string what = e.what();
        // Must stop the test on failure: were "] " absent, npos + 2 would wrap to 1 and the next
        // line would compare a meaningless substring.
        ASSERT_EQ(what.rfind("[json.exception.parse_error.101] ", 0), 0u) << what;
        EXPECT_EQ(json_error_detail(e), what.substr(what.find("] ") + 2));
    }
    try {
        (void)json(5).get<std::string>();
        FAIL() << "converted";
    } catch (const json::exception& e) {
        EXPECT_EQ(json_error_detail(e), "type must be string, but is number");
    }
    struct Case {
        const char* what;
        const char* detail;
    };
    // Only a complete leading library tag is cut; an unclosed tag, another bracketed prefix and
    // empty text come back unchanged.
    const Case cases[] = {
        {"[json.exception.out_of_range.403] key 'a' not found", "key 'a' not found"},
        {"a plain text", "a plain text"},
        {"[json.exception.no closing bracket", "[json.exception.no closing bracket"},
        {"[other] tag of another kind", "[other] tag of another kind"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(json_error_detail(std::string(c.what)), c.detail) << c.what;
}

}  // namespace
}  // namespace quorvane
