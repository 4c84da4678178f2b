#include "mf/mf_error.h"

namespace quorvane {

std::string MfError::display() const {
    switch (kind) {
        case Kind::NoCredentials: return "鍵が未設定です（連携用の鍵2つを入れてください）";
        case Kind::NotConnected: return "連携が済んでいません（『マネーフォワードと連携』を先に押してください）";
        case Kind::CredFile: return "鍵ファイルエラー: " + text;
        case Kind::Crypto: return "暗号化エラー: " + text;
        case Kind::Http: return "HTTP エラー: " + text;
        case Kind::Db: return "DB エラー: " + text;
        case Kind::Timeout: return "認可コード待受のタイムアウト（5分）";
        case Kind::StateMismatch: return "state 検証に失敗（CSRF ガード）";
        case Kind::Api: return "MF からエラー応答: HTTP " + std::to_string(status) + " " + text;
        case Kind::Other: return "その他: " + text;
    }
    return "その他: " + text;
}

std::optional<std::string> kengen_ga_furui(uint16_t status, std::string_view body) {
    if (status != 403) return std::nullopt;
    if (body.find("insufficient_permissions") == std::string_view::npos) return std::nullopt;
    return std::string(
        "マネーフォワードとの繋ぎ直しが要ります。いまの鍵は「帳票を読む」権限しか持っていません"
        "（2026-08-26 に「勘定科目」と「事業者情報」を読む権限を足したため、それより前に繋いだ鍵では読めません）。"
        "設定 →「マネーフォワードと繋ぐ」を開いて、もう一度繋いでください。取り込んだ数字は消えません。");
}

std::string truncate(std::string_view text, size_t max_chars) {
    size_t i = 0;
    size_t count = 0;
    while (i < text.size() && count < max_chars) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i += len;
        ++count;
    }
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "…";
}

}  // namespace quorvane
