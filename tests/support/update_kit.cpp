/*
 * Builds update packages and signs them, all in memory, and can also write a bundle to disk.
 * script_bundle yields entries that make_package turns into an archive, while write_script_bundle
 * puts the same program and version file straight into a folder, both using script_text.
 * TestSigner makes a fresh key pair for each object, so a signature from sign verifies only
 * against the pubkey_setting of the same signer.
 */
#include "support/update_kit.h"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace quorvane::testing {

namespace fs = std::filesystem;

namespace {

// libarchive's write callback: the return value is the number of bytes taken, so returning len
// tells it that nothing is left to write again.
la_ssize_t collect(archive*, void* user, const void* data, size_t len) {
    static_cast<std::string*>(user)->append(static_cast<const char*>(data), len);
    return static_cast<la_ssize_t>(len);
}

// With version 2.0.0 and arguments "a b" the script writes "2.0.0 a b". When the variable is unset
// or empty, the line goes to /dev/null.
std::string script_text(const std::string& version) {
    return "#!/bin/sh\necho \"" + version + " $*\" > \"${QUORVANE_TEST_RESTART_MARK:-/dev/null}\"\n";
}

}  // namespace

std::string make_package(const std::vector<PackageEntry>& entries, bool gzip) {
    // Declared before the writer, so that it outlives it: the writer appends here through collect
    // until it is closed.
    std::string out;
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_pax_restricted(a.get());
    if (gzip) archive_write_add_filter_gzip(a.get());
    // A value of 1 keeps libarchive from padding the last block to the full block size.
    archive_write_set_bytes_in_last_block(a.get(), 1);
    if (archive_write_open(a.get(), &out, nullptr, collect, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a.get()));
    for (const PackageEntry& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        archive_entry_set_mtime(entry.get(), 1700000000, 0);
        switch (e.kind) {
            case PackageEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // A tar header holds the size, so it must be set before the header is written, and
                // it must match the content.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case PackageEntry::Kind::Folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case PackageEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.link.c_str());
                break;
            case PackageEntry::Kind::Fifo: archive_entry_set_filetype(entry.get(), AE_IFIFO); break;
        }
        if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a.get()));
        if (e.kind == PackageEntry::Kind::File && !e.content.empty())
            archive_write_data(a.get(), e.content.data(), e.content.size());
    }
    // Closing writes the end of the archive and flushes the compressor, so the string is complete
    // only after this call.
    archive_write_close(a.get());
    return out;
}

std::vector<PackageEntry> script_bundle(const std::string& version) {
    using K = PackageEntry::Kind;
    // Each folder comes before what it holds, so an extractor that goes in order finds the parent
    // in place.
    return {
        {"quorvane.app/", "", 0755, K::Folder, ""},
        {"quorvane.app/Contents/", "", 0755, K::Folder, ""},
        {"quorvane.app/Contents/MacOS/", "", 0755, K::Folder, ""},
        {"quorvane.app/Contents/MacOS/quorvane", script_text(version), 0755, K::File, ""},
        {"quorvane.app/Contents/version.txt", version + "\n", 0644, K::File, ""},
    };
}

void write_script_bundle(const fs::path& bundle, const std::string& version) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    const fs::path exe = bundle / "Contents" / "MacOS" / "quorvane";
    std::ofstream(exe, std::ios::binary) << script_text(version);
    std::ofstream(bundle / "Contents" / "version.txt", std::ios::binary) << version << "\n";
    // A newly created file has no execute permission; this sets 0755, the mode script_bundle gives
    // the same program.
    fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

std::string base64(std::string_view bytes) {
    // The length macro counts the terminating NUL: three input bytes give 5, cut to 4 characters
    // below. Empty input gives 1, cut to 0.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

TestSigner::TestSigner() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure and several signers can be made.
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(key_id.data(), key_id.size());
}

std::string TestSigner::pubkey_setting() const {
    // The decoded key line is 42 bytes: the two-letter algorithm tag, the 8-byte key id and the
    // 32-byte public key. The signature carries the same id, which lets a verifier match the two.
    std::string raw = "Ed";
    raw.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    raw.append(reinterpret_cast<const char*>(pk_.data()), pk_.size());
    return base64("untrusted comment: minisign public key of the tests\n" + base64(raw) + "\n");
}

std::string TestSigner::sign_text(std::string_view data, const std::string& trusted_comment, bool prehashed) const {
    std::array<uint8_t, 64> hash{};
    const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
    size_t msg_len = data.size();
    // The signature covers either the 64-byte BLAKE2b hash or the data itself. The tag chosen
    // below must agree with this, since it tells the verifier which of them to check.
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), msg, msg_len, nullptr, 0);
        msg = hash.data();
        msg_len = hash.size();
    }
    std::array<uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, msg, msg_len, sk_.data());
    std::string line = prehashed ? "ED" : "Ed";
    line.append(reinterpret_cast<const char*>(key_id.data()), key_id.size());
    line.append(reinterpret_cast<const char*>(sig.data()), sig.size());

    // The second signature covers the first signature's 64 bytes followed by the comment, without
    // its "trusted comment: " label. A change to either one therefore breaks it.
    std::string global_msg(reinterpret_cast<const char*>(sig.data()), sig.size());
    global_msg += trusted_comment;
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                         global_msg.size(), sk_.data());
    return "untrusted comment: signature of the tests\n" + base64(line) + "\ntrusted comment: " + trusted_comment +
           "\n" + base64(std::string_view(reinterpret_cast<const char*>(global.data()), global.size())) + "\n";
}

std::string TestSigner::sign(std::string_view data, const std::string& trusted_comment, bool prehashed) const {
    return base64(sign_text(data, trusted_comment, prehashed));
}

}  // namespace quorvane::testing
