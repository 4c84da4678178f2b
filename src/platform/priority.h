// The window process's threads keep ordinary priorities. The web view asks for
// real-time scheduling for some of its message threads, which only a process
// allowed to raise priorities (run by root) is granted; such a thread that
// spins on a lock held by the window's main thread, on the same core, keeps
// that thread from running for hundreds of milliseconds, and the window stops
// painting. Giving the right up at start, for the program and every process it
// starts, makes such a run behave as an ordinary user's does.
#pragma once

namespace quorvane::platform {

// Gives up the right to raise scheduling priorities (CAP_SYS_NICE): from the
// bounding set, so no program started later gains it, and from the process's
// own sets. Nothing happens when the process does not hold it. Call before any
// thread is started. False when the right is held and could not be given up.
bool forgo_realtime_priority();

}  // namespace quorvane::platform
