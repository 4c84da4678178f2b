// Times the credential mask (mask_credentials) over hostile texts of 4 and
// 8 MiB, each made of one piece repeated, and prints the medians, the
// throughput and the ratio of the two sizes: a mask that reads the text a
// bounded number of times doubles its time when the text doubles (≈ 2.00).
//
//   quorvane_bench_mask [--runs N]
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
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
    }
    const Kind kinds[] = {
        {"prose (Japanese, counts)", "今月の売上を締めたいので手順を教えて。max_tokens: 4096 と token: 5 はそのまま。"},
        {"key characters", "aB3_-xY9+/="},
        {"\"password=\" repeated", "password="},
        {"\"-----BEGIN \" repeated", "-----BEGIN "},
        {"near misses of leads", "xsk-xsk-sk-sk-eyJ.password token secret-----BEGIN AKIA ghp_ xoxb-"},
        {"weak names with words", "token=Workshop secret: Bearer abc "},
        {"quoted numbers", "\"token\": \"123\", "},
        {"Japanese labels as prose", "パスワードは 8 文字以上、トークン："},
        {"keys to mask", "sk-ant-api03-Xy7Qm2LwZr9TnB4vKp1sJd8fHa3GcE6uYi0oNl5M "},
        {"random bytes", ""},
    };
    constexpr size_t kMiB = 1 << 20;
    std::printf("%-28s %10s %10s %10s %7s\n", "text (runs of one piece)", "4 MiB s", "8 MiB s", "8 MiB MB/s", "8/4");
    bool linear = true;
    for (const Kind& k : kinds) {
        double s[2] = {0, 0};
        size_t out = 0;
        for (int i = 0; i < 2; ++i) {
            const size_t bytes = (i == 0 ? 4 : 8) * kMiB;
            const std::string text = k.piece.empty() ? random_bytes(bytes) : repeated(k.piece, bytes);
            s[i] = median_seconds(text, runs, out);
        }
        const double ratio = s[0] > 0 ? s[1] / s[0] : 0;
        linear = linear && ratio < 3.0;
        std::printf("%-28s %10.3f %10.3f %10.1f %7.2f\n", k.name, s[0], s[1], 8.0 * kMiB / 1e6 / s[1], ratio);
    }
    std::printf("growth %s (every 8 MiB run under 3× its 4 MiB run)\n", linear ? "linear" : "NOT linear");
    return linear ? 0 : 1;
}
