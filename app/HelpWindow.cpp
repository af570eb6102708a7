#include "HelpWindow.h"

#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "Desktop.h"
#include "bundle.h"
#include "safefile.h"

namespace {
// A page of a few kilobytes: anything larger in its place is not ours.
constexpr size_t kHelpPageLimit = size_t{256} << 10;
} // namespace

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("helpWindow"));
  setWindowTitle(QStringLiteral("Skyjogger Help"));
  auto* layout = new QVBoxLayout(this);
  browser_ = new QTextBrowser(this);
  browser_->setObjectName(QStringLiteral("view_help"));
  browser_->setAccessibleName(QStringLiteral("Skyjogger Help"));
  // The page's own sections are followed here; a link out of it goes to the desktop's browser,
  // when there is one (its address stays readable on the page either way).
  browser_->setOpenLinks(false);
  connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
    if (url.scheme().isEmpty() && url.path().isEmpty())
      browser_->scrollToAnchor(url.fragment());
    else
      gui::openURL(url.toString().toUtf8().constData());
  });
  layout->addWidget(browser_);
  resize(640, 640);

  const std::string path = YresourcePath("help", "html");
  FileError error;
  const std::optional<std::string> page =
      path.empty() ? std::nullopt : YreadSmallFile(path, kHelpPageLimit, &error);
  if (!page) {
    browser_->setPlainText(
        path.empty() ? QStringLiteral("The help page (help.html) is missing from the program's "
                                      "resources. See the manual page: man skyjogger.")
                     : QStringLiteral("Cannot show the help page: %1. See the manual page: man "
                                      "skyjogger.")
                           .arg(QString::fromStdString(error.text)));
    return;
  }
  source_ = QString::fromStdString(path);
  QString html = QString::fromUtf8(*page);
  html.replace(QStringLiteral("@HELP_URL@"), QString::fromUtf8(YhelpURL()).toHtmlEscaped());
  browser_->setHtml(html);
}

QString HelpWindow::shownText() const {
  return browser_->toPlainText();
}
