/*
 * Checks the desktop entry that starts the program at login: where it is placed, what it contains,
 * and how enabling, querying and disabling act on that one file. Being enabled follows the file,
 * so the first test walks through the states in order. The others look at the quoting of the
 * program path and at the folder used without XDG_CONFIG_HOME.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_home.h"

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

TEST(Autostart, EnableWritesTheEntryIsEnabledReadsItDisableRemovesIt) {
    testing::TempHome home;
    fs::path want = home.root() / "config" / "autostart" / "com.orin.quorvane.desktop";
    ASSERT_EQ(*autostart_file(), want);

    EXPECT_FALSE(*autostart_is_enabled());
    ASSERT_TRUE(autostart_enable("/opt/quorvane/quorvane").ok());
    EXPECT_TRUE(*autostart_is_enabled());
    std::string text = testing::read_file(want);
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    EXPECT_NE(text.find("\nExec=\"/opt/quorvane/quorvane\" --hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
    // The .tmp file must be gone once the entry is in place.
    EXPECT_FALSE(fs::exists(want.string() + ".tmp"));

    // Enabling again replaces the entry.
    ASSERT_TRUE(autostart_enable("/usr/bin/quorvane").ok());
    EXPECT_NE(testing::read_file(want).find("Exec=\"/usr/bin/quorvane\" --hidden\n"), std::string::npos);

    ASSERT_TRUE(autostart_disable().ok());
    EXPECT_FALSE(fs::exists(want));
    EXPECT_FALSE(*autostart_is_enabled());
    EXPECT_TRUE(autostart_disable().ok()) << "removing an absent entry succeeds";
}

TEST(Autostart, ExecLineQuotesThePath) {
    struct Case {
        const char* exe;
        const char* exec;
    };
    // Two layers of escaping add up. Quoting puts a backslash before $, a double quote or a
    // backslash, and the entry's string rules then double each backslash: $ gets two in front, and
    // a single backslash becomes four. A percent sign is doubled because it otherwise begins a
    // field code.
    const Case cases[] = {
        {"/opt/my apps/quorvane", "Exec=\"/opt/my apps/quorvane\" --hidden\n"},
        {"/opt/$HOME/q", "Exec=\"/opt/\\\\$HOME/q\" --hidden\n"},
        {"/opt/a\"b/q", "Exec=\"/opt/a\\\\\"b/q\" --hidden\n"},
        {"/opt/100%/q", "Exec=\"/opt/100%%/q\" --hidden\n"},
        {"/opt/back\\slash/q", "Exec=\"/opt/back\\\\\\\\slash/q\" --hidden\n"},
    };
    for (const Case& c : cases) {
        auto entry = autostart_entry(c.exe);
        ASSERT_TRUE(entry.ok()) << c.exe;
        EXPECT_NE(entry->find(c.exec), std::string::npos) << c.exe << "\n" << *entry;
    }
    EXPECT_FALSE(autostart_entry("quorvane").ok()) << "a relative path never goes into the entry";
    // A line break in the path would start a new key in the entry, so the path is refused.
    EXPECT_FALSE(autostart_entry("/opt/a\nX-Evil=1/q").ok());
}

TEST(Autostart, FallsBackToDotConfigWithoutXdgConfigHome) {
    testing::TempHome home;
    // Copied into a string because unsetenv may invalidate the pointer from getenv. The variable
    // is restored before the assertions, so a failure cannot leave it unset for later tests.
    std::string saved = std::getenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CONFIG_HOME");
    auto file = autostart_file();
    setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(*file, home.root() / "home" / ".config" / "autostart" / "com.orin.quorvane.desktop");
}

}  // namespace
}  // namespace quorvane::platform
