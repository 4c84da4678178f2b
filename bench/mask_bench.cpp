// Times the credential mask (mask_credentials) over hostile texts of 4 and
// 8 MiB, each made of one piece repeated, and prints the medians, the
// throughput and the ratio of the two sizes: a mask that reads the text a
// bounded number of times doubles its time when the text doubles (≈ 2.00).
// The two sizes of a text are timed in turn, after one run of each that is
// not counted, so that what earlier texts left in the automata's caches
// weighs on both alike; the run fails when a ratio reaches 2.6.
//
//   quorvane_bench_mask [--runs N] [--only PART-OF-A-NAME]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/credential_mask.h"
#include "bench_kit.h"

using namespace quorvane;

namespace {

std::string repeated(const std::string& piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    out.resize(bytes);
    return out;
}

std::string random_bytes(size_t bytes) {
    std::mt19937 gen(42);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out(bytes, '\0');
    for (char& c : out) c = static_cast<char>(byte(gen));
    return out;
}

struct Kind {
    const char* name;
    std::string piece;  // empty: random bytes
};

double median_seconds(const std::string& text, int runs, size_t& out_bytes) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::string out = mask_credentials(text);
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        out_bytes = out.size();
    }
    return bench::median(times);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    std::string only;  // time only the texts whose name holds this
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--only PART-OF-A-NAME]\n", argv[0]);
            return 2;
        }
    }
    const Kind kinds[] = {
        {"business prose, no credential",
         "先月の売上は 1,234,567 円で、前年同月比 12% 増でした。新規のお客様は 38 人、継続率は 81% です。\n"
         "来月は春のキャンペーンを予定しています。商品「VIP2024会員」の申込は 4 月 1 日から。\n"},
        {"coding log, no credential",
         "Edit src/app.ts: export function total(items: Item[]): number { return items.reduce(add, 0); }\n"
         "$ npm test -- --watch=false\n  PASS tests/total.test.ts (12 tests, 0.8 s)\n"},
        {"prose (Japanese, counts)", "今月の売上を締めたいので手順を教えて。max_tokens: 4096 と token: 5 はそのまま。"},
        {"business notes with a key",
         "顧客A社の請求を確認。パスワード：8文字以上の英数字。シークレット：VIP2024会員。\n"
         "ログイン ID: shop01 / PW: Zq8vRt2mWp\n売上は前月比 12% 増、粗利は 1,234,567 円。\n"
         "連携の鍵 sk_live_4eC39HqLyjWDarjtT1zdp7dc は設定画面へ。\n"},
        {"coding-tool log",
         "Edit src/app.ts: const apiKey = process.env.API_KEY; // max_tokens=1024\n"
         "$ curl -H 'Authorization: Bearer $TOKEN' https://api.example.com/v1/items?page=2\n"
         "commit 9f8e7d6c5b4a39281706ffe1 tokenizer: bert-base-uncased, session_timeout: 3600\n"
         "- (id)hf_requiredCharacteristicForService; sk-hynix-quarterly-results-2024.csv\n"},
        {"key characters", "aB3_-xY9+/="},
        {"\"password=\" repeated", "password="},
        {"\"-----BEGIN \" repeated", "-----BEGIN "},
        {"key block without END", "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n"},
        {"near misses of leads",
         "xsk-xsk-sk-sk-eyJ.password token secret-----BEGIN AKIA ghp_ xoxb- shpat_ glpat- dop_v1_ hvs. AGE-SECRET-"},
        {"word bodies after leads", "sk-sk-sk-hf_hf_re_re_app-key-"},
        {"weak names with words", "token=Workshop secret: Bearer abc "},
        {"names without an end", "token=token=token:"},
        {"quoted numbers", "\"token\": \"123\", "},
        {"Japanese labels as prose", "パスワードは 8 文字以上、トークン："},
        {"full-width and zero-width", "ｓｋ－ｐｒｏｊ－ａｂ\u200bｃ１２\u00ad３ ｐａｓｓ：ｘ "},
        {"URL escapes", "q=password%3Dx%26token%3D9f8e7d6c5b4a%20next%2Fa "},
        {"keys to mask", "sk-ant-api03-Xy7Qm2LwZr9TnB4vKp1sJd8fHa3GcE6uYi0oNl5M "},
        {"random bytes", ""},
    };
    constexpr size_t kMiB = 1 << 20;
    constexpr double kLinear = 2.6;
    std::printf("%-28s %10s %10s %10s %7s\n", "text (runs of one piece)", "4 MiB s", "8 MiB s", "8 MiB MB/s", "8/4");
    bool linear = true;
    for (const Kind& k : kinds) {
        if (!only.empty() && std::string(k.name).find(only) == std::string::npos) continue;
        std::string text[2];
        for (int i = 0; i < 2; ++i) {
            const size_t bytes = (i == 0 ? 4 : 8) * kMiB;
            text[i] = k.piece.empty() ? random_bytes(bytes) : repeated(k.piece, bytes);
        }
        size_t out = 0;
        for (const std::string& t : text) median_seconds(t, 1, out);  // not counted
        std::vector<double> times[2];
        for (int r = 0; r < runs; ++r)
            for (int i = 0; i < 2; ++i) times[i].push_back(median_seconds(text[i], 1, out));
        const double s4 = bench::median(times[0]), s8 = bench::median(times[1]);
        const double ratio = s4 > 0 ? s8 / s4 : 0;
        linear = linear && ratio < kLinear;
        std::printf("%-28s %10.3f %10.3f %10.1f %7.2f\n", k.name, s4, s8, 8.0 * kMiB / 1e6 / s8, ratio);
    }
    std::printf("growth %s (every 8 MiB run under %.1f× its 4 MiB run)\n", linear ? "linear" : "NOT linear", kLinear);
    return linear ? 0 : 1;
}
