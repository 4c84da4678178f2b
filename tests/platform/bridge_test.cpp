/*
 * Follows a page's message from its text to its answer: decoding, the sender check, routing to a
 * command or a plugin, the encoding of answers, and the verdicts on page navigation. Most routing
 * tests go through the helper that uses the real answering object and waits for its tasks, while
 * the seam tests put a recording object in its place and run its queues by hand. Answers arrive
 * through callbacks that write to locals of the test by reference, so pending tasks and lane jobs
 * have to finish before those locals go away. Most tests are tables of cases, where neighbouring
 * rows often differ in one condition.
 */
#include "platform/bridge.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "app/registry.h"
#include "app/runtime.h"
#include "platform/acl.h"
#include "platform/autostart.h"
#include "platform/handover.h"
#include "platform/navigation.h"
#include "support/temp_home.h"

namespace quorvane::platform {
namespace {

// Stands in for the host: it notes what it was asked to open or emit and does neither. The empty
// optional from open_url is what the opener's ok answers in these tests rest on.
class FakeApp : public AppHandle {
public:
    std::vector<std::string> opened;
    // Kept in order of emission, so a test can match the calls it made by index.
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::optional<std::string> open_url(const std::string& url) override {
        opened.push_back(url);
        return std::nullopt;
    }
    void emit(const std::string& event, const nlohmann::json& payload) override { events.emplace_back(event, payload); }
    std::string identifier() const override { return "com.orin.quorvane"; }
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    void restart() override {}
};

// Routes one call from the given window and waits for its answer.
Answer call(const std::string& name, nlohmann::json args = nlohmann::json::object(), FakeApp* app = nullptr,
            std::string_view window = "main") {
    // Used when the caller passes no host of its own. It has to outlive the wait below, because
    // the opener's task may still be using it.
    FakeApp local;
    std::optional<Answer> got;
    // The state is passed as null, so this helper suits calls that can be answered without one.
    route_call(page_calls(), name, std::move(args), window, nullptr, app ? app : &local,
               [&](const Answer& a) { got = a; });
    wait_for_tasks();  // the opener's answer comes from a task
    EXPECT_TRUE(got.has_value()) << name;
    // EXPECT_TRUE does not end the function, so a missing answer still has to yield a value; the
    // rejection lets the caller's own checks go on without reading an empty optional.
    return got.value_or(Answer::reject("no answer"));
}

// Whoever answers the page's calls, as a record: which of its ways each call reached it by,
// with what, and the tasks and lane jobs it was given, held until the test runs them.
class FakeCalls final : public PageCalls {
public:
    // Together with the two vectors below it gets one entry per call, so the same index in all
    // three speaks of the same call.
    std::vector<std::string> reached;  // "<way> <name>"
    // Held for comparing addresses only: the tests check that the very same state and host objects
    // came through.
    std::vector<std::pair<const AppState*, AppHandle*>> carried;
    std::vector<bool> host_thread_given;
    // Nothing here runs by itself. A test can look at the queues first, to see that an answer is
    // still outstanding, and then call run_queued.
    std::vector<std::function<void()>> tasks;
    std::vector<std::function<void()>> lane;

    void call(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
              Reply reply) override {
        // This way has no host thread parameter, so the true is a filler that keeps the records of
        // equal length. A test should compare the flag only for the other two ways.
        took("now", name, state, app, true);
        // The arguments come back as the answer, so comparing the answer's value also proves that
        // the arguments arrived unchanged.
        reply(Answer::resolve(std::move(args)));
    }
    void call_in_order(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                       Reply reply, HostThread host_thread) override {
        took("in order", name, state, app, bool(host_thread));
        reply(Answer::resolve(std::move(args)));
    }
    void call_in_lane_turn(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app,
                           Reply reply, const HostThread& host_thread) override {
        took("lane turn", name, state, app, bool(host_thread));
        reply(Answer::resolve(std::move(args)));
    }
    Answer escaped_exception_answer(std::exception_ptr) const override { return Answer::reject("escaped"); }
    void spawn_task(std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run_in_order(std::function<void()> job) override { lane.push_back(std::move(job)); }

    // Runs what was queued on the pool and the lane so far, in that order.
    void run_queued() {
        // The pool goes first, so a lane job queued by a pool task still runs in this same call. A
        // pool task queued by a lane job waits for the next one.
        for (auto* queue : {&tasks, &lane}) {
            // The jobs are taken out before they run: one that queues another would otherwise grow
            // the vector being walked and invalidate the loop's iterators.
            auto jobs = std::move(*queue);
            queue->clear();
            for (auto& job : jobs) job();
        }
    }

private:
    // The single place where the records are written. The way is put before the name, giving
    // entries such as "lane turn app_version".
    void took(const char* way, const std::string& name, const AppState* state, AppHandle* app, bool host) {
        reached.push_back(std::string(way) + " " + name);
        carried.emplace_back(state, app);
        host_thread_given.push_back(host);
    }
};

// A command goes to whoever answers the page's calls, with its arguments, the state and the
// host as they came; a plugin call is answered by this layer and never reaches it, save that
// the opener's answer is waited for on its pool.
TEST(BridgeSeam, CommandsReachWhoeverAnswersThemAndPluginsStayInTheLayer) {
    struct Case {
        const char* name;
        nlohmann::json args;
        // Chooses between route_call_in_order and route_call; the expected answer is the same for
        // both, only the way in the record differs.
        bool in_order;
        std::vector<std::string> reached;
        size_t tasks;  // handed to the pool before the answer
        bool ok;
        nlohmann::json value;
    };
    // A braced list of pairs with a string first becomes a JSON object, here one with the single
    // key url.
    const nlohmann::json url = {{"url", "https://example.invalid/a"}};
    // The kokyaku_list rows expect their own arguments back, as FakeCalls echoes them. The plugin
    // rows expect an empty record, and the opener rows one pool task and then a null value, since
    // the host reported nothing back.
    const Case cases[] = {
        {"kokyaku_list", {{"month", "2024-05"}}, false, {"now kokyaku_list"}, 0, true, {{"month", "2024-05"}}},
        {"kokyaku_list", {{"month", "2024-05"}}, true, {"in order kokyaku_list"}, 0, true, {{"month", "2024-05"}}},
        {"plugin:app|version", nlohmann::json::object(), false, {}, 0, true, "1.73.28"},
        {"plugin:app|version", nlohmann::json::object(), true, {}, 0, true, "1.73.28"},
        {"plugin:updater|check", nlohmann::json::object(), true, {}, 0, false,
         "Command plugin:updater|check not allowed by ACL"},
        {"plugin:opener|open_url", url, false, {}, 1, true, nullptr},
        {"plugin:opener|open_url", url, true, {}, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.name) + (c.in_order ? " in order" : " now");
        FakeCalls calls;
        FakeApp app;
        AppState state;
        std::vector<Answer> got;
        Reply reply = [&](const Answer& a) { got.push_back(a); };
        // Runs the job on the spot, so an in-order call has no other thread to wait for and the
        // counts can be checked straight after it.
        HostThread host = [](const std::function<void()>& job) { job(); };
        if (c.in_order) route_call_in_order(calls, c.name, c.args, "main", &state, &app, reply, host);
        else route_call(calls, c.name, c.args, "main", &state, &app, reply);
        EXPECT_EQ(calls.tasks.size(), c.tasks) << what;
        // An opener row has one task and must have no answer yet; a row without tasks must have
        // been answered before the routing function returned.
        EXPECT_EQ(got.size(), c.tasks ? 0u : 1u) << what << ": answered before its task ran";
        calls.run_queued();
        // Asserted rather than expected, because got[0] is read next. It also catches a call that
        // is answered twice.
        ASSERT_EQ(got.size(), 1u) << what;
        EXPECT_EQ(got[0].ok, c.ok) << what;
        // The answer keeps its keys in insertion order and the table's value is a plain json, so
        // the two are compared as text. The objects here have one key, so the order of keys cannot
        // make them differ.
        EXPECT_EQ(got[0].value.dump(), c.value.dump()) << what;
        EXPECT_EQ(calls.reached, c.reached) << what;
        for (const auto& [st, handle] : calls.carried) {
            EXPECT_EQ(st, &state) << what;
            EXPECT_EQ(handle, &app) << what;
        }
        // Limited to in-order calls that reached FakeCalls: the immediate way records only its
        // filler, and plugin calls leave no entry at all.
        if (c.in_order && !c.reached.empty()) {
            EXPECT_EQ(calls.host_thread_given, std::vector<bool>{true}) << what;
        }
        if (c.tasks) {
            // Checked after the queues ran, since the address is opened by the task and not by the
            // routing call.
            EXPECT_EQ(app.opened, std::vector<std::string>{"https://example.invalid/a"}) << what;
        }
    }
}

// A message over the bound is read in its turn on the lane of whoever answers the page's
// calls, and its call then goes on as in that turn: a command in the lane's turn, a plugin
// call on the host's thread. A shorter one is read at once; a refused one reaches nobody.
TEST(BridgeSeam, ALongMessageIsReadOnTheLaneOfWhoeverAnswers) {
    // Window, address and expected token. The texts below carry "tok" when they should pass and
    // "bad" when they should be refused.
    const MessageSource from{"main", "quorvane://localhost/index.html", "tok"};
    // The padding alone is as long as the bound, so with the JSON around it the message is over it
    // by a clear margin.
    const std::string pad(kReadOnLaneBound, 'x');
    struct Case {
        const char* what;
        std::string text;
        bool on_lane;
        std::vector<std::string> reached;
        // How often the host's thread was used, which is 1 only for the long plugin call: that one
        // is read on the lane and has to come back from it.
        int on_host;
        nlohmann::json value;
    };
    // Each long row has a short partner with the same name and token. A long command reaches
    // FakeCalls by "lane turn" where the short one comes "in order", and a long foreign token is
    // refused only once its lane job has run.
    const Case cases[] = {
        {"short, a command", R"({"t":"tok","n":"app_version","a":{"x":1}})", false, {"in order app_version"}, 0,
         {{"x", 1}}},
        {"short, a plugin call", R"({"t":"tok","n":"plugin:app|version","a":{}})", false, {}, 0, "1.73.28"},
        {"short, a foreign token", R"({"t":"bad","n":"app_version","a":{}})", false, {}, 0, sender_refused_text()},
        {"long, a command", R"({"t":"tok","n":"app_version","a":{"pad":")" + pad + R"("}})", true,
         {"lane turn app_version"}, 0, {{"pad", pad}}},
        {"long, a plugin call", R"({"t":"tok","n":"plugin:app|version","a":{"pad":")" + pad + R"("}})", true, {},
         1, "1.73.28"},
        {"long, a foreign token", R"({"t":"bad","n":"app_version","a":{"pad":")" + pad + R"("}})", true, {}, 0,
         sender_refused_text()},
    };
    for (const Case& c : cases) {
        FakeCalls calls;
        FakeApp app;
        std::vector<Answer> got;
        int on_host = 0;
        // Counts the uses and runs the job in place, so the test needs no second thread to see
        // whether the host was asked.
        HostThread host = [&](const std::function<void()>& job) {
            ++on_host;
            job();
        };
        take_message(calls, c.text, from, nullptr, &app, [&](const Answer& a) { got.push_back(a); }, host);
        // A long message must leave exactly one lane job and no answer. A short one leaves no job
        // and has its answer already.
        EXPECT_EQ(calls.lane.size(), c.on_lane ? 1u : 0u) << c.what;
        EXPECT_EQ(got.size(), c.on_lane ? 0u : 1u) << c.what;
        calls.run_queued();
        ASSERT_EQ(got.size(), 1u) << c.what;
        EXPECT_EQ(got[0].value.dump(), c.value.dump()) << c.what;
        EXPECT_EQ(calls.reached, c.reached) << c.what;
        // Being given the host's thread and using it are separate things: FakeCalls notes that it
        // got one but never runs a job on it, so commands show true here and still count 0 below.
        if (!c.reached.empty()) {
            EXPECT_EQ(calls.host_thread_given, std::vector<bool>{true}) << c.what;
        }
        EXPECT_EQ(on_host, c.on_host) << c.what;
    }
}

// The layer of the window knows whoever answers the page's calls only by its interface:
// no file of it includes a header of the application.
TEST(BridgeSeam, ThePlatformLayerIncludesNothingOfTheApplication) {
    const char* src = std::getenv("QUORVANE_TEST_SOURCE_DIR");
    // Has to end the test when the variable is unset, since a path cannot be built from a null
    // pointer.
    ASSERT_NE(src, nullptr);
    size_t files = 0;
    // Walks the files directly in the folder and does not go down into subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(src) / "src/platform")) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::istringstream lines(testing::read_file(entry.path()));
        int n = 0;
        for (std::string line; std::getline(lines, line);) {
            ++n;
            // Only a line that starts with the directive in its first column is looked at, so the
            // word inside a comment or a string further along is passed over.
            if (line.rfind("#include", 0) != 0) continue;
            // The opening quote is part of the search, so only a path that begins with app/
            // matches, not one that has such a folder further in.
            EXPECT_EQ(line.find("\"app/"), std::string::npos)
                << entry.path().filename().string() << ":" << n << " " << line;
        }
    }
    // Without this an empty folder would pass, as the loop would have checked nothing.
    EXPECT_GT(files, 0u);
}

// Names must match exactly, case included. An unknown command and a plugin call that is not
// granted get different texts, and a plugin name without a command is refused like an ungranted
// one.
TEST(BridgeRouting, OwnCommandsPluginsAndUnknownNames) {
    struct Case {
        const char* name;
        // Grants depend on the window too: autostart|enable is refused from "settings" here, while
        // the next test makes the same call from "main" and succeeds.
        const char* window;
        bool ok;
        nlohmann::json value;
    };
    const Case cases[] = {
        {"app_version", "main", true, "1.73.28"},
        {"nope", "main", false, "Command nope not found"},
        {"APP_VERSION", "main", false, "Command APP_VERSION not found"},
        {"plugin:updater|check", "main", false, "Command plugin:updater|check not allowed by ACL"},
        {"plugin:log|log", "main", false, "Command plugin:log|log not allowed by ACL"},
        {"plugin:autostart|enable", "settings", false, "Command plugin:autostart|enable not allowed by ACL"},
        {"plugin:autostart|enablex", "main", false, "Command plugin:autostart|enablex not allowed by ACL"},
        {"plugin:autostart", "main", false, "Command plugin:autostart not allowed by ACL"},
        {"plugin:app|version", "main", true, "1.73.28"},
        {"plugin:app|identifier", "main", true, "com.orin.quorvane"},
    };
    for (const Case& c : cases) {
        // With no host passed, the helper's own FakeApp answers, which is where the expected
        // identifier comes from.
        Answer a = call(c.name, nlohmann::json::object(), nullptr, c.window);
        EXPECT_EQ(a.ok, c.ok) << c.name;
        // The answer holds an ordered_json, so the expected value is converted to that type before
        // the two are compared.
        EXPECT_EQ(a.value, nlohmann::ordered_json(c.value)) << c.name;
    }
}

TEST(BridgeRouting, AutostartPluginWritesTheEntryForThisExecutable) {
    // Comes before the first call: the answer false below counts on a home in which no entry has
    // been written yet.
    testing::TempHome home;
    Answer off = call("plugin:autostart|is_enabled");
    ASSERT_TRUE(off.ok);
    EXPECT_EQ(off.value, false);

    Answer on = call("plugin:autostart|enable");
    ASSERT_TRUE(on.ok) << on.value;
    EXPECT_TRUE(on.value.is_null());
    // Asked through a call of its own, because enable answers null and so does not tell whether
    // the entry is there.
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, true);
    std::string entry = testing::read_file(*autostart_file());
    // The path stands in double quotes, so one with spaces stays a single word of the Exec line.
    // The newline in the search makes --hidden the last thing on that line.
    EXPECT_NE(entry.find("Exec=\"" + current_executable()->string() + "\" --hidden\n"), std::string::npos) << entry;

    Answer disabled = call("plugin:autostart|disable");
    ASSERT_TRUE(disabled.ok);
    EXPECT_TRUE(disabled.value.is_null());
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
}

TEST(BridgeRouting, OpenerHoldsThePageToItsAddressScope) {
    // One host for all the calls, so the comparison at the end also shows that no refused address
    // reached it.
    FakeApp app;
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.invalid/a"}}, &app).ok);
    EXPECT_TRUE(call("plugin:opener|open_url", {{"url", "mailto:a@example.invalid"}}, &app).ok);
    // The app's own scheme is among the refused ones: the opener is for addresses outside the app,
    // and web and mail addresses pass above.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "quorvane://localhost/", "ftp://x"}) {
        Answer a = call("plugin:opener|open_url", {{"url", bad}}, &app);
        EXPECT_FALSE(a.ok) << bad;
    }
    // A call without the url argument has to be rejected as well, not treated as an empty address.
    EXPECT_FALSE(call("plugin:opener|open_url", nlohmann::json::object(), &app).ok);
    // Seven calls were made and two addresses must be here, in the order of the calls.
    EXPECT_EQ(app.opened, (std::vector<std::string>{"https://example.invalid/a", "mailto:a@example.invalid"}));
}

TEST(BridgeRouting, PageEventsGoOutThroughTheHost) {
    FakeApp app;
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "update://phase"}, {"payload", "check"}}, &app).ok);
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "x"}}, &app).ok);
    // The event's name is required, unlike the payload: the call before it left the payload out
    // and was accepted.
    EXPECT_FALSE(call("plugin:event|emit", {{"payload", 1}}, &app).ok);
    // Two of the three calls went out. Asserted because both entries are read by index below.
    ASSERT_EQ(app.events.size(), 2u);
    EXPECT_EQ(app.events[0], (std::pair<std::string, nlohmann::json>{"update://phase", "check"}));
    // A payload that was left out reaches the host as JSON null.
    EXPECT_TRUE(app.events[1].second.is_null());
}

TEST(PluginGrants, HoldTheHundredAndOneCommandsOnce) {
    std::set<std::string> names;
    // Joins plugin and command in the form page calls use after "plugin:", so the set holds one
    // entry per distinct grant.
    for (const PluginGrant& g : plugin_grants()) names.insert(std::string(g.plugin) + "|" + g.command);
    // Both sizes are needed. One pair listed twice in a table of 101 would leave the first check
    // passing and the set at 100.
    EXPECT_EQ(plugin_grants().size(), 101u);
    EXPECT_EQ(names.size(), 101u);
    for (const char* n : {"autostart|is_enabled", "autostart|enable", "autostart|disable", "event|listen",
                          "sql|execute", "opener|open_url", "window|title"})
        EXPECT_TRUE(names.count(n)) << n;
    // Two of these are refused in the routing test as well; sql|x shows that a known plugin does
    // not bring in every command name.
    for (const char* n : {"updater|check", "log|log", "sql|x", "shell|open"}) EXPECT_FALSE(names.count(n)) << n;
}

TEST(BridgeMessages, DecodeWhatTheScriptSends) {
    // In the message t is the token, n the name and a the arguments; bytes come under b instead.
    auto r = decode_request(R"({"t":"abc","n":"kokyaku_xray_get","a":{"customerId":3}})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->token, "abc");
    EXPECT_EQ(r->name, "kokyaku_xray_get");
    EXPECT_EQ(r->args, (nlohmann::json{{"customerId", 3}}));

    // The numbers under b become one binary value and not an array. 0 and 255 are the ends of what
    // a byte holds, and the refused texts below try 256 and -1, just outside them.
    auto bytes = decode_request(R"({"t":"abc","n":"x","b":[0,1,255]})");
    ASSERT_TRUE(bytes.has_value());
    ASSERT_TRUE(bytes->args.is_binary());
    EXPECT_EQ(bytes->args.get_binary(), nlohmann::json::binary_t(std::vector<uint8_t>{0, 1, 255}));

    // With neither a nor b the arguments are an empty object, so code that looks up a key need not
    // deal with null.
    auto none = decode_request(R"({"t":"abc","n":"x"})");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->args, nlohmann::json::object());

    // Decoding gives an empty optional for each of these: no JSON, JSON that is not an object, a
    // token that is missing or no string, and a b that is not a list of byte values.
    for (const char* bad : {"", "not json", "[]", R"({"n":"x"})", R"({"t":1,"n":"x"})", R"({"t":"a","n":"x","b":[256]})",
                            R"({"t":"a","n":"x","b":[-1]})", R"({"t":"a","n":"x","b":"ab"})"})
        EXPECT_FALSE(decode_request(bad).has_value()) << bad;
}

TEST(BridgeMessages, BrokenCharactersLeaveTokenAndNameButNotTheArguments) {
    struct Case {
        std::string text;
        // Whether the arguments were given up. Token and name are expected in both kinds of row,
        // so the sender can still be checked and the call answered by name.
        bool unreadable;
    };
    const Case cases[] = {
        {R"({"t":"abc","n":"setup_get","a":{"x":"\ud800"}})", true},   // a lone high surrogate
        {R"({"t":"abc","n":"setup_get","a":{"x":"a\udc00b"}})", true},  // a lone low surrogate
        {R"({"t":"abc","n":"setup_get","a":{"x":"\ud800\ud800"}})", true},
        {"{\"t\":\"abc\",\"n\":\"setup_get\",\"a\":{\"x\":\"\xED\xA0\x80\"}}", true},  // the surrogate as bytes
        {"{\"t\":\"abc\",\"n\":\"setup_get\",\"a\":{\"x\":\"\xFF\"}}", true},
        {R"({"t":"abc","n":"setup_get","a":{"x":"\ud83d\ude00"}})", false},  // a pair is a character
        {R"({"t":"abc","n":"setup_get","a":{"x":"\\ud800"}})", false},        // an escaped backslash, then text
        {"{\"t\":\"abc\",\"n\":\"setup_get\",\"a\":{\"x\":\"\xE6\x97\xA5\"}}", false},
    };
    for (const Case& c : cases) {
        auto r = decode_request(c.text);
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->token, "abc") << c.text;
        EXPECT_EQ(r->name, "setup_get") << c.text;
        EXPECT_EQ(r->args_unreadable, c.unreadable) << c.text;
        // Arguments that cannot be read are dropped as a whole; a half-decoded object must not
        // reach a command.
        if (c.unreadable) EXPECT_EQ(r->args, nlohmann::json::object()) << c.text;
        else EXPECT_TRUE(r->args.contains("x")) << c.text;
    }
    // a text that is no message stays none, broken characters or not
    for (const char* bad : {"\xFF", R"(["\ud800"])", R"({"n":"\ud800"})", "{\"t\":\"a\",\"n\":\"x\",\"a\":\xFF"})
        EXPECT_FALSE(decode_request(bad).has_value()) << bad;
    // The two refusals must differ, or the page could not tell bad arguments from a sender that is
    // not allowed.
    EXPECT_NE(args_unreadable_text(), sender_refused_text());
}

TEST(BridgeMessages, OnlyTheMainFrameOfMainFromTheAppOriginMayCall) {
    struct Case {
        const char* window;
        const char* uri;
        bool token;
        bool allowed;
    };
    // Each refused row breaks one of the three conditions (window, address, token) and keeps the
    // other two, so none can be dropped unnoticed. The host localhost.example.invalid fails
    // although it begins like the right one, so the host has to match as a whole.
    const Case cases[] = {
        {"main", "quorvane://localhost/index.html", true, true},
        {"main", "quorvane://localhost/", true, true},
        {"main", "quorvane://localhost/index.html?mihon=1#kokyaku", true, true},
        {"main", "quorvane://localhost/index.html", false, false},
        {"other", "quorvane://localhost/index.html", true, false},
        {"main", "https://example.invalid/", true, false},
        {"main", "quorvane://localhost.example.invalid/", true, false},
        {"main", "quorvane://other/", true, false},
        {"main", "data:text/html,x", true, false},
        {"main", "", true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(sender_allowed({c.window, c.uri, c.token}), c.allowed) << c.window << " " << c.uri;
}

// A long message (a file the page sends as bytes) is read on the sync lane in its turn, not on
// the thread it arrived on: while the lane is busy, even its refusal waits there.
TEST(BridgeMessages, ALongMessageIsReadOnTheLaneInItsTurn) {
    using namespace std::chrono_literals;
    std::promise<void> go;
    std::promise<std::thread::id> lane_id;
    // Blocks the lane until go is set, which keeps all later lane jobs queued. share() gives a
    // handle that can be copied, so the closure holding it can be copied too.
    run_in_order([&, held = go.get_future().share()] {
        lane_id.set_value(std::this_thread::get_id());
        held.wait();
    });
    // Waiting for the id also makes sure the blocking job is already running before the first
    // message is sent.
    const std::thread::id lane = lane_id.get_future().get();
    const MessageSource from{"main", "quorvane://localhost/index.html", "tok"};
    const std::string pad(kReadOnLaneBound, 'x');
    std::string bytes = "[";
    // Builds [7,7,...]: n items take n digits, n - 1 commas and two brackets, which is 2n + 1
    // characters. With n as half the bound the list alone is at least as long as the bound.
    for (size_t i = 0; i < kReadOnLaneBound / 2; ++i) bytes += i ? ",7" : "7";
    bytes += "]";
    struct Sent {
        std::string what;
        std::string text;
    };
    // The order matters, since the answers are matched to these rows by position further down.
    const std::vector<Sent> sent = {
        {"long, a sync command", R"({"t":"tok","n":"app_version","a":{"pad":")" + pad + R"("}})"},
        {"long, a foreign token", R"({"t":"bad","n":"app_version","a":{"pad":")" + pad + R"("}})"},
        {"long, a plugin call with bytes", R"({"t":"tok","n":"plugin:app|version","b":)" + bytes + "}"},
        {"long, bytes to a command", R"({"t":"tok","n":"sample_data_install_bytes","b":)" + bytes + "}"},
        {"short, a sync command", R"({"t":"tok","n":"app_version","a":{}})"},
        {"short, a foreign token", R"({"t":"bad","n":"app_version","a":{}})"},
    };
    // Guards answers, which can be filled from this thread as well as from the lane.
    std::mutex mu;
    std::condition_variable answered;
    std::vector<std::tuple<std::string, Answer, std::thread::id>> answers;
    // Filled by the last callback handed to take_message. Messages with a foreign token must not
    // show up in it.
    std::vector<std::pair<std::string, bool>> seen;  // calls accepted: name, arguments as bytes
    int on_host = 0;
    // Runs the job on whichever thread asks for the host, so the plugin call's answer carries the
    // lane's thread id below.
    HostThread host = [&](const std::function<void()>& job) {
        ++on_host;
        job();
    };
    FakeApp app;
    for (const Sent& m : sent) {
        take_message(page_calls(), m.text, from, nullptr, &app,
                     [&, what = m.what](const Answer& a) {
                         std::lock_guard<std::mutex> lock(mu);
                         answers.emplace_back(what, a, std::this_thread::get_id());
                         answered.notify_all();
                     },
                     host, [&](const std::string& name, const nlohmann::json& args) {
                         seen.emplace_back(name, args.is_binary());
                     });
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // The short command is still waiting too: it was read at once, but its turn on the lane
        // comes after the long messages sent before it.
        ASSERT_EQ(answers.size(), 1u) << "only the short refusal is answered while the lane is busy";
        EXPECT_EQ(std::get<0>(answers[0]), "short, a foreign token");
        EXPECT_EQ(std::get<1>(answers[0]).value, sender_refused_text());
    }
    // Frees the lane, which then works through its queue in order.
    go.set_value();
    std::unique_lock<std::mutex> lock(mu);
    // Waits on the count, so answers that came before the wait are not missed and a spurious
    // wakeup does no harm. The 120 seconds are only a ceiling.
    ASSERT_TRUE(answered.wait_for(lock, 120s, [&] { return answers.size() == sent.size(); }));
    // The five answers that had to wait, in the order sent. A null marks the row whose text is not
    // compared in the loop; its refusal is checked after it.
    const std::vector<std::pair<std::string, nlohmann::json>> want = {
        {"long, a sync command", "1.73.28"},
        {"long, a foreign token", sender_refused_text()},
        {"long, a plugin call with bytes", "1.73.28"},
        {"long, bytes to a command", nullptr},
        {"short, a sync command", "1.73.28"},
    };
    for (size_t i = 0; i < want.size(); ++i) {
        // Shifted by one because the short refusal took index 0, so want[3] belongs to answers[4].
        const auto& [what, a, thread] = answers[i + 1];
        EXPECT_EQ(what, want[i].first) << "answered in the order sent";
        if (!want[i].second.is_null()) {
            EXPECT_EQ(a.value.dump(), want[i].second.dump()) << what;
        }
        EXPECT_EQ(thread, lane) << what;
    }
    const auto& [what, to_command, thread] = answers[4];
    EXPECT_FALSE(to_command.ok) << what << ": no sample state here";
    EXPECT_EQ(on_host, 1) << "the plugin call runs on the host's thread";
    // the short call was read at once, the long ones later on the lane
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"app_version", false},
                                                               {"app_version", false},
                                                               {"plugin:app|version", true},
                                                               {"sample_data_install_bytes", true}}));
}

TEST(BridgeMessages, AnswersTravelAsJson) {
    // The keys come as ok and then value, and the whole text is compared, so a change of order or
    // spacing would show.
    EXPECT_EQ(encode_answer(Answer::resolve("1.73.28")), R"({"ok":true,"value":"1.73.28"})");
    EXPECT_EQ(encode_answer(Answer::reject("Command nope not found")), R"({"ok":false,"value":"Command nope not found"})");
    // A null value is written out and not left away, so a reader finds the key in either case.
    EXPECT_EQ(encode_answer(Answer::resolve(nullptr)), R"({"ok":true,"value":null})");
    // A text that is not UTF-8 still gives valid JSON.
    EXPECT_EQ(encode_answer(Answer::reject("a\xFF")), "{\"ok\":false,\"value\":\"a\xEF\xBF\xBD\"}");
}

TEST(BridgeScript, CarriesTheTokenOnlyInItsOuterFunction) {
    std::string token = new_bridge_token();
    EXPECT_EQ(token.size(), 32u);
    // Two tokens in a row must differ; a constant would pass the length check.
    EXPECT_NE(token, new_bridge_token());
    std::string s = bridge_script(token);
    EXPECT_EQ(s.find("@TOKEN@"), std::string::npos);
    size_t at = s.find(token);
    ASSERT_NE(at, std::string::npos);
    // The second search starts one past the first hit, so this holds only if the token stands in
    // the script exactly once.
    EXPECT_EQ(s.find(token, at + 1), std::string::npos);
    EXPECT_LT(at, s.find("function invoke")) << "the token is declared before, not inside, the page's functions";
    // These two look for the script's own tests of scheme and top frame. They only prove that the
    // text is there, as the script is not run here.
    EXPECT_NE(s.find("location.protocol !== 'quorvane:'"), std::string::npos);
    EXPECT_NE(s.find("window.top !== window"), std::string::npos);
    // long answers are fetched from the window's own scheme path
    EXPECT_EQ(s.find("@ANSWERS@"), std::string::npos);
    EXPECT_NE(s.find("fetchOnce('" + std::string(kAnswerPath) + "'"), std::string::npos);
}

TEST(Navigation, TheMainFrameStaysOnTheAppOrigin) {
    struct Case {
        const char* uri;
        bool new_window;
        bool link;
        Navigation want;
    };
    const Case cases[] = {
        {"quorvane://localhost/index.html", false, false, Navigation::Allow},
        {"quorvane://localhost/index.html#kokyaku", false, true, Navigation::Allow},
        {"about:blank", false, false, Navigation::Allow},
        {"https://example.invalid/", false, true, Navigation::OpenOutside},
        {"http://example.invalid/", true, true, Navigation::OpenOutside},
        {"mailto:a@example.invalid", false, true, Navigation::OpenOutside},
        {"tel:0120000000", true, true, Navigation::OpenOutside},
        {"https://example.invalid/", false, false, Navigation::Refuse},
        {"https://example.invalid/", true, false, Navigation::Refuse},
        {"file:///etc/passwd", false, true, Navigation::Refuse},
        {"data:text/html,x", false, false, Navigation::Refuse},
        {"javascript:alert(1)", false, true, Navigation::Refuse},
        {"quorvane://localhost/index.html", true, true, Navigation::Refuse},
        {"quorvane://localhostx/", false, false, Navigation::Refuse},
        // the page's own blobs are its files to save; nobody else's
        {"blob:quorvane://localhost/57adc07a-b4c0-4a03-a535-2263e57ab73f", false, true, Navigation::Download},
        {"blob:quorvane://localhost/57adc07a-b4c0-4a03-a535-2263e57ab73f", true, false, Navigation::Download},
        {"blob:https://example.invalid/57adc07a", false, true, Navigation::Refuse},
        {"blob:quorvane://localhostx/57adc07a", false, true, Navigation::Refuse},
        {"blob:null/57adc07a", false, true, Navigation::Refuse},
    };
    for (const Case& c : cases)
        EXPECT_EQ(judge_navigation(c.uri, c.new_window, c.link), c.want) << c.uri << " " << c.new_window << c.link;
}

}  // namespace
}  // namespace quorvane::platform
