/*
 * Renders a store error as a Japanese prefix chosen by its kind, then its text; streaming prints
 * the same string.
 */
#include "base/store_error.h"

#include <ostream>

namespace quorvane {

std::string StoreError::display() const {
    switch (kind) {
        case Kind::CredFile: return "鍵ファイルエラー: " + text;
        case Kind::Crypto: return "暗号化エラー: " + text;
        case Kind::Db: return "DB エラー: " + text;
        case Kind::Other: return "その他: " + text;
        case Kind::Plain: return text;
    }
    // Reached only by a value outside the enumerators.
    return "その他: " + text;
}

std::ostream& operator<<(std::ostream& os, const StoreError& e) { return os << e.display(); }

}  // namespace quorvane
