/*
 * Finds a newer release in a JSON manifest, downloads its package, checks the signature and swaps
 * the installed bundle for the unpacked one. Updater::build vets the configuration; check fetches
 * the manifest and yields a Release only when its version is above the running one;
 * download_and_install takes that Release on to install_package. The signature is checked on the
 * package in memory before unpacking begins, and the new bundle is complete on disk before the old
 * one is touched. Errors travel back as UpdateError, and the temporary folder is removed on the
 * way out.
 */
#include "koushin/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/app_paths.h"
#include "base/http.h"
#include "base/log.h"
#include "base/outside_json.h"
#include "base/text.h"

namespace quorvane::koushin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUpdaterLog = "app_lib::updater";

// The production release manifest and the key its packages are signed with.
constexpr const char* kDefaultEndpoint = "https://update.orin-keiei.com/latest.json";
constexpr const char* kDefaultPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRTJEQUZCQTkyNTZFN0UyOQpSV1FwZm00bHFmdmE0dDNHMUpGWUtVUXdmQTkr"
    "Vm5GOHRTNkFPM2pGZjhwc0FJSE1WSWFkb1pmbQo=";

constexpr std::chrono::seconds kManifestTimeout{30};
constexpr std::chrono::minutes kDownloadTimeout{30};

// A manifest is a handful of short fields and a page of release notes, a
// few kilobytes; 1 MiB is ample, and a broken or hostile endpoint cannot
// make the check hold more.
constexpr uint64_t kMaxManifestBytes = 1ull << 20;
// The package is held whole in memory until its signature is checked. The
// packed bundle is a few megabytes (about 40 with debugging symbols left
// in); 256 MiB leaves it room to grow many times over while a wrong address
// cannot fill the memory.
constexpr uint64_t kMaxPackageBytes = 256ull << 20;
// The notes go to the page whole, as the install button's tooltip; a page
// of release notes is well under a thousand characters.
constexpr size_t kMaxNotesChars = 2000;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// HTTPS anywhere; plain HTTP only towards this machine.
std::optional<std::string> insecure_address(const std::string& url) {
    // Answers none when the address may be used, else the reason it may not. With no flags set
    // libcurl adds no default scheme, so an address without one is already refused as unreadable.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> h(curl_url(), curl_url_cleanup);
    if (!h || curl_url_set(h.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return "アドレスが読めません（" + url + "）";
    auto part = [&](CURLUPart which) {
        char* raw = nullptr;
        std::string out;
        if (curl_url_get(h.get(), which, &raw, 0) == CURLUE_OK && raw) out = raw;
        curl_free(raw);
        return out;
    };
    const std::string scheme = part(CURLUPART_SCHEME);
    if (scheme == "https") return std::nullopt;
    const std::string host = part(CURLUPART_HOST);
    if (scheme == "http" && (host == "127.0.0.1" || host == "localhost" || host == "[::1]")) return std::nullopt;
    return "https のアドレスではありません（" + url + "）";
}

// A missing key and a value of another type look the same to the caller, and get() never meets a
// non-string, on which it would throw.
std::optional<std::string> text_field(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<uint64_t> numeric_part(std::string_view s) {
    // A 19-digit number fits in 64 unsigned bits, whose largest value has 20 digits, so the limit
    // rules out overflow. "0" passes, "01" does not.
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    return whole_decimal<uint64_t>(s);
}

// Pre-release identifiers: letters, digits and "-", none empty, numeric
// ones without leading zeros.
bool valid_identifiers(std::string_view s, bool numeric_rule) {
    // numeric_rule is set for the pre-release part and off for build metadata: "1.0.0-007" is
    // refused, "1.0.0+007" accepted. A leading, trailing or doubled dot leaves an empty identifier
    // and fails.
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        std::string_view id = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        for (char c : id)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
        if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// The pieces are views into `s`, whose text must outlive them. Empty pieces are kept: "1..2" gives
// three, so the caller's digit test can refuse the middle one.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (true) {
        size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// ---- unpacking ---------------------------------------------------------

struct ArchiveReadDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct ArchiveWriteDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

// A member path that stays inside the folder it is unpacked into.
bool contained(std::string_view path) {
    // Works on the text alone and compares whole components: "a/../b" is refused although it would
    // stay inside, while "..a" passes as an ordinary name.
    if (path.empty() || path.front() == '/') return false;
    for (const auto& part : fs::path(std::string(path)))
        if (part == "..") return false;
    return true;
}

std::string archive_text(archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "不明な誤り";
}

// Copies the members one after another from the package in memory to disk, each path prefixed with
// `into`. The first failure ends it and leaves what was written so far; the caller's Staging
// clears that away.
Result<Unit, UpdateError> unpack(std::string_view package, const fs::path& into) {
    auto fail = [](const std::string& why) {
        return err(UpdateError::install("新しい版の包みを広げられませんでした: " + why));
    };
    std::unique_ptr<archive, ArchiveReadDeleter> in(archive_read_new());
    std::unique_ptr<archive, ArchiveWriteDeleter> out(archive_write_disk_new());
    if (!in || !out) return fail("メモリが足りません");
    archive_read_support_format_tar(in.get());
    archive_read_support_filter_gzip(in.get());
    // The writer restores file times and refuses to write through a symlink or along a path with
    // "..". Refusal of absolute paths cannot be switched on, since prefixing `into` makes each
    // path absolute.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                  ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
        return fail(archive_text(in.get()));

    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(in.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return fail(archive_text(in.get()));
        const char* raw = archive_entry_pathname(entry);
        const std::string name = raw ? raw : "";
        if (!contained(name)) return fail("包みの外を指す項目があります（" + name + "）");
        const auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            return fail("扱えない種類の項目があります（" + name + "）");
        if (const char* link = archive_entry_hardlink(entry)) {
            // A hard link names another member by its path in the archive, so it needs the same
            // test and prefix as the member's own path. The copying setter is needed because the
            // joined path is a temporary.
            if (!contained(link)) return fail("包みの外を指す項目があります（" + std::string(link) + "）");
            archive_entry_copy_hardlink(entry, (into / link).c_str());
        }
        archive_entry_copy_pathname(entry, (into / name).c_str());
        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail(archive_text(out.get()));
        if (archive_entry_size(entry) > 0) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // Blocks come with their offset, so gaps in a sparse file stay in place. The loop must
            // end in ARCHIVE_EOF: unlike at the header, even a warning while reading data fails
            // here, which keeps a file cut short from being installed.
            while ((rc = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
                if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
                    return fail(archive_text(out.get()));
            }
            if (rc != ARCHIVE_EOF) return fail(archive_text(in.get()));
        }
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
    }
    // Closing applies the folder times and permissions that libarchive puts off to the end. Left
    // to the deleter, a failure in this would go unnoticed.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail(archive_text(out.get()));
    return Unit{};
}

// Removes the unpacking folder, and with it whatever is left in it (the old
// bundle after the exchange, or a half-unpacked new one).
class Staging {
public:
    explicit Staging(fs::path dir) : dir_(std::move(dir)) {}
    // Uses the error_code form because an exception leaving a destructor would end the program; a
    // folder that cannot be removed is only logged.
    ~Staging() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        if (ec) log_warn("更新: 作業用のフォルダを消せませんでした: " + dir_.string() + ": " + ec.message(), kUpdaterLog);
    }
    Staging(const Staging&) = delete;
    Staging& operator=(const Staging&) = delete;
    const fs::path& dir() const { return dir_; }

private:
    fs::path dir_;
};

// Exchanges the two folders in one step where the system can; elsewhere
// moves the old one aside, the new one in, and the old one back when that
// fails.
Result<Unit, UpdateError> exchange(const fs::path& fresh, const fs::path& bundle, const fs::path& aside) {
#ifdef __linux__
    // After the swap the old bundle sits at `fresh`, and at no moment is the bundle's path without
    // a complete version.
    if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, bundle.c_str(), RENAME_EXCHANGE) == 0) return Unit{};
    // These three say that the kernel or file system lacks the exchange, which leads to the
    // two-step way below; another error ends it with nothing moved.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return err(UpdateError::install("入れ替えられませんでした: " + errno_text(errno)));
#endif
    if (::rename(bundle.c_str(), aside.c_str()) != 0)
        return err(UpdateError::install("入れ替えられませんでした: " + errno_text(errno)));
    if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
        // Kept before the next rename can overwrite errno, so the answer tells why the new bundle
        // did not go in.
        const int e = errno;
        if (::rename(aside.c_str(), bundle.c_str()) != 0)
            log_error("更新: 元の版を戻せませんでした: " + aside.string() + ": " + errno_text(errno), kUpdaterLog);
        return err(UpdateError::install("入れ替えられませんでした: " + errno_text(e)));
    }
    return Unit{};
}

// What the owner is told when a request to the release endpoint (the
// manifest) or for the package brings no answer it can use.
enum class Fetched { Manifest, Package };

UpdateError request_failure(const ServiceError& e, Fetched what) {
    const bool manifest = what == Fetched::Manifest;
    switch (e.kind) {
        case ServiceError::Kind::Unreachable:
            return UpdateError::unreachable((manifest ? "更新の置き場に届きませんでした: " : "新しい版を落とせませんでした: ") +
                                            e.detail);
        case ServiceError::Kind::Status:
            return UpdateError::http_status((manifest ? "更新の置き場が HTTP " : "新しい版の置き場が HTTP ") +
                                            std::to_string(e.status) + " を返しました");
        case ServiceError::Kind::Unreadable: break;
    }
    return UpdateError::manifest("更新の案内が読めません：" + e.detail);
}

}  // namespace

UpdaterConfig configured_updater() {
    return UpdaterConfig{setting("UPDATE_URL", kDefaultEndpoint), setting("UPDATE_PUBKEY", kDefaultPubkey)};
}

// Chosen when compiling, to match a key under the manifest's "platforms", such as "linux-x86_64".
// A system other than Apple's or Windows counts as linux.
std::string platform_key() {
#if defined(__APPLE__)
    std::string os = "darwin";
#elif defined(_WIN32)
    std::string os = "windows";
#else
    std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return os + "-aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    return os + "-i686";
#elif defined(__arm__)
    return os + "-armv7";
#else
    return os + "-unknown";
#endif
}

std::optional<SemVer> parse_semver(std::string_view text) {
    std::string_view rest = text;
    // The build part is cut first because it may hold "-" itself: in "1.4.0-rc.2+b-7" the "b-7"
    // goes, then "rc.2" becomes `pre` and "1.4.0" is left. Build metadata is checked but not kept,
    // so it plays no part in comparison.
    size_t plus = rest.find('+');
    if (plus != std::string_view::npos) {
        if (!valid_identifiers(rest.substr(plus + 1), false)) return std::nullopt;
        rest = rest.substr(0, plus);
    }
    SemVer v;
    size_t dash = rest.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        rest = rest.substr(0, dash);
    }
    auto parts = split_dots(rest);
    if (parts.size() != 3) return std::nullopt;
    auto major = numeric_part(parts[0]), minor = numeric_part(parts[1]), patch = numeric_part(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // A release without a pre-release part is newer than any with one.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    auto x = split_dots(a.pre), y = split_dots(b.pre);
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        const bool xn = all_digits(x[i]), yn = all_digits(y[i]);
        if (xn && yn) {
            // parse_semver has refused leading zeros, so the longer number is the larger and equal
            // lengths compare as text: "9" comes before "10". Without a conversion nothing can
            // overflow, however long the identifier.
            if (x[i].size() != y[i].size()) return x[i].size() < y[i].size() ? -1 : 1;
            if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers come first
        } else if (x[i] != y[i]) {
            return x[i] < y[i] ? -1 : 1;
        }
    }
    // The shared identifiers are all equal, so the longer list is newer: "rc" comes before "rc.1".
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

Result<std::optional<Release>, UpdateError> read_manifest(std::string_view body, std::string_view current,
                                                          std::string_view platform) {
    // Depth is tested on the raw text, so that too deeply nested input never reaches the parser.
    if (!json_depth_within(body)) return err(UpdateError::manifest("更新の案内が読めません：" + outside_json_too_deep_text()));
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return err(UpdateError::manifest("更新の案内が JSON のオブジェクトではありません"));
    auto version = text_field(doc, "version");
    if (!version) version = text_field(doc, "name");
    if (!version) return err(UpdateError::manifest("更新の案内に版（version）がありません"));
    std::string_view bare = *version;
    if (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
    auto remote = parse_semver(bare);
    if (!remote) return err(UpdateError::manifest("更新の案内の版「" + *version + "」が読めません"));
    auto running = parse_semver(current);
    if (!running) return err(UpdateError::manifest("今の版「" + std::string(current) + "」が読めません"));
    // An equal or older version is a success with an empty optional, decided before the package
    // fields are read; such a manifest may lack url and signature.
    if (compare_semver(*remote, *running) <= 0) return std::optional<Release>();

    Release r;
    r.version = std::string(bare);
    r.notes = truncate(text_field(doc, "notes").value_or(""), kMaxNotesChars);
    r.pub_date = text_field(doc, "pub_date").value_or("");
    // Without "platforms" the url and signature are read from the top level. Once "platforms"
    // exists it has to hold this platform; there is no way back to the top level.
    const nlohmann::json* entry = &doc;
    if (auto it = doc.find("platforms"); it != doc.end()) {
        auto found = it->is_object() ? it->find(platform) : it->end();
        if (!it->is_object() || found == it->end() || !found->is_object())
            return err(UpdateError::manifest("この環境（" + std::string(platform) + "）向けの版が更新の案内にありません"));
        entry = &*found;
    }
    auto url = text_field(*entry, "url");
    if (!url || url->empty()) return err(UpdateError::manifest("更新の案内に新しい版の置き場（url）がありません"));
    auto signature = text_field(*entry, "signature");
    if (!signature || signature->empty()) return err(UpdateError::manifest("更新の案内に署名（signature）がありません"));
    r.url = *url;
    r.signature = *signature;
    return std::optional<Release>(std::move(r));
}

Result<Unit, UpdateError> install_package(std::string_view package, const fs::path& bundle, const fs::path& program) {
    std::error_code ec;
    // The parent is resolved because unpack's writer refuses symlinks in the leading folders too.
    // The bundle's own name is not resolved.
    const fs::path parent = fs::canonical(bundle.parent_path(), ec);
    if (ec)
        return err(UpdateError::install("入れ替え先の置き場が読めません（" + bundle.parent_path().string() +
                                        "）: " + ec.message()));
    const fs::path target = parent / bundle.filename();

    // A hidden folder beside the bundle, since rename works only within one file system. mkdtemp
    // fills in the X's in the string itself, so `pattern` then holds the real name.
    std::string pattern = (parent / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return err(UpdateError::install("新しい版を広げる場所を作れませんでした: " + errno_text(errno)));
    Staging staging{fs::path(pattern)};
    const fs::path unpacked = staging.dir() / "new";
    if (!fs::create_directory(unpacked, ec) || ec)
        return err(UpdateError::install("新しい版を広げる場所を作れませんでした: " + ec.message()));

    if (auto r = unpack(package, unpacked); !r) return r;

    std::optional<fs::path> fresh;
    int top = 0;
    // symlink_status does not follow links, so a link to a folder is counted but never taken as
    // the bundle. A step that fails sets `ec`, which ends the loop and is caught below.
    for (fs::directory_iterator it(unpacked, ec), end; !ec && it != end; it.increment(ec)) {
        ++top;
        std::error_code type_ec;
        if (fs::symlink_status(it->path(), type_ec).type() == fs::file_type::directory) fresh = it->path();
    }
    if (ec || top != 1 || !fresh)
        return err(UpdateError::install("新しい版の包みには、アプリのフォルダがちょうど一つ入っていなければなりません"));
    // The new bundle must have its program at the same relative path as the running one. This is
    // the last test before the exchange, so a failure leaves the installed bundle as it was.
    const fs::path exe = *fresh / program;
    if (!fs::is_regular_file(exe, ec) || ::access(exe.c_str(), X_OK) != 0)
        return err(UpdateError::install("新しい版の包みに実行できる " + program.string() + " がありません"));

    // "old" is used only by the two-step way; after a direct swap the old bundle lies under "new".
    // Both are inside the staging folder and go with it.
    if (auto r = exchange(*fresh, target, staging.dir() / "old"); !r) return r;
    log_info("更新: " + target.string() + " を入れ替えました", kUpdaterLog);
    return Unit{};
}

Result<Updater, UpdateError> Updater::build(const UpdaterConfig& config) {
    if (auto problem = url_problem(config.endpoint))
        return err(UpdateError::setup("更新の置き場のアドレスが使えません（" + config.endpoint + "）: " + *problem));
    if (auto problem = insecure_address(config.endpoint))
        return err(UpdateError::setup("更新の置き場が使えません: " + *problem));
    auto key = parse_minisign_key(config.pubkey);
    if (!key) return err(UpdateError::setup(std::move(key).error()));
    return Updater(config.endpoint, *key);
}

Result<std::optional<Release>, UpdateError> Updater::check(std::string_view current) const {
    HttpClient client(kManifestTimeout);
    HttpRequest req;
    req.url = endpoint_;
    req.headers = {{"Accept", "application/json", false}};
    req.max_body = kMaxManifestBytes;
    auto resp = client.send(req);
    if (!resp) return err(request_failure(ServiceError::unreachable(std::move(resp).error()), Fetched::Manifest));
    if (resp->status != 200) return err(request_failure(ServiceError::refused(resp->status, {}), Fetched::Manifest));
    return read_manifest(resp->body, current, platform_key());
}

Result<Unit, UpdateError> Updater::download_and_install(const Release& release, const fs::path& executable,
                                                        const ChunkFn& on_chunk) const {
    // For /Applications/quorvane.app/Contents/MacOS/quorvane the bundle is
    // /Applications/quorvane.app and the program Contents/MacOS/quorvane. A path too short for
    // three steps up leaves no usable bundle and is refused.
    const fs::path bundle = executable.parent_path().parent_path().parent_path();
    const fs::path program = executable.lexically_relative(bundle);
    if (bundle.empty() || program.empty() || !bundle.has_filename())
        return err(UpdateError::install("入れ替えるアプリのフォルダがわかりません（" + executable.string() + "）"));
    // The manifest supplies this address, so it has to meet the same rule as the configured
    // endpoint.
    if (auto problem = insecure_address(release.url))
        return err(request_failure(ServiceError::unreachable(*problem), Fetched::Package));

    std::string package;
    HttpRequest req;
    req.url = release.url;
    req.max_body = kMaxPackageBytes;
    HttpClient client(kDownloadTimeout);
    auto resp = client.send_streamed(req, [&](std::string_view piece, std::optional<uint64_t> total) {
        package.append(piece);
        on_chunk(piece.size(), total);
        return true;
    });
    if (!resp) return err(request_failure(ServiceError::unreachable(std::move(resp).error()), Fetched::Package));
    if (resp->status < 200 || resp->status >= 300)
        return err(request_failure(ServiceError::refused(resp->status, {}), Fetched::Package));

    // Nothing of the package has been written to disk yet; only bytes that the key vouches for go
    // on to the archive reader.
    if (auto ok = verify_minisign(package, release.signature, key_); !ok)
        return err(UpdateError::signature(std::move(ok).error()));
    return install_package(package, bundle, program);
}

}  // namespace quorvane::koushin
