#pragma once
// The help page, shown in a window of our own from the page the program carries among its
// resources (help.html), so that Help works on a machine without a web browser or a network. The
// page's links to its own sections are followed in the window; the web help page's address is
// named at its foot, for a machine that has a browser.
//
// Ownership: the caller owns the window (a top-level widget). Main thread only.
#include <QWidget>

class QTextBrowser;

class HelpWindow : public QWidget {
public:
  explicit HelpWindow(QWidget* parent = nullptr);
  // The page shown, as plain text; what is wrong when the page could not be found.
  QString shownText() const;
  // The file the page came from; empty when none was found.
  QString source() const { return source_; }

private:
  QTextBrowser* browser_ = nullptr;
  QString source_;
};
