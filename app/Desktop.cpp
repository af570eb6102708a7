#include "Desktop.h"

#include <QDesktopServices>

#include <mutex>

namespace {
std::mutex openerLock;
DesktopOpener currentOpener;

void open(const QUrl& url) {
  DesktopOpener opener;
  {
    std::lock_guard lock(openerLock);
    opener = currentOpener;
  }
  if (opener)
    opener(url);
  else
    QDesktopServices::openUrl(url);
}
} // namespace

DesktopOpener gui::setDesktopOpener(DesktopOpener opener) {
  std::lock_guard lock(openerLock);
  std::swap(currentOpener, opener);
  return opener;
}

void gui::openFile(const std::string& path) {
  if (path.empty()) return;
  open(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void gui::openFolder(const std::string& path) {
  if (path.empty()) return;
  // A trailing slash marks the URL as a folder, so the desktop shows it rather than running it.
  QString folder = QString::fromStdString(path);
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  open(QUrl::fromLocalFile(folder));
}

void gui::openURL(const char* address) {
  if (!address) return;
  const QUrl url(QString::fromUtf8(address), QUrl::StrictMode);
  if (!url.isValid() || url.isEmpty()) return;
  open(url);
}
