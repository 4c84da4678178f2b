#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/command.h"
#include "base/request_json.h"

using namespace quorvane;

namespace {

// What a command reading `bytes` sees: the bytes, or the rejection text.
std::string bytes_seen(nlohmann::json args) {
    Call c("csv_import_atmark_bytes", std::move(args), nullptr, nullptr);
    auto b = c.bytes("bytes");
    if (!b) return "rejected: " + c.failure().value_or("");
    std::string out;
    for (uint8_t x : *b) out += std::to_string(x) + ",";
    return out;
}

// The other members as JSON text: a binary value shows as its array.
std::string members_seen(const nlohmann::json& args) {
    if (!args.is_object()) return args.is_discarded() ? "discarded" : args.dump();
    nlohmann::json copy = args;
    if (auto it = copy.find("bytes"); it != copy.end() && it->is_binary()) {
        nlohmann::json arr = nlohmann::json::array();
        for (uint8_t x : it->get_binary()) arr.push_back(x);
        *it = arr;
    }
    return copy.dump();
}

}  // namespace

// Whatever the page sends, a command sees the same arguments as the generic
// reader would give it: the same bytes, the same other members, the same
// rejection texts.
TEST(ParseRequestJson, CommandsSeeWhatTheGenericReaderGives) {
    const char* texts[] = {
        R"({"filename":"a.csv","bytes":[0,1,2,255],"source":null,"dryRun":false})",
        R"({"bytes":[]})",
        R"(  {  "bytes" : [ 10 ,	13
 , 200 ] , "x" : "]}\"[" }  )",
        R"({"bytes":[256]})",
        R"({"bytes":[1,-1]})",
        R"({"bytes":[-0]})",
        R"({"bytes":[1.0]})",
        R"({"bytes":[1e2]})",
        R"({"bytes":[01]})",
        R"({"bytes":[1,]})",
        R"({"bytes":[1 2]})",
        R"({"bytes":[1,"2"]})",
        R"({"bytes":[[1]]})",
        R"({"bytes":"abc"})",
        R"({"bytes":null})",
        R"({"bytes":{"0":1}})",
        R"({"bytes":[1],"bytes":[2,3]})",
        R"({"by\u0074es":[7,8]})",
        R"({"other":[1,2]})",
        R"({"bytes":[1,2])",
        R"({"bytes":[1,2]}x)",
        R"({"bytes":[1,2]},)",
        R"({"a":{"bytes":[1]},"bytes":[3]})",
        R"([1,2,3])",
        R"("text")",
        R"({})",
        R"({"s":"\"","bytes":[4],"t":"\\"})",
        R"({"n":12.5e3,"t":true,"f":false,"bytes":[9]})",
        "",
        "{",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        nlohmann::json fast = parse_request_json(t);
        nlohmann::json plain = nlohmann::json::parse(t, nullptr, false);
        EXPECT_EQ(fast.is_discarded(), plain.is_discarded());
        EXPECT_EQ(members_seen(fast), members_seen(plain));
        if (plain.is_object()) {
            EXPECT_EQ(bytes_seen(fast), bytes_seen(plain));
        }
    }
}

TEST(ParseRequestJson, ReadsTheArgumentsInsideTheHostsEnvelope) {
    std::string text = R"({"t":"tok","n":"csv_import_atmark_bytes","a":{"filename":"f.csv","bytes":[65,66]}})";
    nlohmann::json msg = parse_request_json(text, "a");
    ASSERT_TRUE(msg.is_object());
    EXPECT_EQ(msg["n"], "csv_import_atmark_bytes");
    EXPECT_TRUE(msg["a"]["bytes"].is_binary());
    EXPECT_EQ(bytes_seen(msg["a"]), "65,66,");
    EXPECT_EQ(msg["a"]["filename"], "f.csv");
    // Outside the envelope's arguments nothing is read as bytes.
    EXPECT_TRUE(parse_request_json(R"({"x":{"bytes":[1]}})", "a")["x"]["bytes"].is_array());
    EXPECT_TRUE(parse_request_json(text)["a"]["bytes"].is_array());

    // The raw body of the page's message, named by the host, is read as bytes too; as any
    // other member where it is not named, or where it is no plain array of bytes.
    std::string raw = R"({"t":"tok","n":"x","b":[1, 2,255]})";
    EXPECT_EQ(bytes_seen({{"bytes", parse_request_json(raw, "a", "b")["b"]}}), "1,2,255,");
    EXPECT_TRUE(parse_request_json(raw, "a", "b")["b"].is_binary());
    EXPECT_TRUE(parse_request_json(raw, "a")["b"].is_array());
    EXPECT_TRUE(parse_request_json(R"({"t":"tok","b":[256]})", "a", "b")["b"].is_array());
    // The driver's request: its arguments read as the window reads them.
    nlohmann::json served = parse_request_json(R"({"id":1,"name":"x","args":{"bytes":[3,4]}})", "args");
    EXPECT_TRUE(served["args"]["bytes"].is_binary());
}
