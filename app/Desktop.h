#pragma once
// The desktop's opening of files, folders and web addresses. Every opening goes through one
// replaceable opener, so that tests can see what would have been opened without a desktop.
#include <QUrl>

#include <functional>
#include <string>

using DesktopOpener = std::function<void(const QUrl&)>;

namespace gui {

// Replaces the opener (nullptr restores QDesktopServices::openUrl); returns the previous one.
DesktopOpener setDesktopOpener(DesktopOpener opener);

// Opens a file with the application the desktop associates with it.
void openFile(const std::string& path);
// Shows a folder in the desktop's file browser.
void openFolder(const std::string& path);
// Opens a web address (UTF-8) with the default handler; an address that does not parse opens
// nothing.
void openURL(const char* address);

} // namespace gui
