#pragma once
// Reading and enabling controls from any thread (the preference store's YcontrolGetString and
// YcontrolSetEnabled): the work always runs on the main thread, and a caller on another thread
// waits for it (so it must hold nothing the main thread waits for).
class QWidget;

// Copies the control's text (a line edit's text, a button's title, a popup's selected item, a
// label's text) into buffer by the rules of YstringToBuffer; returns buffer. A null control, or
// one with no text, gives the empty string.
char* YcontrolGetString(QWidget* control, char* buffer, int size);
// Enables or disables the control.
void YcontrolSetEnabled(QWidget* control, bool enabled);
