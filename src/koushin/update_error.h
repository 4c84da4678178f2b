// Why an update was refused or did not go through. Each kind keeps the
// Japanese sentence the owner is shown, built where the failure is met; that
// sentence is what update_install answers and what update_check reports in
// its `error`.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane::koushin {

struct UpdateError {
    enum class Kind {
        Refused,      // the installation guard: not the production build in its place
        Setup,        // the configured endpoint or public key cannot be used
        Unreachable,  // the endpoint or the package could not be fetched
        HttpStatus,   // they answered a status other than success
        Manifest,     // the release manifest cannot be used
        NoRelease,    // the endpoint holds no newer release to install
        Signature,    // the package's signature does not hold
        Install,      // unpacking the package or exchanging the bundle failed
    };

    Kind kind = Kind::Install;
    std::string text;

    static UpdateError refused(std::string s) { return {Kind::Refused, std::move(s)}; }
    static UpdateError setup(std::string s) { return {Kind::Setup, std::move(s)}; }
    static UpdateError unreachable(std::string s) { return {Kind::Unreachable, std::move(s)}; }
    static UpdateError http_status(std::string s) { return {Kind::HttpStatus, std::move(s)}; }
    static UpdateError manifest(std::string s) { return {Kind::Manifest, std::move(s)}; }
    static UpdateError no_release(std::string s) { return {Kind::NoRelease, std::move(s)}; }
    static UpdateError signature(std::string s) { return {Kind::Signature, std::move(s)}; }
    static UpdateError install(std::string s) { return {Kind::Install, std::move(s)}; }

    // The display text, exactly as the page shows it.
    std::string display() const { return text; }
    // An error is the text it answers.
    friend bool operator==(const UpdateError& e, std::string_view t) { return e.text == t; }
    friend std::ostream& operator<<(std::ostream& os, const UpdateError& e) { return os << e.text; }
};

// The display text, as the other errors' err_to_string (base/error_text.h).
inline std::string err_to_string(UpdateError e) { return std::move(e.text); }

}  // namespace quorvane::koushin
