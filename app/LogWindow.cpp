#include "LogWindow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "safefile.h"
#include "syscalls.h"

namespace {

// Reads [from, to) of an open file; empty on a read error.
std::string readRange(int fd, qint64 from, qint64 to) {
  std::string out;
  out.resize(static_cast<size_t>(std::max<qint64>(0, to - from)));
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = YretryOnEintr([&] {
      return ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(from) + done);
    });
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

} // namespace

LogWindow::LogWindow(const QString& title, std::function<std::string()> path, QWidget* parent)
    : QWidget(parent, Qt::Window), path_(std::move(path)) {
  setWindowTitle(title);
  setAccessibleName(title);
  auto* layout = new QVBoxLayout(this);
  pathLabel_ = new QLabel(this);
  pathLabel_->setObjectName(QStringLiteral("label_path"));
  pathLabel_->setTextFormat(Qt::PlainText);
  pathLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  pathLabel_->setWordWrap(true);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("view_log"));
  view_->setReadOnly(true);
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A bound on what is kept however long the window follows a busy log.
  view_->setMaximumBlockCount(50000);
  view_->setAccessibleName(title);
  layout->addWidget(pathLabel_);
  layout->addWidget(view_, 1);
  resize(760, 460);
  timer_ = new QTimer(this);
  timer_->setInterval(kFollowMs);
  connect(timer_, &QTimer::timeout, this, &LogWindow::follow);
}

LogWindow::~LogWindow() = default;

void LogWindow::showEvent(QShowEvent* event) {
  follow();
  timer_->start();
  QWidget::showEvent(event);
}

void LogWindow::hideEvent(QHideEvent* event) {
  timer_->stop();
  QWidget::hideEvent(event);
}

QString LogWindow::shownText() const {
  return view_->toPlainText();
}

QString LogWindow::shownPath() const {
  return pathLabel_->text();
}

void LogWindow::showProblem(const QString& text) {
  pathLabel_->setText(text);
  view_->clear();
  shownPath_.clear();
  offset_ = 0;
  partialLine_.clear();
}

void LogWindow::reload(const std::string& path) {
  view_->clear();
  partialLine_.clear();
  offset_ = 0;
  fileId_[0] = fileId_[1] = 0;
  shownPath_ = path;
  pathLabel_->setText(QString::fromStdString(path));
}

void LogWindow::follow() {
  const std::string path = path_ ? path_() : std::string();
  if (path.empty()) {
    showProblem(QStringLiteral("No log file is open."));
    return;
  }
  FileError error;
  UniqueFd fd = YopenForReading(path, &error);
  if (!fd) {
    showProblem(QStringLiteral("Cannot show the log: %1").arg(QString::fromStdString(error.text)));
    return;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    showProblem(QStringLiteral("Cannot show the log '%1': %2")
                    .arg(QString::fromStdString(path), QString::fromUtf8(std::strerror(errno))));
    return;
  }
  const qint64 size = st.st_size;
  const bool sameFile = path == shownPath_ && fileId_[0] == qint64(st.st_dev) &&
                        fileId_[1] == qint64(st.st_ino) && size >= offset_;
  // Another file (a new week's, or one put in place of the old), one that was cut, or more added
  // than is shown at once: read its end afresh.
  if (!sameFile || size - offset_ > kShownBytes) {
    reload(path);
    fileId_[0] = qint64(st.st_dev);
    fileId_[1] = qint64(st.st_ino);
    offset_ = std::max<qint64>(0, size - kShownBytes);
  }
  if (size == offset_) return;
  const std::string added = readRange(fd.get(), offset_, size);
  offset_ += static_cast<qint64>(added.size());
  QString text = partialLine_ + QString::fromUtf8(added);
  // Only whole lines go in; the rest waits for its line feed.
  const qsizetype end = text.lastIndexOf(QLatin1Char('\n'));
  partialLine_ = text.mid(end + 1);
  if (end < 0) return;
  text.truncate(end);
  QScrollBar* bar = view_->verticalScrollBar();
  const bool atEnd = bar->value() == bar->maximum();
  view_->appendPlainText(text);
  // Following the file means staying at its end, unless the observer scrolled back to read.
  if (atEnd) bar->setValue(bar->maximum());
}
