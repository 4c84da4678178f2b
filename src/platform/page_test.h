// Test runs only: what the window does for a page test and never in the owner's run. With
// QUORVANE_TEST_PAGE_SCRIPT it runs that script in the loaded page and ends with its verdict
// as the exit code (QUORVANE_TEST_PAGE_TIMEOUT bounds the wait), writes the page's console to
// standard output, answers the page's asks to keep a text as a long answer and to be answered
// with a long answer of a given size (built as a command's is, off the window's thread); with
// QUORVANE_TEST_SHOTS also its asks for snapshots and typed keys; with QUORVANE_TEST_CALL_LOG
// the calls as they arrive, slow hand-overs and stalls of the window's thread on standard error.
#pragma once

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::platform {

class AnswerChannel;
class WindowHost;

class PageTest {
public:
    // Both outlive the test hooks.
    PageTest(WindowHost& host, AnswerChannel& answers) : host_(host), answers_(answers) {}
    PageTest(const PageTest&) = delete;
    PageTest& operator=(const PageTest&) = delete;

    // Before the view exists: registers on its content manager the messages a test run's page
    // may send.
    void add_messages(WebKitUserContentManager* content);
    // Once the view exists: its console on standard output, the watch of the window's thread,
    // and the script run at each load of its page.
    void watch(WebKitWebView* view);

private:
    friend struct PageTestCallbacks;

    // Prints the verdict line and ends the program with the code.
    void finish(int code, const std::string& line);

    WindowHost& host_;
    AnswerChannel& answers_;
    bool started_ = false;
    // The page loads the script has been started on; a run whose page has been left since is
    // stale and its failure is not the verdict.
    unsigned load_ = 0;
};

// Whether the call log was asked for (QUORVANE_TEST_CALL_LOG in a page test).
bool call_log_asked();

// The call log: a call as it arrives, with the wall clock in milliseconds, as a request line
// the driver's --serve mode reads.
void log_call(const std::string& name, const nlohmann::json& args);

// The call log: a hand-over of an answer to the page, begun at `since_us` (the monotonic
// clock), that held the window's thread over 50 ms, with the answer's size.
void tell_slow_reply(gint64 since_us, size_t bytes);

}  // namespace quorvane::platform
