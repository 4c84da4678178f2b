// The error enumeration of the accounting link. Each variant renders one
// Japanese message; that message is what a command answers. A failure of the
// database or the secret store arrives as a StoreError, and one of the work
// the link shares with other areas as an AppError (base/app_error.h); each
// keeps its kind and text (and so its message) and the damaged file it met.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"
#include "base/sqlite.h"
#include "base/store_error.h"

namespace quorvane::mf {

struct MfError {
    // The link's own failures, and Shared: one of the kinds it shares with
    // the other areas, which the general error (AppError) renders.
    enum class Kind {
        NoCredentials,
        NotConnected,
        Timeout,
        StateMismatch,
        Shared,
    };

    Kind kind = Kind::Shared;
    AppError::Kind shared = AppError::Kind::Other;  // Shared: which one
    std::string text;          // Shared: the payload; the body of Api
    uint16_t status = 0;       // Api and Service
    std::string damaged_file;  // Db: the damaged database file it met, if any

    MfError() = default;
    explicit MfError(StoreError e);
    explicit MfError(AppError e);

    static MfError no_credentials() { return own(Kind::NoCredentials); }
    static MfError not_connected() { return own(Kind::NotConnected); }
    static MfError timeout() { return own(Kind::Timeout); }
    static MfError state_mismatch() { return own(Kind::StateMismatch); }
    static MfError http(std::string m) { return MfError(AppError::http(std::move(m))); }
    static MfError db(std::string m) { return MfError(AppError::db(std::move(m))); }
    static MfError db(const SqlError& e) { return MfError(AppError::db(e)); }
    static MfError api(uint16_t status, std::string body) { return MfError(AppError::api(status, std::move(body))); }
    static MfError other(std::string m) { return MfError(AppError::other(std::move(m))); }

    // Whether it is that shared kind.
    bool is(AppError::Kind k) const { return kind == Kind::Shared && shared == k; }

    // The display text, exactly as the page shows it.
    std::string display() const;
    // An error is the text it answers.
    friend bool operator==(const MfError& e, std::string_view text) { return e.display() == text; }

private:
    static MfError own(Kind k) {
        MfError e;
        e.kind = k;
        return e;
    }
};

// The display text, as the other errors' err_to_string (base/error_text.h).
std::string err_to_string(MfError e);
std::ostream& operator<<(std::ostream& os, const MfError& e);

// The reconnect message when a request was refused because the stored token
// predates a newer permission (403 with "insufficient_permissions").
std::optional<std::string> kengen_ga_furui(uint16_t status, std::string_view body);

}  // namespace quorvane::mf
