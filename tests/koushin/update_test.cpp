// The installation guard and the update commands: what update_check
// answers, and which events update_install sends on the way.
#include "koushin/update.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "koushin/updater.h"
#include "support/call_command.h"
#include "support/fake_app.h"
#include "support/fake_http.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "support/update_kit.h"
#include "support/within.h"

namespace quorvane::koushin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeApp;
using testing::FakeHttpServer;
using testing::ScopedEnv;
using testing::TempHome;
using testing::TestSigner;

// The sentence quotes the identifier that was refused, so it fits only tests that use exactly
// com.orin.quorvane.dev. The guard table spells out a separate text for the upper-case identifier.
const std::string kDevText = "この版は本番用ではありません（識別子 com.orin.quorvane.dev）。更新は本番の quorvane からだけ通します。";
// Answered when the executable path has too few parents to reach a bundle. "/MacOS/quorvane"
// yields only "/MacOS" and "/", one short of the three that are needed.
const std::string kNoPlace = "いま動いているアプリの置き場所が確かめられません。";

// The guard is fed plain strings, so no bundle has to exist on disk. A row with a wrong identifier
// and a wrong folder must answer with the identifier's text, which pins the order of the checks.
TEST(UpdateGuard, TestsInOrderAndTheFirstFailureDecides) {
    struct Case {
        const char* identifier;
        // The bundle is the third parent: from /Applications/quorvane.app/Contents/MacOS/quorvane
        // the steps are MacOS, Contents, quorvane.app. The folder that holds the bundle is then
        // compared with /Applications.
        const char* exe;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"com.orin.quorvane", "/Applications/quorvane.app/Contents/MacOS/quorvane", ""},
        // The identifier comes first, even in a wrong folder.
        {"com.orin.quorvane.dev", "/Users/a/Downloads/x/Contents/MacOS/quorvane", kDevText},
        {"com.orin.quorvane.dev", "/Applications/quorvane.app/Contents/MacOS/quorvane", kDevText},
        {"COM.ORIN.QUORVANE", "/Applications/quorvane.app/Contents/MacOS/quorvane",
         "この版は本番用ではありません（識別子 COM.ORIN.QUORVANE）。更新は本番の quorvane からだけ通します。"},
        {"com.orin.quorvane", "/Users/a/Downloads/quorvane.app/Contents/MacOS/quorvane",
         "この版は /Applications の外（/Users/a/Downloads）に置かれています。更新は /Applications/quorvane.app からだけ通します。"},
        {"com.orin.quorvane", "/Applications/quorvane 2.app/Contents/MacOS/quorvane",
         "この版は「quorvane 2.app」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：/Applications/quorvane 2.app）"},
        {"com.orin.quorvane", "/Applications/Quorvane.app/Contents/MacOS/quorvane",
         "この版は「Quorvane.app」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：/Applications/Quorvane.app）"},
        {"com.orin.quorvane", "/quorvane", kNoPlace},
        {"com.orin.quorvane", "/MacOS/quorvane", kNoPlace},
        {"com.orin.quorvane", "", kNoPlace},
        // Three parents found, the last one the root: no name.
        {"com.orin.quorvane", "/Contents/MacOS/quorvane",
         "この版は「」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：/）"},
        // Compared as they are: no resolving of links, no case folding.
        {"com.orin.quorvane", "/applications/quorvane.app/Contents/MacOS/quorvane",
         "この版は /Applications の外（/applications）に置かれています。更新は /Applications/quorvane.app からだけ通します。"},
        // A separator at the end names the same file.
        {"com.orin.quorvane", "/Applications/quorvane.app/Contents/MacOS/quorvane/", ""},
        {"com.orin.quorvane", "quorvane.app/Contents/MacOS/quorvane",
         "この版は /Applications の外（）に置かれています。更新は /Applications/quorvane.app からだけ通します。"},
        // A name that is not UTF-8 reads as the empty text.
        {"com.orin.quorvane", "/Applications/\xff.app/Contents/MacOS/quorvane",
         "この版は「」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：/Applications/\xff.app）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.exe);
        auto r = precheck_from(c.identifier, c.exe);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error();
        } else {
            // ASSERT leaves the whole test, not just this round of the loop, so the rows after a
            // wrongly accepted path are not run. It has to stand before error() is read.
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

// The test program runs from the build folder: never the install location.
TEST(UpdateCommands, ARefusedGuardAnswersInUpdateInfoAndSendsNoEvent) {
    // Declared before the state that opens a database inside it, so the state is destroyed first
    // and the folder outlives it.
    TempHome home;
    AppState state{home.db_path()};
    // The commands look up the running program themselves, so the expected text is worked out from
    // the same real path. The link exists only where Linux-style /proc is mounted.
    const auto exe = fs::read_symlink("/proc/self/exe");
    // The first identifier is refused by name. The second passes that check and is refused for the
    // place of the test program, so both branches are reached through the commands.
    for (const char* id : {"com.orin.quorvane.dev", "com.orin.quorvane"}) {
        SCOPED_TRACE(id);
        FakeApp app;
        app.id = id;
        const std::string text = precheck_from(id, exe).error().display();
        // Only this text can be fixed in advance. The other one depends on the folder the tests
        // were built in.
        if (std::string(id) == "com.orin.quorvane.dev") {
            EXPECT_EQ(text, kDevText);
        }

        // A refusal is an ordinary answer here: the call succeeds and carries the reason in its
        // error field, with the running version in both version and current.
        Answer check = testing::call_command("update_check", json::object(), &state, &app);
        ASSERT_TRUE(check.ok);
        // Comparing the dumped strings fixes the order of the keys as well as their values, since
        // ordered_json keeps them in the order written here.
        EXPECT_EQ(check.value.dump(), nlohmann::ordered_json({{"available", false},
                                                              {"version", "1.73.28"},
                                                              {"notes", ""},
                                                              {"current", "1.73.28"},
                                                              {"error", text}})
                                          .dump());
        EXPECT_EQ(update_precheck(app).error(), text);

        // The same refusal makes this command fail, with the bare sentence as its value. Not even
        // the "check" phase may be sent, because the guard runs before the first event.
        Answer install = testing::call_command("update_install", json::object(), &state, &app);
        EXPECT_FALSE(install.ok);
        EXPECT_EQ(install.value, text);
        EXPECT_TRUE(app.events().empty());
        EXPECT_EQ(app.restarts(), 0);
    }
}

// After the guard: a manifest server, a signed package, and a bundle
// standing for the installed one.
class UpdateFlow : public ::testing::Test {
protected:
    // Also called by hand between the cases of one test, so it must put back whatever a case may
    // change: bundle, address, key, package and manifest. The package has to be built before it is
    // served and signed.
    void SetUp() override {
        bundle = home.root() / "Applications" / "quorvane.app";
        exe = bundle / "Contents" / "MacOS" / "quorvane";
        testing::write_script_bundle(bundle, "1.73.28");
        // check_for_update takes no arguments, so these two variables are how a test points it at
        // the local server and the test key.
        env.set("QUORVANE_UPDATE_URL", server.base_url() + "/latest.json");
        env.set("QUORVANE_UPDATE_PUBKEY", signer.pubkey_setting());
        package = testing::make_package(testing::script_bundle("1.73.29"));
        serve_package(package);
        announce("1.73.29", signer.sign(package));
    }

    // Replaces the manifest served so far. The signature is passed in separately from the package,
    // which lets a test announce one that does not match the bytes on offer. The entry is filed
    // under platform_key(), so it is found on whichever machine runs the tests.
    void announce(const std::string& version, const std::string& signature, const std::string& notes = "") {
        json platforms;
        platforms[platform_key()] = {{"url", server.base_url() + "/pkg.tar.gz"}, {"signature", signature}};
        json manifest = {{"version", version}, {"notes", notes}, {"platforms", platforms}};
        // The body is captured by value because the handler runs after this function has returned
        // and its locals are gone.
        server.on("/latest.json", [body = manifest.dump()](const httplib::Request&, httplib::Response& res) {
            res.set_content(body, "application/json");
        });
    }
    // Changes only the bytes. The manifest keeps its old signature until announce is called again,
    // and the refusal tests rely on that mismatch.
    void serve_package(const std::string& bytes) {
        server.on("/pkg.tar.gz", [bytes](const httplib::Request&, httplib::Response& res) {
            res.set_content(bytes, "application/gzip");
        });
    }

    // Keeps the order of sending and drops the progress events, so a test can compare the whole
    // sequence of phases at once.
    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : app.events())
            if (event == "update://phase") out.push_back(payload.get<std::string>());
        return out;
    }
    std::vector<json> progress() const {
        std::vector<json> out;
        for (const auto& [event, payload] : app.events())
            if (event == "update://progress") out.push_back(payload);
        return out;
    }
    // The file ends in a newline, hence the "\n" in the expected values.
    std::string installed_version() const { return testing::read_file(bundle / "Contents" / "version.txt"); }

    TempHome home;
    ScopedEnv env;
    FakeHttpServer server;
    TestSigner signer;
    FakeApp app;
    fs::path bundle, exe;
    std::string package;
};

// The full path from check to restart. install_update makes its own check, so "check" comes first
// although check_for_update has already been called.
TEST_F(UpdateFlow, ANewerSignedPackageInstallsThenRestarts) {
    announce("1.73.29", signer.sign(package), "速くなりました");
    UpdateInfo info = check_for_update();
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.version, "1.73.29");
    EXPECT_EQ(info.notes, "速くなりました");
    EXPECT_EQ(info.current, "1.73.28");
    EXPECT_EQ(info.error, "");
    EXPECT_TRUE(app.events().empty()) << "a check sends nothing";

    auto r = install_update(app, exe);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(phases(), (std::vector<std::string>{"check", "download", "restart"}));
    auto steps = progress();
    ASSERT_FALSE(steps.empty());
    // The served body has a known length, so the last step must report the same number on both
    // sides, the size of the package.
    EXPECT_EQ(steps.back(), json({{"downloaded", package.size()}, {"total", package.size()}}));
    EXPECT_EQ(app.restarts(), 1);
    EXPECT_EQ(installed_version(), "1.73.29\n");
    // The restart event comes after the last progress event.
    EXPECT_EQ(app.events().back().first, "update://phase");
}

TEST_F(UpdateFlow, OneByteChangedIsRefusedBeforeAnythingIsInstalled) {
    std::string changed = package;
    // Flipping one bit keeps the size unchanged, so the length cannot give the change away and the
    // signature check has to catch it.
    changed[changed.size() / 2] ^= 0x20;
    serve_package(changed);
    auto r = install_update(app, exe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "署名が合いません。落とした中身は署名されたものと違います。");
    // A failure after the download has begun is also sent as a last phase, "error:" followed by
    // the sentence that the call returns.
    EXPECT_EQ(phases(), (std::vector<std::string>{"check", "download", "error:" + r.error().display()}));
    EXPECT_EQ(app.restarts(), 0);
    EXPECT_EQ(installed_version(), "1.73.28\n");
}

// Both failures come before any download. The caller gets the error, but the events end at
// "check", with no "error:" phase.
TEST_F(UpdateFlow, NothingNewerOrNoManifestStopsAfterTheCheckPhase) {
    announce("1.73.28", signer.sign(package));
    // Having nothing newer is no error for a check, while install_update below turns the same
    // state into a failure.
    EXPECT_EQ(check_for_update().error, "");
    EXPECT_FALSE(check_for_update().available);
    auto r = install_update(app, exe);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "新しい版はありません（置き場が空でした）");
    EXPECT_EQ(phases(), std::vector<std::string>{"check"});

    server.on("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    UpdateInfo info = check_for_update();
    EXPECT_FALSE(info.available);
    EXPECT_EQ(info.version, "1.73.28");
    EXPECT_EQ(info.error, "更新の置き場が HTTP 503 を返しました");
    // A fresh app, since the first one already holds the "check" event of the earlier attempt and
    // would spoil the count.
    FakeApp second;
    EXPECT_EQ(install_update(second, exe).error(), "更新の置き場が HTTP 503 を返しました");
    EXPECT_EQ(second.events().size(), 1u);
    EXPECT_EQ(installed_version(), "1.73.28\n");
}

// Each step that stops an install answers its own kind of failure, with the
// sentence the owner is shown; none of them touches the installed version.
TEST_F(UpdateFlow, EachStepThatStopsAnInstallTellsItsKind) {
    using Kind = UpdateError::Kind;
    struct Case {
        const char* what;
        // Runs after SetUp and spoils exactly one thing, so the steps before the one under test
        // still succeed.
        std::function<void()> arrange;
        Kind kind;
        std::string text;  // ends in a space: only its start is fixed
    };
    const Case cases[] = {
        {"a refused guard", [&] { app.id = "com.orin.quorvane.dev"; }, Kind::Refused, kDevText},
        {"an unusable key", [&] { env.set("QUORVANE_UPDATE_PUBKEY", "%%%"); }, Kind::Setup,
         "更新の公開鍵が読めません（鍵の行が base64 ではありません）"},
        {"an endpoint that is not there", [&] { env.set("QUORVANE_UPDATE_URL", "http://127.0.0.1:1/latest.json"); },
         Kind::Unreachable, "更新の置き場に届きませんでした: "},
        {"an endpoint that answers 503",
         [&] { server.on("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 503; }); },
         Kind::HttpStatus, "更新の置き場が HTTP 503 を返しました"},
        {"a manifest that is no object",
         [&] {
             // Valid JSON of the wrong shape, so the refusal comes from the check for an object
             // and not from the parser.
             server.on("/latest.json", [](const httplib::Request&, httplib::Response& res) {
                 res.set_content("[]", "application/json");
             });
         },
         Kind::Manifest, "更新の案内が JSON のオブジェクトではありません"},
        {"nothing newer", [&] { announce("1.73.28", signer.sign(package)); }, Kind::NoRelease,
         "新しい版はありません（置き場が空でした）"},
        {"a changed package", [&] { serve_package(package + "x"); }, Kind::Signature,
         "署名が合いません。落とした中身は署名されたものと違います。"},
        {"a signed package that is no archive",
         [&] {
             // The new bytes are signed properly, so they pass the signature check and fail only
             // when they are unpacked.
             serve_package("no archive");
             announce("1.73.29", signer.sign("no archive"));
         },
         Kind::Install, "新しい版の包みを広げられませんでした: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();  // each case starts from the announced, signed package
        // SetUp leaves the app alone, so the identifier changed by the refused-guard case is put
        // back here. Otherwise that change would stay for the later cases.
        app.id = testing::FakeApp().id;
        c.arrange();
        // update_install itself would run the guard on this test program's
        // own place; past the guard the steps are install_update's.
        auto r = c.kind == Kind::Refused ? update_install(app) : install_update(app, exe);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind, c.kind) << r.error();
        // Marks the texts that continue with details from a library or the system. Reading back()
        // needs a non-empty text, which every row has.
        if (c.text.back() == ' ') {
            EXPECT_TRUE(r.error().display().starts_with(c.text)) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.text);
        }
        EXPECT_EQ(err_to_string(r.error()), r.error().display());
        // The app is shared by all cases and its count is not reset, so zero here also covers the
        // cases before.
        EXPECT_EQ(app.restarts(), 0);
        EXPECT_EQ(installed_version(), "1.73.28\n");
    }
}

// The server's handler and the installer take turns: each piece is held back until the progress
// event for the earlier bytes has arrived. Without that wait, pieces could be read together and
// the sums checked below would depend on timing.
TEST_F(UpdateFlow, ProgressIsCumulativeAndTotalNullWithoutAnAnnouncedLength) {
    // Three pieces of 100, 200 and 50 bytes without a length, each after the
    // client has counted the one before.
    server.on("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/gzip", [this](size_t, httplib::DataSink& sink) {
            uint64_t sent = 0;
            for (size_t n : {100, 200, 50}) {
                if (sent > 0) {
                    // Waits for "at least", in a handler that runs on the server's side while
                    // install_update runs in the test. The limit keeps a missing event from
                    // hanging the test for good.
                    bool counted = app.wait_for_event(
                        "update://progress", [&](const json& p) { return p.value("downloaded", uint64_t{0}) >= sent; },
                        std::chrono::seconds(60));
                    // EXPECT and not ASSERT, because ASSERT returns without a value and this
                    // callback must return a bool.
                    EXPECT_TRUE(counted) << "no progress for the first " << sent << " bytes";
                }
                std::string piece(n, 'x');
                sink.write(piece.data(), piece.size());
                sent += n;
            }
            sink.done();
            return true;
        });
    });
    auto r = install_update(app, exe);
    ASSERT_FALSE(r.ok());  // not the signed package
    uint64_t last = 0;
    for (const json& p : progress()) {
        // A chunked answer announces no length, so the total stays null to the end, even once all
        // bytes are in.
        EXPECT_TRUE(p["total"].is_null());
        uint64_t d = p["downloaded"].get<uint64_t>();
        // The counts are running sums, not sizes of pieces: 100, then 100 + 200 = 300, then 300 +
        // 50 = 350.
        EXPECT_TRUE(d == 100 || d == 300 || d == 350) << d;
        // Strictly greater, so neither a repeated event nor a first event of zero bytes is
        // accepted.
        EXPECT_GT(d, last);
        last = d;
    }
    EXPECT_EQ(last, 350u);
    EXPECT_EQ(phases().back(), "error:" + r.error().display());
    EXPECT_EQ(installed_version(), "1.73.28\n");
}

TEST_F(UpdateFlow, AnOversizedManifestOrPackageEndsWithAClearErrorAndTheNotesAreBounded) {
    const std::string too_big_manifest =
        "更新の置き場に届きませんでした: 返事が上限の 1 MiB を超えたので、受け取りを途中でやめました。";
    // With an announced length the excess is known from the header. A chunked answer shows it only
    // while it is being read, so both ways need their own round.
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "announced" : "chunked");
        testing::serve_filler(server, "/latest.json", 300'000'000, announced);
        UpdateInfo info = testing::within(std::chrono::seconds(60), "update check", [] { return check_for_update(); });
        EXPECT_FALSE(info.available);
        EXPECT_EQ(info.notes, "");
        // rfind with position 0 tests for a prefix; the error may go on after the fixed sentence.
        EXPECT_EQ(info.error.rfind(too_big_manifest, 0), 0u) << info.error;
    }

    // Notes of 100,000 characters reach the page cut to 2,000 and "…".
    std::string notes;
    // Each character takes three bytes in UTF-8, so the notes are 300,000 bytes. That stays under
    // the 1 MiB bound, so the manifest is accepted and only the notes are cut.
    for (int i = 0; i < 100000; ++i) notes += "新";
    announce("1.73.29", signer.sign(package), notes);
    UpdateInfo info = check_for_update();
    ASSERT_TRUE(info.available) << info.error;
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += "新";
    // The cut counts characters, not bytes: 2,000 of them are 6,000 bytes here, and the mark comes
    // on top.
    EXPECT_EQ(info.notes, expected + "…");

    // A package announced one byte past its bound is refused before its body is read.
    testing::serve_filler(server, "/pkg.tar.gz", (256ull << 20) + 1, true);
    auto r = testing::within(std::chrono::seconds(60), "update install", [&] { return install_update(app, exe); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("新しい版を落とせませんでした: 返事が上限の 256 MiB を超えたので、受け取りを途中でやめました。", 0), 0u)
        << r.error();
    // "download" is sent before the size is known, so the refusal still shows it, followed by the
    // error and without any progress.
    EXPECT_EQ(phases(), (std::vector<std::string>{"check", "download", "error:" + r.error().display()}));
    EXPECT_TRUE(progress().empty());
    EXPECT_EQ(app.restarts(), 0);
    EXPECT_EQ(installed_version(), "1.73.28\n");
}

}  // namespace
}  // namespace quorvane::koushin
