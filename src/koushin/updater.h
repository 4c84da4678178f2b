// The updater: reads the release manifest from the configured endpoint,
// compares its version with the running one, downloads the package, checks
// its minisign signature with the configured public key and only then
// installs it over the running bundle.
//
// The manifest is a JSON object: `version` (or `name` in its place), `notes`
// and `pub_date` (optional), and either `platforms` (platform key → object
// with `url` and `signature`) or `url` and `signature` at the top level.
// The package is a tar archive (plain or gzip-compressed) of the bundle
// folder. It is unpacked into a folder beside the bundle, and the bundle is
// then exchanged for the new one with one rename, so a failure at any step
// leaves the old version whole.
//
// The endpoint and the package address must be HTTPS (certificates always
// checked); plain HTTP is accepted only towards the loopback host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "koushin/minisign.h"
#include "koushin/update_error.h"

namespace quorvane::koushin {

struct UpdaterConfig {
    std::string endpoint;  // the address of latest.json
    std::string pubkey;    // the minisign public key file, as base64 of its text
};

// The installation settings QUORVANE_UPDATE_URL and QUORVANE_UPDATE_PUBKEY,
// with the production endpoint and key as defaults.
UpdaterConfig configured_updater();

// The manifest's entry for this build: "{os}-{arch}", for example
// "linux-x86_64" or "darwin-aarch64".
std::string platform_key();

struct Release {
    std::string version;    // as the manifest gives it, without a leading "v"
    std::string notes;      // empty when there are none
    std::string pub_date;   // empty when not given
    std::string url;        // where the package is downloaded from
    std::string signature;  // its minisign signature
};

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build data after "+" (which does not count in comparisons).
struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a is older than, equal to or newer than b.
int compare_semver(const SemVer& a, const SemVer& b);

// Reads a manifest. Answers the release when its version is newer than
// `current`, none when it is not, or why the manifest cannot be used.
Result<std::optional<Release>, UpdateError> read_manifest(std::string_view body, std::string_view current,
                                                          std::string_view platform);

// Unpacks `package` beside `bundle` and exchanges the bundle for it. The
// package must hold exactly one folder, and inside it `program` (the path
// of the executable relative to the bundle) as an executable file.
Result<Unit, UpdateError> install_package(std::string_view package, const std::filesystem::path& bundle,
                                          const std::filesystem::path& program);

// Called with each received piece's length and the announced total length.
using ChunkFn = std::function<void(uint64_t length, std::optional<uint64_t> total)>;

class Updater {
public:
    // Checks the configuration: a usable endpoint and a readable key.
    static Result<Updater, UpdateError> build(const UpdaterConfig& config);

    // Fetches the manifest: the newer release, or none.
    Result<std::optional<Release>, UpdateError> check(std::string_view current) const;

    // Downloads the release's package, calling `on_chunk` for every piece,
    // verifies its signature, then installs it over the bundle holding
    // `executable` (three folders up: Contents/MacOS/<name>).
    Result<Unit, UpdateError> download_and_install(const Release& release, const std::filesystem::path& executable,
                                                   const ChunkFn& on_chunk) const;

private:
    Updater(std::string endpoint, MinisignKey key) : endpoint_(std::move(endpoint)), key_(key) {}

    std::string endpoint_;
    MinisignKey key_;
};

}  // namespace quorvane::koushin
