/*
 * Runs a table of argument lists through hidden_start, which must be true only when one whole
 * element equals --hidden, at whatever position. Different case, padding, an added value or a
 * single dash defeats the match, and an empty list gives false.
 */
#include "platform/hidden_flag.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvane::platform {
namespace {

TEST(HiddenFlag, OnlyTheExactArgumentCounts) {
    struct Case {
        std::vector<std::string> args;
        bool hidden;
    };
    const Case cases[] = {
        {{"quorvane", "x", "--hidden"}, true},
        {{"quorvane", "--hidden"}, true},
        {{"quorvane", "--hidden", "y"}, true},
        {{"--hidden"}, true},  // the program path is scanned too
        {{"quorvane", "--HIDDEN"}, false},
        {{"quorvane", "--hidden=1"}, false},
        {{"quorvane", "-hidden"}, false},
        {{"quorvane", " --hidden"}, false},
        {{"quorvane", "--hidden "}, false},
        {{"quorvane"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets make stray spaces inside an argument visible in the failure message.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(hidden_start(c.args), c.hidden) << shown;
    }
}

}  // namespace
}  // namespace quorvane::platform
