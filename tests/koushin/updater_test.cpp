// The updater's parts: versions, the manifest, minisign signatures and the
// exchange of the bundle.
#include "koushin/updater.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "koushin/minisign.h"
#include "support/temp_home.h"
#include "support/update_kit.h"

namespace quorvane::koushin {
namespace {

namespace fs = std::filesystem;
using testing::make_package;
using testing::PackageEntry;
using testing::read_file;
using testing::script_bundle;
using testing::TempHome;
using testing::TestSigner;
using testing::write_script_bundle;

// Each pair is parsed and compared in one direction only. The rows cover numeric order (1.73.9 is
// below 1.73.28, unlike in text order), pre-releases below their release, and build data that does
// not count.
TEST(UpdaterVersion, ComparesAsSemanticVersions) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    const Case cases[] = {
        {"1.73.29", "1.73.28", 1},      {"1.73.28", "1.73.28", 0},        {"1.73.9", "1.73.28", -1},
        {"1.100.0", "1.73.28", 1},      {"2.0.0", "1.99.99", 1},          {"1.74.0-beta.1", "1.73.28", 1},
        {"1.73.28-rc.1", "1.73.28", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0-beta.11", 1}, {"1.73.28+build.7", "1.73.28", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto a = parse_semver(c.a);
        auto b = parse_semver(c.b);
        ASSERT_TRUE(a && b);
        int got = compare_semver(*a, *b);
        // Reduces the result to -1, 0 or 1, so compare_semver may return any positive or negative
        // number: 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        EXPECT_EQ((got > 0) - (got < 0), c.sign);
    }
    // Parsing is strict: three parts, no leading zeros, no empty pre-release. The "v" prefix is
    // refused here too, although read_manifest accepts "v1.80.0" and answers "1.80.0".
    for (const char* bad : {"", "1.73", "1.73.28.1", "01.73.28", "1.73.x", "1.73.28-", "1.73.28-01", "v1.73.28", "1..28"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_semver(bad));
    }
}

// The download entry may sit under platforms, keyed by machine, or directly at the top level. The
// version may come from "name" when "version" is absent.
TEST(UpdaterManifest, ReadsBothFormsAndAnswersNoneWhenNotNewer) {
    const std::string key = platform_key();
    struct Case {
        std::string body;
        bool newer;
        std::string version, notes, url, signature;
    };
    const Case cases[] = {
        {R"({"version":"1.73.29","notes":"直しました","pub_date":"2026-01-02T03:04:05Z","platforms":{")" + key +
             R"(":{"url":"https://h/p.tar.gz","signature":"S"},"other-arch":{"url":"x","signature":"y"}}})",
         true, "1.73.29", "直しました", "https://h/p.tar.gz", "S"},
        {R"({"name":"v1.80.0","url":"https://h/top.tar.gz","signature":"T"})", true, "1.80.0", "", "https://h/top.tar.gz", "T"},
        {R"({"version":"1.73.28","url":"https://h/p","signature":"S"})", false, "", "", "", ""},
        {R"({"version":"1.2.0","platforms":{}})", false, "", "", "", ""},  // not newer: the entry is never looked up
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = read_manifest(c.body, "1.73.28", key);
        ASSERT_TRUE(r.ok()) << r.error();
        // Two layers: the outer result says whether the manifest could be read, the inner optional
        // whether it offers something newer. An equal or older version is a success without a
        // value.
        ASSERT_EQ(r->has_value(), c.newer);
        // The remaining fields are read through the optional, which is empty in this case.
        if (!c.newer) continue;
        EXPECT_EQ((*r)->version, c.version);
        EXPECT_EQ((*r)->notes, c.notes);
        EXPECT_EQ((*r)->url, c.url);
        EXPECT_EQ((*r)->signature, c.signature);
    }
}

// Each row gets past the checks before the one it is meant for. The later rows use 1.74.0, because
// a version not above 1.73.28 would end as "nothing newer" before the entry is looked up.
TEST(UpdaterManifest, RefusesWhatCannotBeUsed) {
    struct Case {
        std::string body, error;
    };
    const Case cases[] = {
        {"not json", "更新の案内が JSON のオブジェクトではありません"},
        {"[1]", "更新の案内が JSON のオブジェクトではありません"},
        {R"({"notes":"x"})", "更新の案内に版（version）がありません"},
        {R"({"version":"next"})", "更新の案内の版「next」が読めません"},
        {R"({"version":"1.74.0","platforms":{"plan9-mips":{"url":"u","signature":"s"}}})",
         "この環境（" + platform_key() + "）向けの版が更新の案内にありません"},
        {R"({"version":"1.74.0","signature":"s"})", "更新の案内に新しい版の置き場（url）がありません"},
        {R"({"version":"1.74.0","url":"https://h/p"})", "更新の案内に署名（signature）がありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = read_manifest(c.body, "1.73.28", platform_key());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
}

// The address is judged by its form when the updater is built: https for any host, plain http only
// for this machine, which the fake servers of the tests depend on.
TEST(UpdaterConfig, RefusesAPlainAddressAwayFromThisMachineAndABadKey) {
    TestSigner signer;
    EXPECT_TRUE(Updater::build({"https://update.example/latest.json", signer.pubkey_setting()}).ok());
    EXPECT_TRUE(Updater::build({"http://127.0.0.1:9/latest.json", signer.pubkey_setting()}).ok());
    auto plain = Updater::build({"http://update.example/latest.json", signer.pubkey_setting()});
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error(), "更新の置き場が使えません: https のアドレスではありません（http://update.example/latest.json）");
    // The address is good here, so the refusal can only come from the key.
    auto key = Updater::build({"https://update.example/latest.json", "%%%"});
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error(), "更新の公開鍵が読めません（鍵の行が base64 ではありません）");
    // The production values are usable as they stand.
    EXPECT_TRUE(Updater::build(configured_updater()).ok());
}

// Made with Debian's minisign 0.11: a key, and the file "quorvane package
// bytes\n" signed in the prehashed and in the legacy form.
constexpr const char* kMinisignPub =
    "untrusted comment: minisign public key F09EB3A7CB14B021\n"
    "RWQhsBTLp7Oe8IJB2Z5OYE4oj4KNEaWQ3ew3D23nTTWnVXgKlMssmnoI\n";
// The newline at the end belongs to the signed bytes; without it neither signature below would
// match.
constexpr const char* kMinisignData = "quorvane package bytes\n";
// The last line signs the signature together with the trusted comment, so no line except the
// untrusted comment can be edited by hand. A change means signing again with the matching secret
// key.
constexpr const char* kMinisignPrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUQhsBTLp7Oe8PN52mEyQNodKxQ16KQML1yr2P37iiwspfJc51SHHQfeDSpIh5j+53wbKqahTrsJdlWzppFw5dPl3GLJ3VEkJQk=\n"
    "trusted comment: timestamp:1700000000\tfile:msg\n"
    "SstPbL8Vc5OlZC1uUM1etlt8OqGG4fm5ejFxxF0joORbW9zkvpjUQV0vYh4wT3NFvfCT0nCwzzR7jSmQ/ZWpCg==\n";
// In this form the signature covers the file's bytes directly, while the prehashed form above
// covers a hash of them. A verifier has to tell the two apart before it checks.
constexpr const char* kMinisignLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWQhsBTLp7Oe8N9QVZO5wK0H8uutG0WdJyAZsVLx3ZD2NFaoXrWRlZbWEY9s0KZgE8GtLat+SLYHD8Yb+DKyYNrOrCRiu14p3QQ=\n"
    "trusted comment: legacy form\n"
    "fFEsL3wJU3dea5w5+i5DOlTicrIEf+9P0eE+tDFVIt0AzA4KeyduoGzkAov6J5fAiAqb/Q1UVpaUWGLvOoEBBw==\n";

// Keys and signatures may each arrive as the plain text of the file or as base64 of that whole
// text. Two key forms, two signature forms and two encodings make eight checks.
TEST(UpdaterSignature, AcceptsMinisignFilesAsTextOrBase64) {
    for (const std::string& pub : {std::string(kMinisignPub), testing::base64(kMinisignPub)}) {
        auto key = parse_minisign_key(pub);
        ASSERT_TRUE(key.ok()) << key.error();
        // The id must read the same as in the key file's comment line, since error messages show
        // it to identify a key.
        EXPECT_EQ(key_id_text(key->key_id), "F09EB3A7CB14B021");
        for (const char* sig : {kMinisignPrehashed, kMinisignLegacy}) {
            EXPECT_TRUE(verify_minisign(kMinisignData, sig, *key).ok());
            EXPECT_TRUE(verify_minisign(kMinisignData, testing::base64(sig), *key).ok());
        }
    }
}

TEST(UpdaterSignature, RefusesChangedBytesCommentsAndOtherKeys) {
    auto key = parse_minisign_key(kMinisignPub);
    ASSERT_TRUE(key.ok());
    std::string changed = kMinisignData;
    changed[3] ^= 0x01;
    std::string comment = kMinisignPrehashed;
    // Only the trusted comment changes, and its length stays the same. The signature over the data
    // still holds, so this row reaches the second check, the one over the comment.
    comment.replace(comment.find("1700000000"), 10, "1800000000");
    TestSigner other;
    auto other_key = parse_minisign_key(other.pubkey_setting());
    ASSERT_TRUE(other_key.ok());

    struct Case {
        const char* what;
        std::string data, signature;
        // Points at one of the two keys above, which must therefore outlive the table.
        const MinisignKey* key;
        std::string error;
    };
    // The key ids are compared first, so a foreign key is reported as such and not as changed
    // bytes. The message names the signature's id, then the configured one. The last two rows fail
    // earlier, while the lines are being read: two lines are too few, and four lines need the
    // trusted comment in third place.
    const Case cases[] = {
        {"one byte changed, prehashed", changed, kMinisignPrehashed, &*key, "署名が合いません。落とした中身は署名されたものと違います。"},
        {"one byte changed, legacy", changed, kMinisignLegacy, &*key, "署名が合いません。落とした中身は署名されたものと違います。"},
        {"trusted comment changed", kMinisignData, comment, &*key, "署名の信頼できるコメントが合いません。"},
        {"another key", kMinisignData, kMinisignPrehashed, &*other_key,
         "署名の鍵（F09EB3A7CB14B021）が設定の公開鍵（" + key_id_text(other_key->key_id) + "）と違います"},
        {"signed by another key", kMinisignData, other.sign(kMinisignData), &*key,
         "署名の鍵（" + key_id_text(other_key->key_id) + "）が設定の公開鍵（F09EB3A7CB14B021）と違います"},
        {"not a signature", kMinisignData, "untrusted comment: x\nnope\n", &*key, "署名が読めません（行が足りません）"},
        {"no trusted comment", kMinisignData, "untrusted comment: x\nAAAA\nsomething\nAAAA\n", &*key, "署名が読めません（署名の行の形が違います）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = verify_minisign(c.data, c.signature, *c.key);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // The kit's signer writes what the verifier reads, in both forms.
    EXPECT_TRUE(verify_minisign("abc", other.sign("abc"), *other_key).ok());
    // The last argument switches the signer to its other form, and "c" is the trusted comment.
    // Tests elsewhere that use the signer depend on both forms being accepted.
    EXPECT_TRUE(verify_minisign("abc", other.sign("abc", "c", false), *other_key).ok());
}

// A folder standing for /Applications with the old version in it.
class InstallPackage : public ::testing::Test {
protected:
    void SetUp() override {
        apps = home.root() / "Applications";
        bundle = apps / "quorvane.app";
        write_script_bundle(bundle, "1.73.28");
    }
    std::string installed_version() const { return read_file(bundle / "Contents" / "version.txt"); }
    // Directory iteration has no fixed order. The comparisons hold because exactly one name is
    // expected; a second expected name would need sorting.
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(apps)) names.push_back(e.path().filename().string());
        return names;
    }

    TempHome home;
    fs::path apps, bundle;
    // Relative to the bundle, so the same path serves to find the program in a new package and in
    // the installed folder.
    const fs::path program = fs::path("Contents") / "MacOS" / "quorvane";
};

TEST_F(InstallPackage, ExchangesTheBundleAndLeavesNothingBeside) {
    // The second round installs over the result of the first: 1.73.28 becomes 1.73.29, then
    // 1.73.30. The versions differ so that a round which exchanged nothing would be noticed.
    for (bool gzip : {true, false}) {
        SCOPED_TRACE(gzip ? "tar.gz" : "tar");
        const std::string version = gzip ? "1.73.29" : "1.73.30";
        auto r = install_package(make_package(script_bundle(version), gzip), bundle, program);
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(installed_version(), version + "\n");
        // The permission has to survive packing and unpacking, or the new version could not be
        // started.
        EXPECT_EQ(fs::status(bundle / program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
        // Working folders must be gone after success; a leftover beside the bundle would show up
        // as a second name.
        EXPECT_EQ(folder(), std::vector<std::string>{"quorvane.app"});
    }
}

TEST_F(InstallPackage, RefusedPackagesLeaveTheOldVersionWhole) {
    using K = PackageEntry::Kind;
    // Adds the given entries to an otherwise good package, so a refusal can only come from what
    // was added.
    auto with = [](std::vector<PackageEntry> extra) {
        auto entries = script_bundle("1.73.29");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return make_package(entries);
    };
    auto without_program = script_bundle("1.73.29");
    // Relies on script_bundle listing the program as its fourth entry, as does the change of mode
    // below. If that order changes, both indexes must follow.
    without_program.erase(without_program.begin() + 3);
    auto not_executable = script_bundle("1.73.29");
    not_executable[3].mode = 0644;
    struct Case {
        const char* what;
        std::string package;
        std::string error;
    };
    // The link row shows that the link entry alone is not what stops the package: the error comes
    // when the next entry would be written through it. The last two rows unpack fully and fail on
    // what the bundle contains.
    const Case cases[] = {
        {"not an archive", "this is no tar archive",
         "新しい版の包みを広げられませんでした: Unrecognized archive format"},
        {"a member above the folder", with({{"quorvane.app/../../escaped", "x", 0644, K::File, ""}}),
         "新しい版の包みを広げられませんでした: 包みの外を指す項目があります（quorvane.app/../../escaped）"},
        {"an absolute member", with({{"/tmp/quorvane-escaped", "x", 0644, K::File, ""}}),
         "新しい版の包みを広げられませんでした: 包みの外を指す項目があります（/tmp/quorvane-escaped）"},
        {"a device-like member", with({{"quorvane.app/fifo", "", 0644, K::Fifo, ""}}),
         "新しい版の包みを広げられませんでした: 扱えない種類の項目があります（quorvane.app/fifo）"},
        {"written through a link", with({{"quorvane.app/out", "", 0777, K::Symlink, "/tmp"},
                                         {"quorvane.app/out/quorvane-escaped", "x", 0644, K::File, ""}}),
         "新しい版の包みを広げられませんでした: Cannot extract through symlink "},
        {"two folders", with({{"second.app/", "", 0755, K::Folder, ""}}),
         "新しい版の包みには、アプリのフォルダがちょうど一つ入っていなければなりません"},
        {"no program", make_package(without_program), "新しい版の包みに実行できる Contents/MacOS/quorvane がありません"},
        {"program not executable", make_package(not_executable),
         "新しい版の包みに実行できる Contents/MacOS/quorvane がありません"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = install_package(c.package, bundle, program);
        ASSERT_FALSE(r.ok());
        // libarchive's own text names the temporary folder: only its start is fixed.
        if (c.error.back() == ' ') {
            EXPECT_EQ(r.error().display().substr(0, c.error.size()), c.error);
        } else {
            EXPECT_EQ(r.error(), c.error);
        }
        // All rows share one installed bundle, so this must hold after each of them; a row that
        // replaced it would also upset the rows that follow.
        EXPECT_EQ(installed_version(), "1.73.28\n");
        EXPECT_EQ(folder(), std::vector<std::string>{"quorvane.app"});
    }
    // Both the absolute member and the one behind the link aim at this path, so one look after the
    // loop covers the two.
    EXPECT_FALSE(fs::exists("/tmp/quorvane-escaped"));
}

}  // namespace
}  // namespace quorvane::koushin
