// An update from end to end, as the installed program does it: a copy of
// the headless driver installed at the production place
// (/Applications/quorvane.app/Contents/MacOS/quorvane), a release manifest
// served on 127.0.0.1, and a key and signatures made with Debian's minisign.
//
//   quorvane_update_e2e PATH/TO/quorvane-invoke
//
// Runs as root (it writes /Applications) and removes what it created.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "koushin/updater.h"
#include "support/fake_http.h"
#include "support/temp_home.h"
#include "support/update_kit.h"

// POSIX leaves the declaration of environ to the program. run() copies its entries into each
// child's environment, so this process's own environment is never changed.
extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Set once by main, before any test runs. SetUp installs a copy of this file, and the tests
// compare the installed program with it byte for byte to show that no update took place.
fs::path g_driver;

const fs::path kApplications = "/Applications";
const fs::path kBundle = kApplications / "quorvane.app";
const fs::path kProgram = kBundle / "Contents" / "MacOS" / "quorvane";
// Every bundle this test installs carries it; a bundle without it is not
// the test's and is never touched.
const fs::path kMarkInBundle = fs::path("Contents") / ".quorvane-update-test";

// The status is the exit code, or -1 when the program could not be started or did not exit by
// itself, for instance when a signal ended it. After a failed start both texts stay empty.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Runs a program with extra environment entries, its output in files.
Outcome run(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
        const fs::path& scratch) {
    // Each run reuses these two names and empties the files on opening, so one run's output has to
    // be read before the next run starts. Files need no draining while the parent waits, as pipes
    // would.
    const fs::path out = scratch / "stdout", err = scratch / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input is empty, so a program that asks a question meets the end of input instead of
    // waiting at a terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv holds bare pointers into these strings. The list must be complete before the first
    // pointer is taken, because a growing vector moves its strings, and it must live until the
    // spawn returns. The same holds for env_s and envp below.
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e) env_s.emplace_back(*e);
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    Outcome r;
    pid_t pid = 0;
    // posix_spawn returns the error number itself and makes no search along PATH, so callers pass
    // a full path.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return r;
    int status = 0;
    // The files are read only after the child has ended, when its output is complete.
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

// Only line ends at the very end go, "a\r\n\n" becoming "a"; spaces stay, so the exact comparisons
// still notice them.
std::string trim_end(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Gives the matching lines in their order, without line ends: "a1\nb\na2" with the prefix "a"
// gives "a1" and "a2". A last line without a line end counts too.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        // With position 0, rfind can match only at the front of the line, so a prefix further in
        // does not count.
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// SetUp installs the driver, makes the key, signs one package and serves it. A test then calls
// announce() to publish a manifest, may replace the served bytes with serve(), and runs commands
// through the installed program. announce() has to come first, since SetUp publishes no manifest.
class UpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once and the test body does not run, but TearDown still does. The
        // two flags tell it what there is to remove.
        if (geteuid() != 0) GTEST_SKIP() << "needs root: it installs into /Applications";
        if (fs::exists(kBundle) && !fs::exists(kBundle / kMarkInBundle))
            GTEST_SKIP() << kBundle << " exists and is not this test's: not touched";
        // Reached only when the bundle is absent or carries the mark; removing an absent path is
        // no error.
        fs::remove_all(kBundle);  // a copy an interrupted run left
        if (!fs::exists(kApplications)) {
            fs::create_directory(kApplications);
            made_applications = true;
        }
        fs::create_directories(kProgram.parent_path());
        fs::copy_file(g_driver, kProgram);
        // With the mark in place, a later run can recognise this bundle as its own if this run is
        // interrupted before TearDown.
        write_file(kBundle / kMarkInBundle, "");
        installed = true;

        scratch = home.root();
        // -W makes a key without a password, so neither this step nor the signing has to prompt
        // for one. A failed assertion here keeps the test body from running.
        ASSERT_EQ(run("/usr/bin/minisign", {"-G", "-W", "-p", (scratch / "k.pub").string(), "-s",
                                            (scratch / "k.sec").string()},
                      {}, scratch)
                      .status,
                  0)
            << "minisign -G";
        // The key is passed as base64 of the whole public key file, its comment line included, as
        // the signature below is of the whole .minisig file.
        env = {"QUORVANE_UPDATE_URL=" + server.base_url() + "/latest.json",
               "QUORVANE_UPDATE_PUBKEY=" + testing::base64(read_file(scratch / "k.pub")),
               "QUORVANE_TEST_RESTART_MARK=" + (scratch / "mark").string()};

        auto entries = testing::script_bundle("1.73.29");
        // The update replaces the bundle, so the new one has to bring the mark itself; otherwise a
        // copy left by an interrupted run would count as someone else's and all later runs would
        // skip.
        entries.push_back({"quorvane.app/" + kMarkInBundle.string(), "", 0644, testing::PackageEntry::Kind::File, ""});
        package = testing::make_package(entries);
        write_file(scratch / "pkg.tar.gz", package);
        // minisign writes the signature beside the package as pkg.tar.gz.minisig; -t sets its
        // trusted comment, which names the version.
        ASSERT_EQ(run("/usr/bin/minisign", {"-S", "-s", (scratch / "k.sec").string(), "-m",
                                            (scratch / "pkg.tar.gz").string(), "-t", "quorvane 1.73.29"},
                      {}, scratch)
                      .status,
                  0)
            << "minisign -S";
        signature = testing::base64(read_file(scratch / "pkg.tar.gz.minisig"));
        serve(package);
    }

    // The bundle goes first because fs::remove deletes a directory only when it is empty. A folder
    // that was there before the test is left alone.
    void TearDown() override {
        if (installed) fs::remove_all(kBundle);
        if (made_applications) fs::remove(kApplications);
    }

    // Only the version varies. The signature is always the one made over the original package,
    // whatever serve() hands out. The handler keeps its own copy of the body because it runs after
    // this function has returned.
    void announce(const std::string& version) {
        json platforms;
        platforms[koushin::platform_key()] = {{"url", server.base_url() + "/pkg.tar.gz"}, {"signature", signature}};
        std::string body = json{{"version", version}, {"notes", "テスト版"}, {"platforms", platforms}}.dump();
        server.on("/latest.json", [body](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    }
    void serve(const std::string& bytes) {
        server.on("/pkg.tar.gz", [bytes](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes, "application/gzip");
        });
    }
    // Each call is a new process started from the installed place, so after an update the same
    // call runs the new version.
    Outcome installed_program(const std::string& command) { return run(kProgram, {command}, env, scratch); }

    // What /Applications holds besides what was there before the test.
    std::vector<std::string> beside_bundle() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(kApplications))
            if (e.path().filename().string().find("quorvane") != std::string::npos)
                names.push_back(e.path().filename().string());
        return names;
    }

    testing::TempHome home;
    testing::FakeHttpServer server;
    fs::path scratch;
    std::vector<std::string> env;
    std::string package, signature;
    bool made_applications = false, installed = false;
};

TEST_F(UpdateEndToEnd, ANewerSignedPackageInstallsAndTheRestartedProgramIsTheNewVersion) {
    announce("1.73.29");
    Outcome check = installed_program("update_check");
    EXPECT_EQ(check.status, 0) << check.err;
    // The comparison is of the whole text, so the order of the keys counts as well.
    EXPECT_EQ(trim_end(check.out),
              R"({"available":true,"version":"1.73.29","notes":"テスト版","current":"1.73.28","error":""})");

    Outcome install = installed_program("update_install");
    EXPECT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, "") << "the call is never answered";
    auto phases = lines_starting(install.err, "emit: update://phase ");
    EXPECT_EQ(phases, (std::vector<std::string>{R"(emit: update://phase "check")", R"(emit: update://phase "download")",
                                                R"(emit: update://phase "restart")"}));
    auto progress = lines_starting(install.err, "emit: update://progress ");
    ASSERT_FALSE(progress.empty());
    // dump() writes the keys sorted and without spaces, so a package of 5000 bytes must end with
    // {"downloaded":5000,"total":5000}.
    const json last = {{"downloaded", package.size()}, {"total", package.size()}};
    EXPECT_EQ(progress.back(), "emit: update://progress " + last.dump());
    // The program started in place of the driver is the installed one.
    EXPECT_EQ(trim_end(read_file(scratch / "mark")), "1.73.29 update_install");
    EXPECT_EQ(read_file(kBundle / "Contents" / "version.txt"), "1.73.29\n");
    Outcome again = installed_program("app_version");
    EXPECT_EQ(again.status, 0);
    // The mark now holds this command alone, so this second start came from the new program too.
    EXPECT_EQ(trim_end(read_file(scratch / "mark")), "1.73.29 app_version");
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"quorvane.app"});
}

TEST_F(UpdateEndToEnd, OneByteChangedIsRefusedAndTheOldProgramStaysRunnable) {
    announce("1.73.29");
    std::string changed = package;
    // Flipping one bit keeps the length, so the size cannot give the change away and the signature
    // has to.
    changed[changed.size() / 2] ^= 0x01;
    serve(changed);

    Outcome install = installed_program("update_install");
    EXPECT_EQ(install.status, 1);
    const std::string text = "署名が合いません。落とした中身は署名されたものと違います。";
    EXPECT_EQ(trim_end(install.out), json(text).dump());
    auto phases = lines_starting(install.err, "emit: update://phase ");
    // Fatal, because the next line reads the third element.
    ASSERT_EQ(phases.size(), 3u) << install.err;
    EXPECT_EQ(phases[2], "emit: update://phase " + json("error:" + text).dump());
    EXPECT_TRUE(lines_starting(install.err, "restart").empty());

    EXPECT_EQ(read_file(kProgram), read_file(g_driver)) << "the old program is untouched";
    Outcome version = installed_program("app_version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(trim_end(version.out), R"("1.73.28")");
    EXPECT_EQ(beside_bundle(), std::vector<std::string>{"quorvane.app"});
}

// The package on offer is intact and correctly signed, so the version alone has to stop the
// install: 1.73.28 equals the running version and is not newer.
TEST_F(UpdateEndToEnd, AManifestThatIsNotNewerStopsAfterTheCheckPhase) {
    announce("1.73.28");
    Outcome check = installed_program("update_check");
    EXPECT_EQ(trim_end(check.out), R"({"available":false,"version":"1.73.28","notes":"","current":"1.73.28","error":""})");

    Outcome install = installed_program("update_install");
    EXPECT_EQ(install.status, 1);
    EXPECT_EQ(trim_end(install.out), R"("新しい版はありません（置き場が空でした）")");
    // The prefix covers every event, so this also rules out a download, progress or an error
    // phase.
    EXPECT_EQ(lines_starting(install.err, "emit: "), std::vector<std::string>{R"(emit: update://phase "check")"});
    EXPECT_EQ(read_file(kProgram), read_file(g_driver));
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has already taken its own flags out of argv, so exactly the driver's path
    // must remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quorvane_update_e2e PATH/TO/quorvane-invoke\n");
        return 2;
    }
    quorvane::g_driver = std::filesystem::absolute(argv[1]);
    return RUN_ALL_TESTS();
}
