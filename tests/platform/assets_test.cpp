/*
 * Checks how a request path turns into one of the embedded frontend files, and that those files
 * are what the source tree holds. A path is percent-decoded, matched to a table key and answered
 * with bytes and a content type, with the index page for paths that match nothing. The later tests
 * go to the table directly and compare sizes, contents and the script hash. The byte comparison
 * needs QUORVANE_TEST_SOURCE_DIR to be set.
 */
#include "platform/assets.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <regex>

#include "platform/asset_table.h"
#include "support/temp_home.h"

namespace quorvane::platform {
namespace {

TEST(AssetLookup, RequestPathsFindTheirFile) {
    struct Case {
        const char* path;
        const char* key;
        const char* type;
    };
    // A path may leave out .html or carry a trailing slash, and it is decoded before the lookup:
    // /%5fshot becomes /_shot and finds /_shot.html. Anything without a match, such as the folder
    // /img or the near miss /mihon.jss, gets the index page, so the result is never empty here.
    const Case cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/_shot", "/_shot.html", "text/html"},
        {"/_shot.html/", "/_shot.html", "text/html"},
        {"/%5Fshot.html", "/_shot.html", "text/html"},
        {"/%5fshot", "/_shot.html", "text/html"},
        {"/img", "/index.html", "text/html"},
        {"/img/orin.png", "/img/orin.png", "image/png"},
        {"/mihon.js", "/mihon.js", "text/javascript"},
        {"/toriguchi", "/toriguchi.html", "text/html"},
        {"/mihon.jss", "/index.html", "text/html"},
        {"/%E3%81%82", "/index.html", "text/html"},
        {"/%FF%FE", "/index.html", "text/html"},
        {"/../etc/passwd", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        auto served = serve_path(c.path);
        ASSERT_TRUE(served.has_value()) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        EXPECT_EQ(served->content_type, c.type) << c.path;
        EXPECT_EQ(served->bytes, *asset_bytes(c.key)) << c.path;
    }
}

TEST(AssetLookup, ContentTypesFollowTheExtension) {
    struct Case {
        const char* key;
        const char* type;
    };
    // Extensions outside the known ones fall back to octet-stream, .css among them. /html has no
    // dot, so it does not count as an HTML file.
    const Case cases[] = {
        {"/index.html", "text/html"}, {"/mihon.js", "text/javascript"}, {"/img/orin.png", "image/png"},
        {"/a.css", "application/octet-stream"}, {"/html", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

TEST(AssetLookup, PercentDecodingReplacesInvalidUtf8) {
    struct Case {
        const char* in;
        std::string out;
    };
    // A sequence cut short, %E3%81, becomes one replacement character, while %C0%AF becomes two
    // because neither byte can begin a valid sequence. Malformed escapes such as %ZZ and %4 stay
    // as written.
    const Case cases[] = {
        {"/%5Fshot", "/_shot"},
        {"/%e3%81%82", "/\xE3\x81\x82"},
        {"/%FF", "/\xEF\xBF\xBD"},
        {"/%E3%81", "/\xEF\xBF\xBD"},
        {"/%C0%AF", "/\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"/%ZZ%4", "/%ZZ%4"},
        {"/a%20b", "/a b"},
    };
    for (const Case& c : cases) EXPECT_EQ(request_path_text(c.in), c.out) << c.in;
}

TEST(AssetTable, HoldsTheFiveFilesCompressed) {
    std::vector<std::string> keys;
    for (const AssetEntry& e : asset_entries()) {
        keys.push_back(e.key);
        // The size in the entry is the length after unpacking, not the stored one.
        EXPECT_EQ(asset_bytes(e.key)->size(), e.size) << e.key;
    }
    // Sorted so that the check does not depend on the order of the table.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"/_shot.html", "/img/orin.png", "/index.html", "/mihon.js",
                                              "/toriguchi.html"}));
    EXPECT_FALSE(asset_bytes("/nothing.html").has_value());
    EXPECT_FALSE(asset_bytes("index.html").has_value()) << "keys carry their leading slash";
}

TEST(AssetTable, ServesTheStaticFilesByteForByte) {
    const char* src = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    for (const char* f : {"mihon.js", "_shot.html", "toriguchi.html", "img/orin.png"}) {
        std::string want = testing::read_file(std::filesystem::path(src) / "frontend/static" / f);
        EXPECT_EQ(*asset_bytes(std::string("/") + f), want) << f;
    }
    std::string page = *asset_bytes("/index.html");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The index page is checked by its landmarks instead of against a source file.
    EXPECT_EQ(page.rfind("<!doctype html><html lang=\"ja\"><head><meta charset=\"utf-8\">", 0), 0u);
    EXPECT_NE(page.find("<script src=\"mihon.js\"></script>"), std::string::npos);
    // The closing tags are 14 characters long, so not even a final newline may follow them.
    EXPECT_EQ(page.substr(page.size() - 14), "</body></html>");
}

TEST(AssetTable, CarriesTheScriptHashOfMihon) {
    auto hashes = script_hashes();
    ASSERT_EQ(hashes.size(), 1u);
    // A 32-byte digest encodes to 44 base64 characters: 43 plus one padding sign.
    EXPECT_TRUE(std::regex_match(hashes[0], std::regex("'sha256-[A-Za-z0-9+/]{43}='"))) << hashes[0];
    std::string js = *asset_bytes("/mihon.js");
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(js.data()), js.size(), digest);
    // Room for the 44 characters and the terminating zero that EVP_EncodeBlock adds; the returned
    // length leaves that zero out.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    EXPECT_EQ(hashes[0], "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
}

}  // namespace
}  // namespace quorvane::platform
