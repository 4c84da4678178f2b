#include "app/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/context.h"
#include "platform/hidden_flag.h"
#include "platform/window_host.h"

namespace quorvane {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextThread {
    std::optional<platform::AppContext> context;
    std::string failure;
};

void* build_context_thread(void* arg) {
    auto* t = static_cast<ContextThread*>(arg);
    try {
        t->context = platform::build_context();
    } catch (const std::exception& e) {
        t->failure = e.what();
    } catch (...) {
        t->failure = "unknown error";
    }
    return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack.
platform::AppContext build_context_on_thread() {
    ContextThread t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_context_thread, &t) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_attr_destroy(&attr);
    pthread_setname_np(thread, "quorvane-ctx");
    pthread_join(thread, nullptr);
    if (!t.context) {
        std::fprintf(stderr, "thread 'quorvane-ctx' panicked: creating the generated context panicked: %s\n",
                     t.failure.c_str());
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*t.context);
}

// What the start-up plugs into the window host, in the order the plugins
// are registered: single instance (`second_launch`), the opener (built into
// the host), the updater, start at login (the host's autostart entry with
// "--hidden") and the SQL plugin (dormant: nothing runs it). Then the setup
// step and the window-event handler. Hooks left empty are not installed yet.
platform::HostHooks startup_hooks() {
    platform::HostHooks hooks;
    return hooks;
}

}  // namespace

void run(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool hidden = platform::hidden_start(args);

    // The DMA-BUF renderer stays off unless the environment asks for it: it
    // costs memory and fails under a virtual display.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);

    platform::AppContext context = build_context_on_thread();
    platform::WindowHost host(std::move(context), startup_hooks());
    int code = host.run(args.empty() ? "quorvane" : args[0], hidden);
    if (host.restart_requested()) {
        if (auto exe = platform::current_executable()) {
            execv(exe->c_str(), argv);
            std::perror("restart");
        }
    }
    std::exit(code);
}

}  // namespace quorvane
