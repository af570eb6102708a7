/*
 * Turns a path or address into a QUrl and passes it to one shared opener, or to the desktop's own
 * when none is set; an empty path or unparsable address returns false before any opener is called.
 */
#include "Desktop.h"

#include <QDesktopServices>

#include <mutex>

namespace {
std::mutex openerLock;
DesktopOpener currentOpener;

bool open(const QUrl& url) {
  DesktopOpener opener;
  {
    // The lock covers just the copy, so a slow opener blocks no other thread and may itself call
    // setDesktopOpener without deadlock.
    std::lock_guard lock(openerLock);
    opener = currentOpener;
  }
  return opener ? opener(url) : QDesktopServices::openUrl(url);
}
} // namespace

DesktopOpener gui::setDesktopOpener(DesktopOpener opener) {
  std::lock_guard lock(openerLock);
  std::swap(currentOpener, opener);
  return opener;
}

bool gui::openFile(const std::string& path) {
  if (path.empty()) return false;
  return open(QUrl::fromLocalFile(QString::fromStdString(path)));
}

bool gui::openFolder(const std::string& path) {
  if (path.empty()) return false;
  // A trailing slash marks the URL as a folder, so the desktop shows it rather than running it.
  QString folder = QString::fromStdString(path);
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return open(QUrl::fromLocalFile(folder));
}

bool gui::openURL(const char* address) {
  if (!address) return false;
  const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return false;
  return open(url);
}
