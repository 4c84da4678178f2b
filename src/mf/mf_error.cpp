/*
 * Builds the link's error from the general ones and renders it as text. A StoreError becomes an
 * AppError first, so both end in one constructor, which leaves kind at its default, Shared.
 */
#include "mf/mf_error.h"

#include <ostream>

namespace quorvane::mf {

// A store failure takes the kind the general error gives it.
MfError::MfError(StoreError e) : MfError(AppError(std::move(e))) {}

MfError::MfError(AppError e)
    : shared(e.kind), text(std::move(e.text)), status(e.status), damaged_file(std::move(e.damaged_file)) {}

std::string MfError::display() const {
    switch (kind) {
        case Kind::NoCredentials: return "鍵が未設定です（連携用の鍵2つを入れてください）";
        case Kind::NotConnected: return "連携が済んでいません（『マネーフォワードと連携』を先に押してください）";
        case Kind::Timeout: return "認可コード待受のタイムアウト（5分）";
        case Kind::StateMismatch: return "state 検証に失敗（CSRF ガード）";
        case Kind::Shared: break;
    }
    // Only Shared gets here. The damaged file is not passed on, so it has no effect on the
    // message.
    return AppError(shared, text, status).display();
}

std::string err_to_string(MfError e) { return e.display(); }
std::ostream& operator<<(std::ostream& os, const MfError& e) { return os << e.display(); }

// Both the status and the marker must match. The body is searched as plain text, case-sensitively,
// without parsing it.
std::optional<std::string> kengen_ga_furui(uint16_t status, std::string_view body) {
    if (status != 403) return std::nullopt;
    if (body.find("insufficient_permissions") == std::string_view::npos) return std::nullopt;
    return std::string(
        "マネーフォワードとの繋ぎ直しが要ります。いまの鍵は「帳票を読む」権限しか持っていません"
        "（2026-08-26 に「勘定科目」と「事業者情報」を読む権限を足したため、それより前に繋いだ鍵では読めません）。"
        "設定 →「マネーフォワードと繋ぐ」を開いて、もう一度繋いでください。取り込んだ数字は消えません。");
}

}  // namespace quorvane::mf
