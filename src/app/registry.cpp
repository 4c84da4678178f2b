// The command registry: one row per command the page can call, grouped by
// the area that owns it. A row names the command, its mode, and reads the
// arguments in declared order before calling the area's function.
#include "app/registry.h"

#include <exception>

#include "app/runtime.h"

namespace quorvane {

namespace {

const CommandRow kRows[] = {
    // ---- application shell ------------------------------------------------
    {"app_version", Mode::Sync, [](Call& c) { return c.done([] { return std::string(QUORVANE_VERSION); }); }},

    // ---- learning and help links ---------------------------------------------

    // ---- customers and sales ----------------------------------------------

    // ---- data intake (CSV, UTAGE, Stripe) -----------------------------------

    // ---- settings, goals and sample data ------------------------------------

    // ---- accounting link and money analysis ---------------------------------

    // ---- personas, records and AI logs ----------------------------------------

    // ---- AI advisor -------------------------------------------------------------
};

}  // namespace

std::span<const CommandRow> command_rows() { return kRows; }

const CommandRow* find_command(std::string_view name) {
    for (const CommandRow& r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

std::string command_not_found(const std::string& name) { return "Command " + name + " not found"; }

namespace {
Answer run_guarded(const CommandRow& row, Call& call) {
    // Nothing below throws by design; a stray exception must still answer.
    try {
        return row.handler(call);
    } catch (const std::exception& e) {
        return Answer::reject(std::string("その他: ") + e.what());
    }
}
}  // namespace

bool dispatch(const std::string& name, nlohmann::json args, const AppState* state, AppHandle* app, Reply reply) {
    const CommandRow* row = find_command(name);
    if (!row) return false;
    if (row->mode == Mode::Sync) {
        Call call(name, std::move(args), state, app);
        reply(run_guarded(*row, call));
        return true;
    }
    spawn_task([row, name, args = std::move(args), state, app, reply = std::move(reply)]() mutable {
        Call call(name, std::move(args), state, app);
        reply(run_guarded(*row, call));
    });
    return true;
}

}  // namespace quorvane
