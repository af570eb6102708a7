#include "Application.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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
  // The installed theme's icon where there is one; the resources' copy in the build tree.
  const std::string icon = YresourcePath("skyjogger", "png");
  const QIcon fallback = icon.empty() ? QIcon() : QIcon(QString::fromStdString(icon));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(SKYJOGGER_APP_ID), fallback));

  gui::installQtScreen();
  int status = 0;
  {
    AppDelegate delegate;
    QApplication::setQuitOnLastWindowClosed(
        delegate.applicationShouldTerminateAfterLastWindowClosed(&app));
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate, &app] { delegate.applicationWillTerminate(&app); });

    QTimer::singleShot(0, &delegate, [&delegate, &launched] {
      delegate.applicationDidFinishLaunching(nullptr);
      delegate.gpWindow->show();
      // Nothing talks to the telescope before the configuration is confirmed, so the
      // configuration window comes up too, in front, beside the jog window rather than on it.
      const QRect jog = delegate.gpWindow->frameGeometry();
      delegate.window()->move(jog.right() + 16, jog.top());
      delegate.window()->show();
      delegate.window()->raise();
      delegate.window()->activateWindow();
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
      if (delegate.gpWindow) delegate.gpWindow->close();
      QApplication::quit();
    });
    stopWatch.start(100);
    status = QApplication::exec();
  }
  gui::uninstallQtScreen();
  return status;
}
