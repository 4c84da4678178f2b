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
#include <system_error>

#include "base/app_error.h"
#include "base/sqlite.h"
#include "base/store_error.h"

namespace quorvane::mf {

struct MfError {
    enum class Kind {
        NoCredentials,
        NotConnected,
        CredFile,
        Crypto,
        Http,
        Db,
        Timeout,
        StateMismatch,
        Api,
        Other,
        Plain,  // the program's own words, answered as they are
    };

    Kind kind = Kind::Other;
    std::string text;          // payload of CredFile, Crypto, Http, Db, Other; body of Api
    uint16_t status = 0;       // Api only
    std::string damaged_file;  // Db: the damaged database file it met, if any

    MfError() = default;
    MfError(Kind k, std::string t, uint16_t s) : kind(k), text(std::move(t)), status(s) {}
    explicit MfError(StoreError e);
    explicit MfError(AppError e);

    static MfError no_credentials() { return {Kind::NoCredentials, {}, 0}; }
    static MfError not_connected() { return {Kind::NotConnected, {}, 0}; }
    static MfError cred_file(std::string m) { return {Kind::CredFile, std::move(m), 0}; }
    static MfError crypto(std::string m) { return {Kind::Crypto, std::move(m), 0}; }
    static MfError http(std::string m) { return {Kind::Http, std::move(m), 0}; }
    static MfError db(std::string m) { return {Kind::Db, std::move(m), 0}; }
    static MfError db(const SqlError& e) { return MfError(StoreError::db(e)); }
    static MfError timeout() { return {Kind::Timeout, {}, 0}; }
    static MfError state_mismatch() { return {Kind::StateMismatch, {}, 0}; }
    static MfError api(uint16_t status, std::string body) { return {Kind::Api, std::move(body), status}; }
    static MfError other(std::string m) { return {Kind::Other, std::move(m), 0}; }
    // An operating-system I/O error becomes Other with its own description.
    static MfError io(const std::error_code& ec) { return other(ec.message()); }

    // The display text, exactly as the page shows it.
    std::string display() const;
    // An error is the text it answers.
    friend bool operator==(const MfError& e, std::string_view text) { return e.display() == text; }
};

// The display text, as the other errors' err_to_string (base/error_text.h).
std::string err_to_string(MfError e);
std::ostream& operator<<(std::ostream& os, const MfError& e);

// The reconnect message when a request was refused because the stored token
// predates a newer permission (403 with "insufficient_permissions").
std::optional<std::string> kengen_ga_furui(uint16_t status, std::string_view body);

}  // namespace quorvane::mf
