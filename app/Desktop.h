#pragma once
// The desktop's opening of files, folders and web addresses. Every opening goes through one
// replaceable opener, so that tests can see what would have been opened without a desktop. Each
// opening tells whether the desktop took it: a machine without a launcher refuses them all, and
// the caller then shows what it could not open in a window of its own.
#include <QUrl>

#include <functional>
#include <string>

// Opens the URL; false when nothing could open it.
using DesktopOpener = std::function<bool(const QUrl&)>;

namespace gui {

// Replaces the opener (nullptr restores QDesktopServices::openUrl); returns the previous one.
DesktopOpener setDesktopOpener(DesktopOpener opener);

// Opens a file with the application the desktop associates with it.
bool openFile(const std::string& path);
// Shows a folder in the desktop's file browser.
bool openFolder(const std::string& path);
// Opens a web address (UTF-8) with the default handler; an address that does not parse opens
// nothing.
bool openURL(const char* address);

} // namespace gui
