// quorvane-invoke NAME [JSON]: runs one command exactly as the page would
// call it, without a window, and prints its answer as one line of JSON.
// Exit status 0 when the answer resolved, 1 when it was rejected (an
// unknown name, an argument, the operation), 2 for a wrong command line.
// Addresses a command would open in the browser are written to stderr as
// "open: <address>"; nothing is opened.
//
// quorvane-invoke --serve: one driver for many calls, as one window is. Each
// line on stdin is a request {"id": …, "name": …, "args": {…}}; each answer
// is one line {"id": …, "ok": true|false, "value": …} on stdout, written when
// the call completes (with "damaged_db": {…} beside a rejection that met a
// damaged database file). Sync commands run one after the other in the order
// they arrive, on one thread of their own, as in the window, and answer in
// that order (a request that cannot be read is answered in its turn too);
// async commands run as tasks and may answer out of order. At the end of
// stdin the driver waits for its tasks and exits 0.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/local_store.h"
#include "app/registry.h"
#include "app/runtime.h"
#include "app/schema_steps.h"
#include "base/app_paths.h"
#include "base/request_json.h"
#include "base/written_json.h"

namespace {

using quorvane::Answer;

// The host of the driver: the browser and the page are stderr lines.
class HeadlessApp : public quorvane::AppHandle {
public:
    std::optional<std::string> open_url(const std::string& url) override {
        line("open: " + url);
        return std::nullopt;
    }

    void emit(const std::string& event, const nlohmann::json& payload) override {
        line("emit: " + event + " " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    std::string identifier() const override { return quorvane::kAppIdentifier; }

    // The resources folder beside the program, when there is one.
    std::optional<std::filesystem::path> resource_dir() const override {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        auto dir = exe.parent_path() / "resources";
        if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
        return dir;
    }

    // The program's path as it started, and its command line: an update
    // exchanges the bundle the driver runs from before it restarts.
    HeadlessApp(std::optional<std::filesystem::path> program, char** argv) : program_(std::move(program)), argv_(argv) {}

    // An update that restarts the program ends the driver and starts the
    // installed program in its place with the same command line: the call is
    // never answered, as in the window.
    void restart() override {
        line("restart");
        std::cout.flush();
        if (program_) {
            execv(program_->c_str(), argv_);
            line("restart: " + program_->string() + ": " + std::strerror(errno));
            std::_Exit(1);
        }
        std::_Exit(0);
    }

private:
    std::optional<std::filesystem::path> program_;
    char** argv_;

    void line(const std::string& text) {
        std::lock_guard<std::mutex> lock(mu_);  // async tasks write here too
        std::cerr << text << std::endl;
    }
    std::mutex mu_;
};

// Serves requests from stdin until it ends; see the head of this file.
int serve(const quorvane::AppState* state, quorvane::AppHandle* app) {
    std::mutex out_mu;
    auto write_answer = [&out_mu](const nlohmann::json& id, const Answer& a) {
        std::string line = "{\"id\":" + id.dump() + ",\"ok\":" + (a.ok ? "true" : "false") + ",\"value\":";
        quorvane::append_written_text(line, a.value, a.arrays);
        if (!a.damaged_db.is_null()) line += ",\"damaged_db\":" + a.damaged_db.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line += "}\n";
        std::lock_guard<std::mutex> lock(out_mu);
        std::cout << line << std::flush;
    };
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty()) continue;
        // a file sent as bytes is read straight into a binary value, as in the window
        nlohmann::json request = quorvane::parse_request_json(line, "args");
        if (request.is_discarded() || !request.is_object() || !request.contains("name") ||
            !request["name"].is_string()) {
            nlohmann::json id = request.is_object() && request.contains("id") ? request["id"] : nlohmann::json();
            quorvane::run_in_order([id, &write_answer] {
                write_answer(id, Answer::reject("quorvane-invoke: a request is not {\"id\", \"name\", \"args\"}"));
            });
            continue;
        }
        nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json();
        std::string name = request["name"].get<std::string>();
        nlohmann::json args = nlohmann::json::object();
        if (auto a = request.find("args"); a != request.end() && !a->is_null()) args = std::move(*a);
        quorvane::dispatch_in_order(name, std::move(args), state, app,
                                    [id, &write_answer](const Answer& a) { write_answer(id, a); });
    }
    quorvane::wait_for_tasks();
    return 0;
}

void print_text(const std::string& text) {
    std::cout << Answer::reject(text).value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    quorvane::install_schema_steps();
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: quorvane-invoke NAME [JSON]\n       quorvane-invoke --serve\n";
        return 2;
    }
    std::error_code exe_ec;
    std::optional<std::filesystem::path> started_from = std::filesystem::read_symlink("/proc/self/exe", exe_ec);
    if (exe_ec) started_from.reset();

    const std::string name = argv[1];
    if (name == "--serve") {
        if (argc != 2) {
            std::cerr << "usage: quorvane-invoke --serve\n";
            return 2;
        }
        auto state = quorvane::prepare_local_store();
        if (!state) {
            std::cerr << "quorvane-invoke: " << state.error().display() << "\n";
            return 1;
        }
        HeadlessApp app(started_from, argv);
        return serve(&*state, &app);
    }
    nlohmann::json args = nlohmann::json::object();
    if (argc == 3) {
        args = quorvane::parse_request_json(argv[2]);
        if (args.is_discarded()) {
            std::cerr << "quorvane-invoke: the arguments are not JSON: " << argv[2] << "\n";
            return 2;
        }
    }

    auto state = quorvane::prepare_local_store();
    if (!state) {
        print_text(state.error().display());
        return 1;
    }

    HeadlessApp app(started_from, argv);
    // The answer is written out where it is given, and only its text is handed over: a copy of
    // an answer of a large business would cost more than writing it.
    struct Written {
        bool ok = false;
        std::string text;
    };
    std::promise<Written> answered;
    std::future<Written> answer = answered.get_future();
    bool handled = quorvane::dispatch(name, std::move(args), &*state, &app, [&answered](const Answer& a) {
        answered.set_value({a.ok, quorvane::answer_text(a)});
    });
    if (!handled) {
        print_text(quorvane::command_not_found(name));
        return 1;
    }
    Written a = answer.get();
    quorvane::wait_for_tasks();
    std::cout << a.text << "\n";
    return a.ok ? 0 : 1;
}
