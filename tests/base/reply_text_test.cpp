#include "base/reply_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

TEST(ReplyText, AnErrorPageIsItsTitleOrItsWordsNeverMarkup) {
    struct Case {
        std::string body;
        size_t max;
        std::string shown;
    };
    const Case cases[] = {
        {"<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head><body><h1>Oops</h1></body></html>", 80,
         "500 Internal Server Error"},
        {"<html><head><TITLE>\n  Bad &amp; &lt;worse&gt; &#x26; &#38;  </TITLE></head></html>", 80, "Bad & <worse> & &"},
        // no title: the page's text without tags, comments, scripts or styles
        {"<html><style>h1{color:red}</style><script>var a = '<b>';</script><!-- x --><h1>Service\n\nUnavailable</h1>"
         "<p>try&nbsp;later</p></html>",
         80, "Service Unavailable try later"},
        {"<html><title></title><body>only body</body></html>", 80, "only body"},
        // a tag cut off at the end leaves nothing of it
        {"<p>cut here</p><a href=\"x", 80, "cut here"},
        // a reference that is none stays as written; a bad number is U+FFFD
        {"<p>&bogus; &#0; &#xD800; &#99999999;</p>", 80, "&bogus; \xEF\xBF\xBD \xEF\xBF\xBD &#99999999;"},
        // cut in characters, not bytes
        {"<title>あいうえおかきくけこ</title>", 5, "あいうえお…"},
        // not HTML: its text, white space folded, untouched otherwise
        {"  upstream\n\tdown <b> ", 80, "upstream down <b>"},
        {R"({"message":"no app"})", 80, R"({"message":"no app"})"},
        {"", 80, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(plain_reply_text(c.body, c.max), c.shown) << c.body;
}

TEST(ReplyText, OnlyTheStartOfAHugePageIsRead) {
    std::string page = "<html><body>" + std::string(10 * kReplyReadBytes, 'x') + "<title>late</title></body></html>";
    const std::string shown = plain_reply_text(page, 20);
    EXPECT_EQ(shown, std::string(20, 'x') + "…");
    EXPECT_TRUE(looks_like_html(" \n<!doctype html>"));
    EXPECT_TRUE(looks_like_html("<?xml version='1.0'?>"));
    EXPECT_FALSE(looks_like_html("< 5 items"));
    EXPECT_FALSE(looks_like_html("text <b>x</b>"));
}

}  // namespace
}  // namespace quorvane
