/*
 * Decides whether this program may update itself and, if so, runs the check or the whole
 * installation. Both commands pass the guard first, which tests the identifier and then the
 * bundle's place, worked out from the running executable's path. After it, an Updater built from
 * the configuration does the fetching, verifying and replacing. A check folds its problems into
 * its answer, while an installation returns them as errors and reports phases and download
 * progress to the page by events.
 */
#include "koushin/update.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "base/app_info.h"
#include "base/log.h"
#include "base/or_null.h"
#include "base/text.h"
#include "koushin/updater.h"

namespace quorvane::koushin {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProductionIdentifier = "com.orin.quorvane";
constexpr std::string_view kBundleName = "quorvane.app";
constexpr std::string_view kBundleParent = "/Applications";

constexpr const char* kPhaseEvent = "update://phase";
constexpr const char* kProgressEvent = "update://progress";

// The path without its last component; none for the empty path and for the
// root itself.
std::optional<fs::path> parent_of(const fs::path& p) {
    // "/" has no relative part and gives none, but a single relative name such as "a" gives the
    // empty path, which gives none only on the next step.
    if (p.empty() || !p.has_relative_path()) return std::nullopt;
    fs::path named = p.has_filename() ? p : p.parent_path();  // "a/b/" names "a/b"
    return named.parent_path();
}

// Bytes that are not UTF-8 become the empty string, which equals neither expected name, so such a
// path is refused.
std::string utf8_or_empty(const std::string& bytes) { return is_valid_utf8(bytes) ? bytes : std::string(); }

Result<fs::path, UpdateError> running_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err(UpdateError::refused("いま動いている場所が読めません: " + ec.message()));
    return exe;
}

// Hands back the very path it tested, so that update_install replaces the bundle the guard looked
// at instead of reading the location again.
Result<fs::path, UpdateError> guarded_executable(const AppHandle& app) {
    auto exe = running_executable();
    if (!exe) return exe;
    if (auto pass = precheck_from(app.identifier(), *exe); !pass) return err(std::move(pass).error());
    return exe;
}

// Both version fields hold the running version. An empty `error` means that there is no newer
// release; otherwise it says what went wrong.
UpdateInfo nothing_new(std::string error) {
    return UpdateInfo{false, app_version(), "", app_version(), std::move(error)};
}

// A failure to reach the page never stops an install.
void send(AppHandle& app, const char* event, const nlohmann::json& payload) {
    try {
        app.emit(event, payload);
    } catch (const std::exception& e) {
        log_warn(std::string("更新: ") + event + " を送れませんでした: " + e.what());
    } catch (...) {
        log_warn(std::string("更新: ") + event + " を送れませんでした");
    }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const UpdateInfo& u) {
    j = nlohmann::ordered_json{{"available", u.available},
                               {"version", u.version},
                               {"notes", u.notes},
                               {"current", u.current},
                               {"error", u.error}};
}

Result<Unit, UpdateError> precheck_from(std::string_view identifier, const fs::path& executable) {
    if (identifier != kProductionIdentifier)
        return err(UpdateError::refused("この版は本番用ではありません（識別子 " + std::string(identifier) +
                                        "）。更新は本番の quorvane からだけ通します。"));

    // Contents/MacOS → Contents → the bundle.
    std::optional<fs::path> bundle = executable;
    // /Applications/quorvane.app/Contents/MacOS/quorvane takes three steps to reach quorvane.app;
    // /bin/x runs out at the third step and is refused.
    for (int step = 0; step < 3 && bundle; ++step) bundle = parent_of(*bundle);
    if (!bundle) return err(UpdateError::refused("いま動いているアプリの置き場所が確かめられません。"));

    const std::string name = utf8_or_empty(bundle->filename().string());
    if (name != kBundleName)
        return err(UpdateError::refused("この版は「" + name +
                                        "」に置かれています。更新は /Applications/quorvane.app からだけ通します（今の場所：" +
                                        bundle->string() + "）"));

    auto parent = parent_of(*bundle);
    const std::string where = parent ? utf8_or_empty(parent->string()) : std::string();
    if (where != kBundleParent)
        return err(UpdateError::refused("この版は /Applications の外（" + where +
                                        "）に置かれています。更新は /Applications/quorvane.app からだけ通します。"));
    return Unit{};
}

Result<Unit, UpdateError> update_precheck(const AppHandle& app) {
    auto exe = guarded_executable(app);
    if (!exe) return err(std::move(exe).error());
    return Unit{};
}

UpdateInfo update_check(const AppHandle& app) {
    if (auto exe = guarded_executable(app); !exe) return nothing_new(exe.error().display());
    return check_for_update();
}

UpdateInfo check_for_update() {
    const std::string current = app_version();
    auto updater = Updater::build(configured_updater());
    if (!updater) return nothing_new(updater.error().display());
    auto found = updater->check(current);
    // There are two layers: a Result without a value is a failure, an empty optional inside a good
    // one means that nothing newer exists.
    if (!found) return nothing_new(found.error().display());
    if (!found->has_value()) return nothing_new("");
    const Release& r = **found;
    return UpdateInfo{true, r.version, r.notes, current, ""};
}

Result<Unit, UpdateError> update_install(AppHandle& app) {
    auto exe = guarded_executable(app);
    if (!exe) return err(std::move(exe).error());
    return install_update(app, *exe);
}

Result<Unit, UpdateError> install_update(AppHandle& app, const fs::path& executable) {
    send(app, kPhaseEvent, "check");
    auto updater = Updater::build(configured_updater());
    if (!updater) return err(std::move(updater).error());
    auto found = updater->check(app_version());
    if (!found) return err(std::move(found).error());
    if (!found->has_value()) return err(UpdateError::no_release("新しい版はありません（置き場が空でした）"));

    send(app, kPhaseEvent, "download");
    std::atomic<uint64_t> downloaded{0};
    auto installed = updater->download_and_install(**found, executable, [&](uint64_t length, std::optional<uint64_t> total) {
        // fetch_add answers the sum before this piece, so the length is added again: pieces of 100
        // and 50 report 100 and 150. A total that is not known goes out as null.
        const uint64_t so_far = downloaded.fetch_add(length) + length;
        send(app, kProgressEvent,
             nlohmann::json{{"downloaded", so_far}, {"total", or_null<nlohmann::json>(total)}});
    });
    if (!installed) {
        // The phase event carries the text too, so the page learns of a failed download or
        // installation by event as well as from the answer.
        send(app, kPhaseEvent, "error:" + installed.error().display());
        return err(std::move(installed).error());
    }

    // The event and the log line have to come before restart(), after which this process is not
    // expected to go on.
    send(app, kPhaseEvent, "restart");
    log_info("更新: v" + (*found)->version + " を入れました。立ち上げ直します");
    app.restart();
    return Unit{};
}

}  // namespace quorvane::koushin
