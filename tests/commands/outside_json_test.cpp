/*
 * Checks the nesting limit for JSON that comes from outside. A text nested too deeply gives a
 * discarded value, just as broken JSON does, so callers need one is_discarded() check for both.
 */
#include "commands/outside_json.h"

#include <string>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// Writes all opening brackets first, then as many closing ones: depth 2 gives [[]].
std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(OutsideJsonTest, DepthIsCountedOutsideStringsOnly) {
    struct Case {
        std::string text;
        std::size_t max_depth;
        bool within;
    };
    const Case cases[] = {
        {"{}", 1, true},
        {"{\"a\":[1]}", 1, false},
        {"{\"a\":[1]}", 2, true},
        {"\"[[[[[[\"", 1, true},               // brackets inside a string
        {"{\"k\\\"[[\":\"]]\"}", 1, true},      // an escaped quote keeps the string open
        {nested_arrays(64), 64, true},
        {nested_arrays(65), 64, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_depth_within(c.text, c.max_depth), c.within) << c.text;
    }
}

TEST(OutsideJsonTest, TooDeepIsRefusedLikeTextThatIsNotJson) {
    // 100,000 nested arrays: parsed, then written back out, this ran the stack out.
    const std::string hostile = "{\"metadata\":" + nested_arrays(100000) + "}";
    EXPECT_TRUE(parse_outside_json(hostile).is_discarded());
    EXPECT_TRUE(parse_outside_ordered_json(hostile).is_discarded());
    EXPECT_TRUE(parse_outside_json("{oops").is_discarded());
    // A shallow text must still parse to its values, or refusing everything would pass this test.
    const auto ok = parse_outside_json("{\"id\":\"ch_1\",\"metadata\":{\"a\":[1,2]}}");
    ASSERT_FALSE(ok.is_discarded());
    EXPECT_EQ(ok["metadata"]["a"][1], 2);
}

}  // namespace
}  // namespace quorvane
