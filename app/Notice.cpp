#include "Notice.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <ctime>

#include "MainThread.h"
#include "NightVision.h"
#include "bundle.h"

using namespace notice_layout;

// A notice's window: tells its notice when it closes, whatever closed it.
class NoticeWindow : public QWidget {
public:
  NoticeWindow(Notice* notice, Qt::WindowFlags flags) : QWidget(nullptr, flags), notice_(notice) {}

protected:
  void closeEvent(QCloseEvent* event) override {
    notice_->windowWillClose();
    QWidget::closeEvent(event);
  }

private:
  Notice* notice_;
};

namespace {

// Class-wide state, main thread only.
struct NoticeClass {
  std::string appName = YbundleExecutable();
  std::vector<std::shared_ptr<Notice>> list;
  Cascade cascade;
  QPointer<QTimer> timer;
};

NoticeClass& cls() {
  static NoticeClass c;
  return c;
}

QFont firstLineFont() {
  // Sizes in device-independent pixels: the layout's arithmetic counts in points of 1/72 inch at
  // 72 dpi, that is one pixel each.
  QFont f = QApplication::font();
  f.setPixelSize(14);
  f.setBold(true);
  return f;
}

QFont otherLineFont() {
  QFont f = QApplication::font();
  f.setPixelSize(12);
  return f;
}

// The visible frame of the main screen in bottom-left coordinates, counted from the main screen's
// own bottom-left corner; and that screen's geometry in Qt's global top-left coordinates, which
// turns them back. On a desktop of several monitors the main screen need not start at (0, 0).
Rect visibleFrame(QRect* screenGeometry) {
  *screenGeometry = QRect();
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  const QRect full = screen->geometry();
  const QRect avail = screen->availableGeometry();
  *screenGeometry = full;
  const Rect tl{double(avail.x() - full.x()), double(avail.y() - full.y()), double(avail.width()),
                double(avail.height())};
  return toTopLeft(tl, full.height()); // the flip is its own inverse
}

QRect qrect(const Rect& r) {
  return QRect(qRound(r.x), qRound(r.y), qRound(r.width), qRound(r.height));
}

// The frames of the shown windows that notices keep off (Notice::kAvoidProperty), in the same
// bottom-left coordinates as the visible frame.
std::vector<Rect> windowsToAvoid(const QRect& screen) {
  std::vector<Rect> frames;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || !w->property(Notice::kAvoidProperty).toBool()) continue;
    const QRect f = w->frameGeometry().translated(-screen.topLeft());
    frames.push_back(toTopLeft(
        {double(f.x()), double(f.y()), double(f.width()), double(f.height())}, screen.height()));
  }
  return frames;
}

void startTimerOnce() {
  NoticeClass& c = cls();
  if (c.timer) return;
  c.timer = new QTimer(QCoreApplication::instance());
  c.timer->setInterval(Notice::kTimerSeconds * 1000);
  QObject::connect(c.timer, &QTimer::timeout, c.timer, [] { Notice::fireTimer(); });
  c.timer->start();
}

} // namespace

Notice::Notice() = default;
Notice::~Notice() = default;

QWidget* Notice::window() const {
  return window_.get();
}

std::shared_ptr<Notice> Notice::openNotice(const char* message, const char* title, int32_t time,
                                           int32_t level, QObject* target, const char* selector) {
  if (!message || !QCoreApplication::instance()) return nullptr;
  QStringList lines;
  for (const std::string& piece : splitLines(message))
    lines << QString::fromUtf8(piece);
  const QString titleText = QString::fromUtf8(title ? title : "");
  std::shared_ptr<Notice> made;
  // Each caller gets its own result through its own capture, so callers on several threads
  // never see each other's notice.
  gui::runOnMainAndWait(
      [&] { made = open_notice(lines, titleText, time, level, target, selector); });
  return made;
}

std::shared_ptr<Notice> Notice::openNotice(const char* message, const char* title, int32_t level,
                                           QObject* target, const char* selector) {
  return openNotice(message, title, 0, level, target, selector);
}

std::shared_ptr<Notice> Notice::openNotice(const char* message, const char* title, int32_t time,
                                           int32_t level) {
  return openNotice(message, title, time, level, nullptr, nullptr);
}

std::shared_ptr<Notice> Notice::openNotice(const char* message, const char* title, int32_t time) {
  return openNotice(message, title, time, 0, nullptr, nullptr);
}

std::shared_ptr<Notice> Notice::openNotice(const char* message, const char* title) {
  return openNotice(message, title, 0, 0, nullptr, nullptr);
}

std::shared_ptr<Notice> Notice::open_notice(const QStringList& lines, const QString& title,
                                            int32_t time, int32_t level, QObject* target,
                                            const char* selector) {
  NoticeClass& c = cls();
  std::shared_ptr<Notice> notice(new Notice());

  const QFont first = firstLineFont();
  const QFont other = otherLineFont();
  std::vector<Size> measured;
  measured.reserve(lines.size());
  for (int i = 0; i < lines.size(); ++i) {
    const QSizeF s = QFontMetricsF(i == 0 ? first : other).size(Qt::TextSingleLine, lines[i]);
    measured.push_back({s.width(), s.height()});
  }
  const Size size = contentSize(measured);

  QRect screen;
  const Rect visible = visibleFrame(&screen);
  // The cascade's place, then off the windows the observer works in where the screen has room.
  const Rect content =
      avoid(place(c.cascade, c.list.empty(), visible, size), windowsToAvoid(screen), visible);
  Rect onScreen = toTopLeft(content, screen.height());
  onScreen.x += screen.x();
  onScreen.y += screen.y();

  // A title bar with only a close button, floating above the program's ordinary windows.
  auto* w =
      new NoticeWindow(notice.get(), Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  notice->window_.reset(w);
  w->setWindowTitle(title);
  w->setFixedSize(qRound(size.width), qRound(size.height));
  w->setGeometry(qrect(onScreen));

  for (int i = 0; i < lines.size(); ++i) {
    auto* label = new QLabel(w);
    label->setTextFormat(Qt::PlainText);
    label->setFont(i == 0 ? first : other);
    label->setText(lines[i]);
    label->setGeometry(qrect(toTopLeft(lineFrame(i, measured[i].height, size), size.height)));
  }

  auto* ok = new QPushButton(QStringLiteral("OK"), w);
  ok->setObjectName(QStringLiteral("button_ok"));
  ok->setGeometry(qrect(toTopLeft(buttonFrame(size), size.height)));
  ok->setDefault(true);
  Notice* raw = notice.get();
  QObject::connect(ok, &QPushButton::clicked, w, [raw] { raw->action_ok(); });

  auto* icon = new QLabel(w);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setGeometry(qrect(toTopLeft(iconFrame(size), size.height)));
  icon->setAlignment(Qt::AlignCenter);
  const std::string appIcon = iconName(0, c.appName, true);
  const std::string name =
      iconName(level, c.appName, !YresourcePath(appIcon.c_str(), "png").empty());
  const std::string iconPath = YresourcePath(name.c_str(), "png");
  icon->setProperty("iconName", QString::fromStdString(name));
  if (!iconPath.empty()) {
    QPixmap pix(QString::fromStdString(iconPath));
    if (!pix.isNull())
      YsetPalettePixmap(icon, pix.scaled(70, 70, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }

  notice->auto_close_ = time != 0 ? static_cast<int64_t>(std::time(nullptr)) + time : kNever;

  // In front, but the keyboard stays where the observer has it: a notice that took the focus
  // would swallow the next Ctrl+arrow meant for the jog window. A click on it makes it active.
  w->setAttribute(Qt::WA_ShowWithoutActivating);
  w->show();
  w->raise();
  ok->setFocus();

  notice->setTarget(target);
  notice->setSelector(selector);
  c.list.push_back(notice);
  startTimerOnce();
  return notice;
}

void Notice::fireTimer() {
  NoticeClass& c = cls();
  if (c.list.empty()) return;
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  // Work on a copy: closing a window runs handlers that must not see the list half rebuilt.
  const std::vector<std::shared_ptr<Notice>> examined = c.list;
  std::vector<std::shared_ptr<Notice>> kept;
  for (const auto& n : examined) {
    if (n->closed_) continue;
    kept.push_back(n);
  }
  c.list = kept;
  for (const auto& n : kept) {
    if (!n->closed_ && n->auto_close_ <= now && n->window_) n->window_->close();
  }
}

std::vector<std::shared_ptr<Notice>> Notice::notices() {
  return cls().list;
}

Cascade Notice::cascadePoint() {
  return cls().cascade;
}

void Notice::windowWillClose() {
  // Once only: a window can be asked to close again while it waits in the list.
  if (closed_) return;
  if (target_ && !selector_.isEmpty())
    QMetaObject::invokeMethod(target_, selector_.constData(), Qt::QueuedConnection,
                              Q_ARG(QObject*, nullptr));
  closed_ = true;
}

void Notice::close() {
  gui::runOnMainAndWait([this] {
    const auto& list = cls().list;
    const bool listed =
        std::any_of(list.begin(), list.end(),
                    [this](const std::shared_ptr<Notice>& n) { return n.get() == this; });
    if (listed && !closed_ && window_) window_->close();
  });
}

void Notice::action_ok() {
  if (window_) window_->close();
}
