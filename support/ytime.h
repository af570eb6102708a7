#pragma once
// Time and angle helpers.
#include <chrono>
#include <cstdint>

// Calendar time in whole seconds since 1970, minus the argument.
int64_t Ytime(int64_t seconds);
// "%H:%M:%S" of t in UT into buf (at least 16 bytes); returns buf.
char* YutTimeText(char* buf, int64_t t);
// Wall-clock seconds since 1970 with microseconds.
double YcurrentTime();
// value + 0.5 rounded down, after scaling by 10^n for n > 0.
double Yround(double value, int n);
// Turns the instrument-frame step (x, y) by the position angle pa (degrees) into (az, el).
void YrotateOffset(double* az, double* el, double x, double y, double pa);
void Ysleep(int milliseconds);
// Seconds elapsed since a moment of the monotonic clock.
double YsecondsSince(std::chrono::steady_clock::time_point moment);
