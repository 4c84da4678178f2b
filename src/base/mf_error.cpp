/*
 * Turns failures of the accounting link into Japanese text for the user. Errors from the store are
 * converted by kind on construction, and display goes back to StoreError for those kinds, so both
 * types word them alike.
 */
#include "base/mf_error.h"

namespace quorvane {

namespace {

MfError::Kind kind_of(StoreError::Kind k) {
    switch (k) {
        case StoreError::Kind::CredFile: return MfError::Kind::CredFile;
        case StoreError::Kind::Crypto: return MfError::Kind::Crypto;
        case StoreError::Kind::Db: return MfError::Kind::Db;
        // Leaves the switch without a default, so a compiler can warn when a new kind is not
        // mapped.
        case StoreError::Kind::Other: break;
    }
    return MfError::Kind::Other;
}

}  // namespace

MfError::MfError(StoreError e) : kind(kind_of(e.kind)), text(std::move(e.text)) {}

std::string MfError::display() const {
    switch (kind) {
        case Kind::NoCredentials: return "鍵が未設定です（連携用の鍵2つを入れてください）";
        case Kind::NotConnected: return "連携が済んでいません（『マネーフォワードと連携』を先に押してください）";
        // A temporary StoreError is built from the saved text only to borrow its wording.
        case Kind::CredFile: return StoreError::cred_file(text).display();
        case Kind::Crypto: return StoreError::crypto(text).display();
        case Kind::Http: return "HTTP エラー: " + text;
        case Kind::Db: return StoreError::db(text).display();
        case Kind::Timeout: return "認可コード待受のタイムアウト（5分）";
        case Kind::StateMismatch: return "state 検証に失敗（CSRF ガード）";
        case Kind::Api: return "MF からエラー応答: HTTP " + std::to_string(status) + " " + text;
        case Kind::Other: break;
    }
    return StoreError{StoreError::Kind::Other, text}.display();
}

std::string err_to_string(MfError e) { return e.display(); }

// Recognises a key whose permissions are too narrow. Both the 403 status and the marker in the
// body are required; any other refusal gives nothing, leaving the caller to word it.
std::optional<std::string> kengen_ga_furui(uint16_t status, std::string_view body) {
    if (status != 403) return std::nullopt;
    if (body.find("insufficient_permissions") == std::string_view::npos) return std::nullopt;
    return std::string(
        "マネーフォワードとの繋ぎ直しが要ります。いまの鍵は「帳票を読む」権限しか持っていません"
        "（2026-08-26 に「勘定科目」と「事業者情報」を読む権限を足したため、それより前に繋いだ鍵では読めません）。"
        "設定 →「マネーフォワードと繋ぐ」を開いて、もう一度繋いでください。取り込んだ数字は消えません。");
}

}  // namespace quorvane
