#include "base/file_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "support/temp_home.h"
#include "support/within.h"

using namespace quorvane;
using quorvane::testing::TempHome;
using quorvane::testing::within;
namespace fs = std::filesystem;

namespace {

TEST(FileLock, IsMadeOwnerOnlyAndGivesUpOnAHolderThatStays) {
    TempHome home;
    const fs::path file = home.root() / "x.lock";
    std::mutex saves;
    {
        auto held = FileLock::take(file, saves, std::chrono::milliseconds(100));
        ASSERT_TRUE(held.ok()) << held.error().message();
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Another open of the file holds it, as another process would.
    int other = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(::flock(other, LOCK_EX), 0);
    auto r = within(std::chrono::seconds(10), "take a held lock",
                    [&] { return FileLock::take(file, saves, std::chrono::milliseconds(100)); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::errc::timed_out);
    ::close(other);
    EXPECT_TRUE(FileLock::take(file, saves, std::chrono::milliseconds(100)).ok());
    EXPECT_TRUE(fs::exists(file)) << "the lock file stays";
}

TEST(FileLock, WhatIsNoRegularFileIsRefusedWithoutWaiting) {
    TempHome home;
    std::mutex saves;
    const fs::path fifo = home.root() / "fifo.lock";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path target = home.root() / "target";
    const fs::path link = home.root() / "link.lock";
    fs::create_symlink(target, link);
    for (const fs::path& p : {fifo, link, fs::path(home.root())}) {
        auto r = within(std::chrono::seconds(10), p.string(), [&] { return FileLock::take(p, saves); });
        ASSERT_FALSE(r.ok()) << p;
        EXPECT_EQ(r.error(), std::errc::invalid_argument) << p << ": " << r.error().message();
    }
    EXPECT_FALSE(fs::exists(target)) << "the link was followed";
}

}  // namespace
