// Shared kit of the update tests: packages (tar archives of a bundle folder,
// built with libarchive), a minisign-format signer over a fresh Ed25519 key
// (libsodium), and small bundles whose program is a shell script.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::testing {

struct PackageEntry {
    std::string path;      // inside the archive, for example "quorvane.app/Contents/MacOS/quorvane"
    std::string content;   // for a file
    int mode = 0644;
    enum class Kind { File, Folder, Symlink, Fifo } kind = Kind::File;
    std::string link;      // a symbolic link's target
};

// A tar archive of the entries, gzip-compressed unless `gzip` is false.
std::string make_package(const std::vector<PackageEntry>& entries, bool gzip = true);

// The entries of a bundle "quorvane.app" whose program prints `version`:
// a shell script that writes "<version> <its arguments>" to the file named
// by QUORVANE_TEST_RESTART_MARK.
std::vector<PackageEntry> script_bundle(const std::string& version);

// Writes that bundle's files under `bundle` (its Contents/MacOS/quorvane).
void write_script_bundle(const std::filesystem::path& bundle, const std::string& version);

class TestSigner {
public:
    TestSigner();

    // The public key as the setting QUORVANE_UPDATE_PUBKEY takes it: base64
    // of the two-line key file.
    std::string pubkey_setting() const;
    // The signature file of `data`, as the manifest carries it: base64 of
    // its text. `prehashed` signs the BLAKE2b-512 hash ("ED"), else the data.
    std::string sign(std::string_view data, const std::string& trusted_comment = "timestamp:1700000000",
                     bool prehashed = true) const;
    // The same signature file as text.
    std::string sign_text(std::string_view data, const std::string& trusted_comment = "timestamp:1700000000",
                          bool prehashed = true) const;

    std::array<uint8_t, 8> key_id{};

private:
    std::array<uint8_t, 32> pk_{};
    std::array<uint8_t, 64> sk_{};
};

std::string base64(std::string_view bytes);

}  // namespace quorvane::testing
