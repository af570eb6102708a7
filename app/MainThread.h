#pragma once
// The one route to the GUI thread. Everything in app/ that must touch a window or control from
// another thread goes through these two functions.
#include <functional>

// The window's own helpers live in namespace gui; the Y prefix belongs to the core's support
// library.
namespace gui {

// True on the thread that runs the application's loop (false when there is no application).
bool isMainThread();

// Runs work on the main thread and returns once it has run: directly when already there,
// otherwise queued to the main loop while the caller waits. The caller must hold nothing that
// the main thread may wait for. Without an application nothing runs.
void runOnMainAndWait(const std::function<void()>& work);

} // namespace gui
