/*
 * Turns store errors into AppError and renders an AppError as the text shown for it. A StoreError
 * keeps its text and damaged file while kind_of maps its kind; display then rebuilds a StoreError
 * for the kinds both types share, so the wording of those stays in one place.
 */
#include "base/app_error.h"

#include <ostream>

namespace quorvane {

namespace {

// Without a default label a compiler can warn when StoreError gains a kind; until mapped, it ends
// as Other.
AppError::Kind kind_of(StoreError::Kind k) {
    switch (k) {
        case StoreError::Kind::CredFile: return AppError::Kind::CredFile;
        case StoreError::Kind::Crypto: return AppError::Kind::Crypto;
        case StoreError::Kind::Db: return AppError::Kind::Db;
        case StoreError::Kind::Plain: return AppError::Kind::Plain;
        case StoreError::Kind::Other: break;
    }
    return AppError::Kind::Other;
}

}  // namespace

AppError::AppError(StoreError e)
    : kind(kind_of(e.kind)), text(std::move(e.text)), damaged_file(std::move(e.damaged_file)) {}

std::string AppError::display() const {
    switch (kind) {
        case Kind::CredFile: return StoreError::cred_file(text).display();
        case Kind::Crypto: return StoreError::crypto(text).display();
        case Kind::Http: return "HTTP エラー: " + text;
        case Kind::Db: return StoreError::db(text).display();
        case Kind::Api: return "MF からエラー応答: HTTP " + std::to_string(status) + " " + text;
        case Kind::Service:
        case Kind::Plain: return text;
        case Kind::Other: break;
    }
    return StoreError{StoreError::Kind::Other, text}.display();
}

std::string err_to_string(AppError e) { return e.display(); }
std::ostream& operator<<(std::ostream& os, const AppError& e) { return os << e.display(); }

}  // namespace quorvane
