#include "aidoku/topic.h"

#include <gtest/gtest.h>

#include <string>

using namespace quorvane::aidoku;

namespace {

std::string chars(const char* one, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += one;
    return out;
}

TEST(AidokuTopic, CleanTopic) {
    const std::string id = "0123abcd-0123-4567-89ab-0123456789AB";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<system-reminder>x\ny</system-reminder>売上の集計を直したい", "売上の集計を直したい"},
        {id + "\u3000" + id + " 請求書の文面を考える", "請求書の文面を考える"},
        {"見出しの一行\n---\n続きの本文", "見出しの一行"},
        {"まとめ\n ー \nあと", "まとめ"},
        {"![](image.png)\nhttps://example.com/x\n画像の説明をして", "画像の説明をして"},
        {chars("長", 50) + "\n二行目", chars("長", 50)},
        {chars("a", 15) + "\n" + chars("b", 15) + "\n" + chars("c", 15) + "\n" + chars("d", 15),
         chars("a", 15) + " " + chars("b", 15) + " " + chars("c", 15)},
        {"</command-args>x<command-args>y", "</command-args>x<command-args>y"},
        {"  \r\n  行頭の空白\r\n", "行頭の空白"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_topic(c.in), c.out) << c.in;
}

TEST(AidokuTopic, NoiseTopic) {
    struct Case {
        std::string in;
        bool noise;
    } cases[] = {
        {"四文字だ", true},
        {"五文字です", false},
        {"PreToolUse: Bash", true},
        {"Skill run", true},
        {"Skillful work here", false},
        {"\U0001F9FE receipt", true},
        {"https://example.com/some/page", true},
        {"https://example.com/some/page\nこれを読んで", false},
        {"https://example.com/" + std::string(200, 'a'), false},
        {"[hook] something", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_noise_topic(c.in), c.noise) << c.in;
}

TEST(AidokuTopic, TruncateChars) {
    EXPECT_EQ(truncate_chars(chars("あ", 61)), chars("あ", 60) + "…");
    EXPECT_EQ(truncate_chars(chars("あ", 60)), chars("あ", 60));
    EXPECT_EQ(truncate_chars("a\nb\r\nc"), "a b  c");
}

// A key that the 60th character falls into is masked whole before the cut:
// cut first, what is left of it was too short to be seen as a key. A mask
// the cut would go through is left out whole.
TEST(AidokuTopic, TheTopicIsMaskedBeforeItIsCut) {
    const std::string ghp = "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";
    const std::string anthropic = "sk-ant-api03-QWERTYUIOPASDFGHJKLZXCVBNM1234567890";
    const std::string aws = "AKIAQWERTYUIOPASDFGH";
    struct Case {
        std::string in, out;
    } cases[] = {
        {chars("あ", 30) + ghp + " で push する", chars("あ", 30) + "******** で push する"},
        {chars("い", 40) + anthropic + " を使う", chars("い", 40) + "******** を使う"},
        {chars("う", 45) + aws + " の権限", chars("う", 45) + "******** の権限"},
        {chars("え", 55) + ghp + chars("お", 10), chars("え", 55) + "…"},
        {chars("か", 52) + ghp + chars("き", 10), chars("か", 52) + "********…"},
    };
    for (const auto& c : cases) EXPECT_EQ(truncate_chars(c.in), c.out) << c.in;
}

// A key broken by a line break in the first lines is seen whole before the
// lines are joined with blanks.
TEST(AidokuTopic, CleanTopicMasksAKeyBrokenByALineBreak) {
    EXPECT_EQ(clean_topic("鍵は sk-ant-\napi03-QWERTYUIOPASDFGHJKL\nです"), "鍵は ******** です");
}

// A first prompt of megabytes is read only at its head: the topic is the
// same as of its first lines, "…" added, and a key the head's bound cuts
// in half shows no part of itself, even where the lines before it are all
// passed over (links) and the topic reaches that far.
TEST(AidokuTopic, OnlyTheHeadOfAHugePromptIsRead) {
    const std::string ghp = "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghij";
    const std::string huge = "鍵 " + ghp + " を入れた\n" + std::string(7 << 20, 'x');
    EXPECT_EQ(truncate_chars(clean_topic(huge)), "鍵 ******** を入れた " + std::string(44, 'x') + "…");
    EXPECT_EQ(truncate_chars(huge), "鍵 ******** を入れた " + std::string(44, 'x') + "…");

    // Links up to where the key begins, a few bytes before 16 KiB.
    std::string links;
    while (links.size() < 16 * 1024 - 10) links += "https://example.jp/a\n";
    links.resize(16 * 1024 - 10);
    links.back() = '\n';
    const std::string cut = links + ghp + " の続き\n" + std::string(1 << 20, 'y');
    const std::string topic = truncate_chars(clean_topic(cut));
    EXPECT_EQ(topic.find("ghp_"), std::string::npos) << topic;
    EXPECT_EQ(topic.find("ABCDEF"), std::string::npos) << topic;
}

// Tool blocks side by side in their thousands are one blank, so that the
// words after them still lie in the head a topic is read from.
TEST(AidokuTopic, ManyToolBlocksSideBySideAreOneBlank) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "<system-reminder>r</system-reminder>";
    EXPECT_EQ(clean_topic(text + "本題の相談"), "本題の相談");
}

TEST(AidokuTopic, Times) {
    EXPECT_EQ(format_epoch_ymd_hm(-1), "1969-12-31 23:59");
    EXPECT_EQ(format_epoch_ymd_hm(951782400), "2000-02-29 00:00");
    EXPECT_EQ(ymd_hms_to_epoch(2025, 2, 30, 0, 0, 0), ymd_hms_to_epoch(2025, 3, 2, 0, 0, 0));
    EXPECT_EQ(ymd_hms_to_epoch(2025, 13, 1, 0, 0, 0), std::nullopt);
    EXPECT_EQ(ymd_hms_to_epoch(2025, 1, 0, 0, 0, 0), std::nullopt);

    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"2025-01-31T15:30:00.123Z", "2025-02-01 00:30"},
        {"2025-01-31T15:30:00+09:00", "2025-02-01 00:30"},
        {"2025-13-31T15:30:00Z", std::nullopt},
        {"2025-01-31T15:30:0", std::nullopt},
        {"+025-01-31T15:30:00", "0025-02-01 00:30"},
        {"2025-+1-31T15:30:00", "2025-02-01 00:30"},
        {"2025-01-31T1x:30:00", std::nullopt},
        // A field boundary inside a multi-byte character gives nothing.
        {"2025\xE5\xB9\xB4" "1-31T15:30:00", std::nullopt},
        {"2025-01-31T15:30:\xE5\xB9\xB4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(iso_utc_to_jst(c.in), c.out) << c.in;
}

}  // namespace
