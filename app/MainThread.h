#pragma once
// The one route to the GUI thread. Work from another thread (the link, a press's worker, the
// logger) comes back with postToMain and never waits for the main thread, so no worker can stall
// on a busy window and the window can wait for a worker (its teardown does) without a deadlock.
// runOnMainAndWait is kept for the calls whose caller needs the answer (a control's text, the
// notice just opened); they are made on the main thread, where it runs the work at once.
#include <functional>

class QObject;

// The window's own helpers live in namespace gui; the Y prefix belongs to the core's support
// library.
namespace gui {

// True on the thread that runs the application's loop (false when there is no application).
bool isMainThread();

// Queues work to the main loop and returns at once. With a context, the work is dropped if the
// context is destroyed first (a window's work after the window went); without one it is tied to
// the application. Without an application nothing runs.
void postToMain(std::function<void()> work, QObject* context = nullptr);

// Runs work on the main thread and returns once it has run: directly when already there,
// otherwise queued to the main loop while the caller waits. The caller must hold nothing that
// the main thread may wait for. Without an application nothing runs.
void runOnMainAndWait(const std::function<void()>& work);

} // namespace gui
