// The View menu's toggles (night vision, compass letters and marks, the acquisition view, always
// on top), the About
// window, and what makes the windows usable from the keyboard and by a screen reader.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <cstdio>
#include <filesystem>

#include "AcquisitionWindow.h"
#include "AppDelegate.h"
#include "AppState.h"
#include "Logger.h"
#include "NightVision.h"
#include "Settings.h"
#include "Trace.h"
#include "bundle.h"
#include "prefs.h"
#include "ui_AboutWindow.h"
#include "ui_JogWindow.h"

#ifndef SKYJOGGER_PLIST_VERSION
#define SKYJOGGER_PLIST_VERSION "unknown"
#endif

namespace {

QString folderOf(const std::string& file) {
  if (file.empty()) return QStringLiteral("(none)");
  return QString::fromStdString(std::filesystem::path(file).parent_path().string());
}

// Menu and code agree without the toggle running its handler a second time.
void setCheckedQuietly(QAction* action, bool on) {
  const bool blocked = action->blockSignals(true);
  action->setChecked(on);
  action->blockSignals(blocked);
}

// What every toggle does first: the line on standard error, the stored value and the menu.
void recordToggle(const char* handler, const Setting<bool>& setting, QAction* action, bool on) {
  gui::traceToggle(handler, on);
  setting.remember(on);
  setCheckedQuietly(action, on);
}

} // namespace

void AppDelegate::setUpViewAndAccess() {
  // The first Tab stop is a direction button, which is also where the keyboard starts; the
  // readouts are read-only and only take the focus from a click (to copy a value).
  button_up->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::restoreViewSettings() {
  // What is stored is applied directly; the toggles' handlers would store it again.
  const bool night = jog::settings::nightVision.get();
  const bool marks = jog::settings::compassMarks.get();
  const bool onTop = jog::settings::alwaysOnTop.get();
  const bool motion = jog::settings::compassMotion.get();
  setCheckedQuietly(action_compassMotion, motion);
  _compassMotion = motion;
  setCheckedQuietly(action_nightVision, night);
  setCheckedQuietly(action_compassMarks, marks);
  setCheckedQuietly(action_alwaysOnTop, onTop);
  // Shown with the jog window (eventFilter).
  setCheckedQuietly(action_acquisitionView, jog::settings::acquisitionView.get());
  _compassMarks = marks;
  YsetNightVision(night);
  gpWindow->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
}

void AppDelegate::setNightVision(bool on) {
  recordToggle(__func__, jog::settings::nightVision, action_nightVision, on);
  YsetNightVision(on);
  // The palette change redraws the compasses; a palette that did not change still must not
  // leave them in the other mode's colours.
  redrawCompasses();
}

void AppDelegate::setCompassMarks(bool on) {
  recordToggle(__func__, jog::settings::compassMarks, action_compassMarks, on);
  _compassMarks = on;
  redrawCompasses();
}

void AppDelegate::setCompassMotion(bool on) {
  recordToggle(__func__, jog::settings::compassMotion, action_compassMotion, on);
  _compassMotion = on;
  redrawCompasses();
}

void AppDelegate::setAlwaysOnTop(bool on) {
  recordToggle(__func__, jog::settings::alwaysOnTop, action_alwaysOnTop, on);
  // A new window flag hides the window; show it again where it was.
  const bool visible = gpWindow->isVisible();
  const QRect frame = gpWindow->geometry();
  gpWindow->setWindowFlag(Qt::WindowStaysOnTopHint, on);
  if (visible) {
    gpWindow->setGeometry(frame);
    gpWindow->show();
  }
}

AcquisitionWindow* AppDelegate::openAcquisitionWindow() {
  if (acquisition) return acquisition.get();
  acquisition = std::make_unique<AcquisitionWindow>(
      [this] {
        AcquisitionWindow::Context c;
        c.config = pressSettings().config;
        c.instruments = &instruments;
        if (readAt > 0) {
          c.pa = pa;
          c.parallactic = para;
        }
        return c;
      },
      [this](jog::PressRequest request, std::string* why) {
        return queueAcquisition(std::move(request), why);
      });
  acquisition->addActions({action_nightVision, action_acquisitionView, action_quit});
  acquisition->closed = [this] { setAcquisitionView(false); };
  return acquisition.get();
}

void AppDelegate::setAcquisitionView(bool on) {
  recordToggle(__func__, jog::settings::acquisitionView, action_acquisitionView, on);
  if (!on) {
    if (acquisition) acquisition->hide();
    return;
  }
  AcquisitionWindow* window = openAcquisitionWindow();
  window->show();
  window->raise();
  window->activateWindow();
}

void AppDelegate::redrawCompass(QLabel* view) {
  const Shown& shown = view == view_tele ? shownTele : shownSky;
  if (!view || !shown.drawn) return;
  drawCompass(view, QColor::fromRgba(shown.rgba), shown.north, shown.east);
}

void AppDelegate::redrawCompasses() {
  redrawCompass(view_compass);
  redrawCompass(view_tele);
}

QString AppDelegate::aboutText() const {
  const bool shared = sharedSetup.load();
  const QString settings = QString::fromStdString(YprefPath(shared));
  const std::string logfile = appLog ? appLog->logfile() : std::string();
  QStringList lines;
  lines << QStringLiteral("%1 %2 (build %3)")
               .arg(QString::fromUtf8(YbundleExecutable()),
                    QString::fromUtf8(YbundleShortVersion()), QString::fromUtf8(YbundleVersion()));
  const QString type = QString::fromUtf8(YbundleBuildType());
  lines
      << QStringLiteral("Build type: %1").arg(type.isEmpty() ? QStringLiteral("none given") : type);
  lines << QStringLiteral("Qt %1 (built with %2), libplist %3")
               .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR),
                    QStringLiteral(SKYJOGGER_PLIST_VERSION));
  lines << QStringLiteral("Licence: BSD-3-Clause");
  lines << QString();
  lines << (shared ? QStringLiteral("Set-up: shared") : QStringLiteral("Set-up: per user"));
  lines << QStringLiteral("Settings: %1").arg(settings);
  if (shared)
    lines << QStringLiteral("Window and view settings: %1")
                 .arg(QString::fromStdString(YprefPath(false)));
  lines << QStringLiteral("Application folder: %1").arg(QString::fromStdString(appFolder));
  lines << QStringLiteral("Logs: %1").arg(folderOf(logfile));
  if (!logfile.empty())
    lines << QStringLiteral("Current log: %1").arg(QString::fromStdString(logfile));
  return lines.join(QLatin1Char('\n'));
}

QWidget* AppDelegate::action_about(QObject* sender) {
  gui::traceAction(__func__, sender);
  if (!aboutWindow) {
    auto* dialog = new QDialog(nullptr);
    Ui::AboutWindow about;
    about.setupUi(dialog);
    // The layout's button box closes the window on its reject role.
    about.buttons->addButton(QStringLiteral("Close"), QDialogButtonBox::RejectRole)
        ->setObjectName(QStringLiteral("button_close"));
    aboutWindow.reset(dialog);
  }
  // The paths follow the set-up and the log file in use at the moment it is opened.
  const QString text = aboutText();
  if (auto* label = aboutWindow->findChild<QLabel*>(QStringLiteral("label_about"))) {
    label->setText(text);
    label->setAccessibleDescription(text);
  }
  aboutWindow->show();
  aboutWindow->raise();
  aboutWindow->activateWindow();
  return aboutWindow.get();
}
