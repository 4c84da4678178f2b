// Why something this program keeps on this machine, the database or the
// secret store, could not be opened, read or written. Each kind renders one
// Japanese text; that text is what a command answers.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>

#include "base/sqlite.h"

namespace quorvane {

struct StoreError {
    enum class Kind {
        CredFile,  // the secret store's file: its folder, lock, reading, parsing or writing
        Crypto,    // sealing or unsealing a secret
        Db,        // the database
        Other,     // an operating-system error around them (a folder that cannot be made)
        Plain,     // the program's own words, answered as they are
    };

    Kind kind = Kind::Other;
    std::string text;
    std::string damaged_file{};  // Db: the damaged database file it met, if any (see SqlError)

    static StoreError cred_file(std::string m) { return {Kind::CredFile, std::move(m)}; }
    static StoreError crypto(std::string m) { return {Kind::Crypto, std::move(m)}; }
    static StoreError db(std::string m) { return {Kind::Db, std::move(m)}; }
    static StoreError db(const SqlError& e) { return {Kind::Db, e.message, e.damaged_file}; }
    static StoreError plain(std::string m) { return {Kind::Plain, std::move(m)}; }
    static StoreError io(const std::error_code& ec) { return {Kind::Other, ec.message()}; }

    // The display text, exactly as the page shows it.
    std::string display() const;
    // The same, for an area that still keeps its errors as texts.
    explicit operator std::string() const { return display(); }
    // An error is the text it answers.
    friend bool operator==(const StoreError& e, std::string_view text) { return e.display() == text; }
};

std::ostream& operator<<(std::ostream& os, const StoreError& e);

}  // namespace quorvane
