#include "Application.h"

#include <QApplication>
#include <QIcon>
#include <QMainWindow>
#include <QTimer>

#include "AppDelegate.h"
#include "QtScreen.h"
#include "bundle.h"

int YapplicationMain(int argc, char** argv, const std::function<void(AppDelegate&)>& launched) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(YbundleExecutable()));
  QApplication::setApplicationVersion(QString::fromUtf8(YbundleShortVersion()));
  QApplication::setDesktopFileName(QStringLiteral(SKYJOGGER_APP_ID));
  // The installed theme's icon where there is one; the resources' copy in the build tree.
  const std::string icon = YresourcePath("skyjogger", "png");
  const QIcon fallback = icon.empty() ? QIcon() : QIcon(QString::fromStdString(icon));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(SKYJOGGER_APP_ID), fallback));

  YinstallQtScreen();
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
    status = QApplication::exec();
  }
  YuninstallQtScreen();
  return status;
}
