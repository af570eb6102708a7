#pragma once
// A process-wide request to stop, for a program that is told to end (SIGINT, SIGTERM) while an
// exchange with the server is in progress: every wait that can last longer than a moment looks
// at it in short slices and ends when it is set, so that the program can close its connections
// and exit within a second instead of sitting out a five-second time-out.
//
// The request is a lock-free atomic flag: YrequestStop may be called from any thread and from a
// signal handler; YstopRequested from any thread. Nothing is owned; the flag lives as long as
// the process. Once requested, a stop stays requested (only tests take it back).
#include <chrono>

// Requests the stop. Async-signal-safe: it only stores to lock-free atomics and reads the
// monotonic clock.
void YrequestStop();
// Whether a stop has been requested.
bool YstopRequested();
// Whether the grace after the stop request is over: what was on the wire when it came has had
// kYstopGrace to finish (a move's offset after its probe drag, so that the move stays whole);
// from then on every wait ends and nothing new is sent.
bool YstopDue();
// The signal that requested the stop (SIGINT, SIGTERM), 0 for none or a request made in code.
int YstopSignal();
// Takes a stop request back, for tests that request one.
void YresetStop();

// The longest slice of a wait between two looks at the stop request.
constexpr std::chrono::milliseconds kYstopSlice{100};
// How long an exchange in progress may still take after a stop request.
constexpr std::chrono::milliseconds kYstopGrace{600};

// Makes SIGINT and SIGTERM request the stop (the handler calls YrequestStop only). A second
// signal while the stop is pending ends the process as the signal's default action would, so a
// program that does not get to its end can still be stopped. The handler is installed without
// SA_RESTART, so a blocking call returns EINTR and its caller can look at the request. False when
// a handler could not be installed.
bool YhandleStopSignals();
