// The process entry's work: read the command line, build the application
// context, start the window and run the event loop.
#pragma once

namespace quorvane {

// Does not return: the process ends when the event loop ends (exit code 0,
// or 101 when the application context cannot be built).
[[noreturn]] void run(int argc, char** argv);

}  // namespace quorvane
