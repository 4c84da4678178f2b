// The error of the work that is neither only the database nor only one
// outside service: the advisor, the records search, the setup profile, the
// developer snapshot and their readers. Each kind renders one Japanese text;
// that text is what a command answers. A failure of the database or the
// secret store arrives as a StoreError or SqlError and keeps its kind and
// text, and the damaged file it met (see SqlError).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/sqlite.h"
#include "base/store_error.h"

namespace quorvane {

struct AppError {
    enum class Kind {
        CredFile,
        Crypto,
        Http,  // an outside service could not be reached or read
        Db,
        Api,   // an outside service answered an error status
        Service,  // a request to an outside service failed; its service's own words
        Other,
        Plain,  // the program's own words, answered as they are
    };

    Kind kind = Kind::Other;
    std::string text;          // the payload; the body of Api
    uint16_t status = 0;       // Api only
    std::string damaged_file;  // Db: the damaged database file it met, if any
    // Service: how the request failed (its status in `status`).
    ServiceError::Kind service = ServiceError::Kind::Unreachable;

    AppError() = default;
    AppError(Kind k, std::string t, uint16_t s = 0) : kind(k), text(std::move(t)), status(s) {}
    explicit AppError(StoreError e);
    explicit AppError(SqlError e) : AppError(StoreError::db(e)) {}
    // A text that is all there is: answered as it is.
    explicit AppError(std::string t) : kind(Kind::Plain), text(std::move(t)) {}

    static AppError http(std::string m) { return {Kind::Http, std::move(m)}; }
    static AppError db(std::string m) { return {Kind::Db, std::move(m)}; }
    static AppError db(const SqlError& e) { return AppError(e); }
    static AppError api(uint16_t status, std::string body) { return {Kind::Api, std::move(body), status}; }
    static AppError other(std::string m) { return {Kind::Other, std::move(m)}; }
    static AppError plain(std::string m) { return AppError(std::move(m)); }
    // A failed request, with the text its service writes from it.
    static AppError service_failure(const ServiceError& e, std::string text) {
        AppError out(Kind::Service, std::move(text), e.status);
        out.service = e.kind;
        return out;
    }
    // SQLite's text as it stands, without the database lead, and the damaged
    // file it met.
    static AppError sql_text(const SqlError& e) {
        AppError out(e.message);
        out.damaged_file = e.damaged_file;
        return out;
    }

    // The display text, exactly as the page shows it.
    std::string display() const;
    // The same, for an area that still keeps its errors as texts.
    explicit operator std::string() const { return display(); }
    // An error is the text it answers.
    friend bool operator==(const AppError& e, std::string_view text) { return e.display() == text; }
};

std::string err_to_string(AppError e);
std::ostream& operator<<(std::ostream& os, const AppError& e);

// SQLite's text after the program's own words for what the work was doing
// ("トランザクション開始失敗："), answered as they stand, and the damaged
// file it met.
inline AppError sql_text_after(std::string_view lead, const SqlError& e) {
    AppError out = AppError::sql_text(e);
    out.text.insert(0, lead);
    return out;
}

}  // namespace quorvane
