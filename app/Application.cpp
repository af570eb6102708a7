#include "Application.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QIconEngine>
#include <QMainWindow>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "AppDelegate.h"
#include "QtScreen.h"
#include "bundle.h"
#include "stop.h"

namespace {

// The platform the toolkit will load: a -platform argument, else QT_QPA_PLATFORM; empty when
// neither names one (the toolkit then picks the desktop's own).
std::string chosenPlatform(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return argv[i + 1];
  }
  const char* env = std::getenv("QT_QPA_PLATFORM");
  return env ? env : "";
}

bool isSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

// Why no window can be shown, when that is certain before the toolkit tries: a desktop platform
// with no display named at all. Empty otherwise (the toolkit then tries for itself).
std::string noDisplayReason(int argc, char** argv) {
  std::string platform = chosenPlatform(argc, argv);
  platform = platform.substr(0, platform.find(':')); // options such as "offscreen:size=..."
  const bool x11 = isSet("DISPLAY");
  const bool wayland = isSet("WAYLAND_DISPLAY");
  if (platform.empty() && !x11 && !wayland) return "no display (set DISPLAY or QT_QPA_PLATFORM)";
  if (platform == "xcb" && !x11) return "no X display (DISPLAY is not set)";
  if (platform == "wayland" && !wayland) return "no Wayland display (WAYLAND_DISPLAY is not set)";
  return {};
}

// While the application object is being made, the toolkit's messages are held back: a platform
// that cannot start ends in a fatal message (and an abort with a core dump), which becomes one
// line and a plain failing exit instead. Once the object exists, what was held goes out as usual.
struct HeldMessage {
  QtMsgType type;
  int line;
  // The context's texts are only borrowed from the caller; these are copies.
  std::string file, function, category;
  QString text;
};
struct StartMessages {
  QtMessageHandler previous = nullptr;
  std::string where; // the display or platform tried, for the failure's line
  std::vector<HeldMessage> held;
};
StartMessages* startMessages = nullptr;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const QString first = text.section(QLatin1Char('\n'), 0, 0).trimmed();
    std::fprintf(stderr, "%s: cannot start the window system on %s: %s\n", YbundleExecutable(),
                 startMessages->where.c_str(), first.toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  auto str = [](const char* t, const char* none) { return std::string(t ? t : none); };
  startMessages->held.push_back({type, context.line, str(context.file, ""),
                                 str(context.function, ""), str(context.category, "default"),
                                 text});
}

void replay(const StartMessages& m) {
  for (const HeldMessage& h : m.held) {
    const QMessageLogContext context(h.file.c_str(), h.line, h.function.c_str(),
                                     h.category.c_str());
    m.previous(h.type, context, h.text);
  }
}

// Runs work once, from the event loop, after the first paint of window; or after a second at
// the latest, should the window not be painted (an iconified start, a platform that paints
// nothing), so that the work is never lost.
class AfterFirstPaint : public QObject {
public:
  AfterFirstPaint(QWidget* window, std::function<void()> work)
      : window_(window), work_(std::move(work)) {
    qApp->installEventFilter(this);
    QTimer::singleShot(1000, this, [this] { run(); });
  }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(watched);
      // After the paint has been delivered, not from within it.
      if (w && w->window() == window_) QTimer::singleShot(0, this, [this] { run(); });
    }
    return false;
  }

private:
  void run() {
    if (!work_) return;
    qApp->removeEventFilter(this);
    auto work = std::move(work_);
    work_ = nullptr;
    work();
  }
  QWidget* window_;
  std::function<void()> work_;
};

// An icon that the style makes only when it is first drawn or measured. A menu bar makes the
// icon of its overflow button when it is built, and the style reads that icon from an image
// file, which loads every image plugin; the button shows only when the menus do not fit.
class DeferredIconEngine : public QIconEngine {
public:
  explicit DeferredIconEngine(std::function<QIcon()> make) : make_(std::move(make)) {}
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  // Asked when the button is laid out; the style has these icons, so not made for that.
  bool isNull() override { return make_ ? false : icon_.isNull(); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
  const QIcon& icon() {
    if (make_) {
      icon_ = make_();
      make_ = nullptr;
    }
    return icon_;
  }
  std::function<QIcon()> make_;
  QIcon icon_;
};

// The style in use (the desktop's, or the one -style or QT_STYLE_OVERRIDE named), with the
// overflow buttons' icons made when first needed.
class StartUpStyle : public QProxyStyle {
public:
  using QProxyStyle::QProxyStyle;
  QIcon standardIcon(StandardPixmap which, const QStyleOption* option,
                     const QWidget* widget) const override {
    if (option || (which != SP_ToolBarHorizontalExtensionButton &&
                   which != SP_ToolBarVerticalExtensionButton))
      return QProxyStyle::standardIcon(which, option, widget);
    // The style may be replaced before the icon is first needed; the one in use then makes it.
    QPointer<QStyle> base = baseStyle();
    return QIcon(new DeferredIconEngine([base, which] {
      return base ? base->standardIcon(which) : QApplication::style()->standardIcon(which);
    }));
  }
};

// The program's icon: the installed theme's where there is one, else the resources' copy (the
// build tree's). Reading the file decodes the image and loads the image plugins.
void setProgramIcon() {
  const std::string icon = YresourcePath("skyjogger", "png");
  const QIcon fallback = icon.empty() ? QIcon() : QIcon(QString::fromStdString(icon));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(SKYJOGGER_APP_ID), fallback));
}

// Nothing talks to the telescope before the configuration is confirmed, so the configuration
// window comes up too, in front, beside the jog window rather than on it.
void showConfigurationWindow(AppDelegate& delegate) {
  QWidget* config = delegate.window();
  if (!config || !delegate.controls().gpWindow) return;
  const QRect jog = delegate.controls().gpWindow->frameGeometry();
  config->move(jog.right() + 16, jog.top());
  config->show();
  config->raise();
  config->activateWindow();
}

} // namespace

int YapplicationMain(int argc, char** argv, const std::function<void(AppDelegate&)>& launched) {
  const std::string why = noDisplayReason(argc, argv);
  if (!why.empty()) {
    std::fprintf(stderr, "%s: %s\n", YbundleExecutable(), why.c_str());
    return 1;
  }

  StartMessages held;
  const std::string platform = chosenPlatform(argc, argv);
  if (!platform.empty())
    held.where = "platform '" + platform + "'";
  else if (isSet("DISPLAY"))
    held.where = std::string("display '") + std::getenv("DISPLAY") + "'";
  else
    held.where = std::string("Wayland display '") + std::getenv("WAYLAND_DISPLAY") + "'";
  startMessages = &held;
  held.previous = qInstallMessageHandler(holdStartMessage);
  QApplication app(argc, argv);
  qInstallMessageHandler(held.previous);
  startMessages = nullptr;
  replay(held);
  // The application object has set the C library's locale from the environment, where the
  // decimal mark may be a comma. Numbers on the wire, in files and in logs keep the dot.
  std::setlocale(LC_NUMERIC, "C");

  QApplication::setApplicationName(QString::fromUtf8(YbundleExecutable()));
  QApplication::setApplicationVersion(QString::fromUtf8(YbundleShortVersion()));
  QApplication::setDesktopFileName(QStringLiteral(SKYJOGGER_APP_ID));
  QApplication::setStyle(new StartUpStyle(QApplication::style()->name()));

  gui::installQtScreen();
  int status = 0;
  {
    AppDelegate delegate(nullptr, AppDelegate::Start::FirstFrameFirst);
    QApplication::setQuitOnLastWindowClosed(
        delegate.applicationShouldTerminateAfterLastWindowClosed(&app));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate, &app] { delegate.applicationWillTerminate(&app); });

    std::unique_ptr<AfterFirstPaint> afterFirstPaint;
    QTimer::singleShot(0, &delegate, [&delegate, &launched, &afterFirstPaint] {
      delegate.applicationDidFinishLaunching(nullptr);
      delegate.controls().gpWindow->show();
      // What the jog window's first frame does not need comes after it: the rest of the
      // controller's set-up, the configuration window (a window of its own, built and painted
      // on its own) and the icon (read from its file).
      afterFirstPaint =
          std::make_unique<AfterFirstPaint>(delegate.controls().gpWindow, [&delegate] {
            delegate.finishAfterFirstFrame();
            showConfigurationWindow(delegate);
            setProgramIcon();
          });
      if (launched) launched(delegate);
    });
    // SIGINT and SIGTERM (caught from the start, in main) end the program as closing its windows
    // does: the jog window keeps its frame, presses send nothing new and their waits end within
    // a second (support/stop.h).
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &delegate, [&delegate, &stopWatch] {
      if (!YstopRequested()) return;
      stopWatch.stop();
      if (QWidget* config = delegate.window()) config->close();
      if (delegate.controls().gpWindow) delegate.controls().gpWindow->close();
      QApplication::quit();
    });
    stopWatch.start(100);
    status = QApplication::exec();
  }
  gui::uninstallQtScreen();
  return status;
}
