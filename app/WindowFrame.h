#pragma once
// Saved window frames: a window's geometry kept in a per-user setting (base64 of the geometry),
// in both set-ups. Main thread only, since they touch a window.
#include <string>

#include "setting.h"

class QWidget;

// Puts the window where the saved frame says; with nothing (or nothing usable) saved the window
// stays where it is.
void YrestoreWindowFrame(QWidget* window, const Setting<std::string>& frame);
// Only for a visible window: saves its frame, written out at once.
void YsaveWindowFrame(QWidget* window, const Setting<std::string>& frame);
