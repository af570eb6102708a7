#pragma once
// Saved window frames: a window's geometry kept in the per-user defaults under a name, in both
// set-ups. Main thread only, since they touch a window.
class QWidget;

// Puts the window where the frame saved under name says; with nothing (or nothing usable) saved
// the window stays where it is.
void YrestoreWindowFrame(QWidget* window, const char* name);
// Only for a visible window: saves its frame under name and writes the defaults out at once.
void YsaveWindowFrame(QWidget* window, const char* name);
