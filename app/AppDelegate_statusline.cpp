// The status line of the jog window (the link, the move in progress and the last move's result,
// the readings' age), the stale marking of the readouts and the live refresh.
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>

#include "AppDelegate.h"
#include "AppState.h"
#include "Errors.h"
#include "LinkQueue.h"
#include "Logger.h"
#include "Trace.h"
#include "VelkIO.h"
#include "WrappedLabel.h"
#include "plist.h"
#include "prefs.h"
#include "ui_JogWindow.h"
#include "ui_StatusStrip.h"
#include "ytime.h"

namespace {

// Length in seconds of the countdown that moveText shows; it changes the text only and ends no
// hold.
constexpr double kHoldSeconds = 5.0;

// "21:04:05", in UT like the last move's time.
QString clockText(double seconds) {
  // The input is seconds since the Unix epoch; the fraction is kept down to milliseconds, then the
  // format cuts it off, so a time is not rounded up to the next second.
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC)
      .toString(QStringLiteral("HH:mm:ss"));
}

// "45 s", "12 min", "2 h 05 min".
QString ageText(double seconds) {
  // A negative age, as after the clock was set back, counts as 0. The value is cut, not rounded:
  // 119.9 gives "119 s", 120 gives "2 min", 7199 gives "119 min".
  const auto s = static_cast<long long>(std::floor(std::max(0.0, seconds)));
  if (s < 120) return QStringLiteral("%1 s").arg(s);
  if (s < 7200) return QStringLiteral("%1 min").arg(s / 60);
  // The minutes are padded to two digits: 7500 s is 2 h and 125 % 60 = 5 minutes, shown as "2 h 05
  // min".
  return QStringLiteral("%1 h %2 min").arg(s / 3600).arg((s / 60) % 60, 2, 10, QLatin1Char('0'));
}

// Stale readouts: dimmed like disabled text and slanted, so that the mark does not rest on the
// colour alone. The night style sheet dims them through the "stale" property.
void markStale(QLineEdit* edit, bool stale) {
  if (!edit) return;
  // Only a change of state gets here, since showStatusLine calls this at every timer tick. A style
  // sheet matches the property when the widget is polished, hence the unpolish and polish after
  // setting it.
  if (edit->property("stale").toBool() != stale) {
    edit->setProperty("stale", stale);
    QFont font = edit->font();
    font.setItalic(stale);
    edit->setFont(font);
    edit->style()->unpolish(edit);
    edit->style()->polish(edit);
  }
  // A default palette has an empty resolve mask. Setting it on a fresh readout removes the dimming
  // and lets the application's colours through again.
  QPalette palette;
  if (stale) {
    const QColor dim = QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    palette = edit->palette();
    // Already dimmed with the present colour. The mask tells a palette set here from an inherited
    // one that merely has the same text colour.
    if (palette.color(QPalette::Active, QPalette::Text) == dim && palette.resolveMask() != 0)
      return;
    // Both groups are set, or the dimming would vanish when the window gains or loses the focus.
    palette.setColor(QPalette::Active, QPalette::Text, dim);
    palette.setColor(QPalette::Inactive, QPalette::Text, dim);
  } else if (edit->palette().resolveMask() == 0) {
    return;
  }
  edit->setPalette(palette);
}

} // namespace

// Needs gpWindow and action_liveRefresh to exist. The labels and timers must be made before the
// closing showStatusLine, which fills the line for the first time.
void AppDelegate::setUpStatusLine() {
  QStatusBar* bar = gpWindow->statusBar();
  bar->setObjectName(QStringLiteral("statusbar"));
  bar->setSizeGripEnabled(false);
  auto* strip = new QWidget(bar);
  Ui::StatusStrip parts;
  parts.setupUi(strip);
  status_link = parts.status_link;
  status_move = parts.status_move;
  status_readings = parts.status_readings;
  bar->addWidget(strip, 1);

  // The ages and the hold countdown change with time alone, so the line is rebuilt twice a second
  // without waiting for an event.
  statusTimer = new QTimer(this);
  statusTimer->setInterval(500);
  connect(statusTimer, &QTimer::timeout, this, &AppDelegate::showStatusLine);
  statusTimer->start();

  refreshTimer = new QTimer(this);
  connect(refreshTimer, &QTimer::timeout, this, &AppDelegate::liveRefreshTick);

  const bool live = jog::settings::liveRefresh.get();
  {
    // Blocked so that setting the check mark does not emit the action's signals, as if the user
    // had toggled it.
    const bool blocked = action_liveRefresh->blockSignals(true);
    action_liveRefresh->setChecked(live);
    action_liveRefresh->blockSignals(blocked);
  }
  _liveRefresh = live;
  refreshTimer->setInterval(refreshSeconds() * 1000);
  if (live) refreshTimer->start();
  showStatusLine();
}

// Resizes the window by the height the compass lost or gained when the status labels changed
// theirs. Zero means that no label changed; a maximized or full-screen window keeps its size.
void AppDelegate::keepCompasses(int grown) {
  if (grown == 0 || !gpWindow || !gpWindow->isVisible() || !view_compass) return;
  if (gpWindow->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
  // The layouts take the labels' new heights now, not at their next requests: the window may
  // have been held at its least size meanwhile (and grown by it), so it is the compasses' height
  // that tells how much room they lost or gained.
  const int before = view_compass->height();
  for (int i = 0; i < 4; ++i)
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (gpWindow->layout()) gpWindow->layout()->activate();
  const int lost = before - view_compass->height();
  // If the compass went from 200 to 186 pixels, lost is 14 and the window grows by 14. A compass
  // that gained height gives a negative number and the window shrinks.
  if (lost != 0) gpWindow->resize(gpWindow->width(), gpWindow->height() + lost);
}

double AppDelegate::staleSeconds() const {
  return jog::settings::staleSeconds.get();
}

int AppDelegate::refreshSeconds() const {
  return jog::settings::refreshSeconds.get();
}

void AppDelegate::setLiveRefresh(bool on) {
  gui::traceToggle(__func__, on);
  jog::settings::liveRefresh.remember(on);
  {
    const bool blocked = action_liveRefresh->blockSignals(true);
    action_liveRefresh->setChecked(on);
    action_liveRefresh->blockSignals(blocked);
  }
  _liveRefresh = on;
  if (on) {
    refreshTimer->setInterval(refreshSeconds() * 1000);
    // The first tick comes after a full interval, not at once. The stored interval is read again
    // here, so a changed one applies when live refresh is turned on.
    refreshTimer->start();
  } else {
    refreshTimer->stop();
  }
  showStatusLine();
}

void AppDelegate::liveRefreshTick() {
  if (!_liveRefresh || !gpWindow || !gpWindow->isVisible()) return;
  // Never between a move's exchanges, and never piling up behind a server that does not
  // answer: a tick finds the link idle or lets the next one try.
  if (linkJobs > 0 || movesSending > 0) return;
  // The copy keeps the client alive if tcs is replaced meanwhile, and the lock is released before
  // anything is queued.
  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return;
  refreshLedger();
  queueUpdate(client);
}

bool AppDelegate::linkIdle() const {
  return linkJobs == 0;
}

void AppDelegate::noteLinkGood() {
  linkShown.lastGood = clock ? clock() : YcurrentTime();
  linkShown.failingSince = 0;
  linkShown.failure = {};
}

void AppDelegate::noteLinkFailure(const jog::LinkFailure& failure) {
  // Zero stands for "not failing", so only the first failure of a run sets the time; later ones
  // replace the failure but keep the start.
  if (linkShown.failingSince == 0) linkShown.failingSince = clock ? clock() : YcurrentTime();
  linkShown.failure = failure;
  if (linkShown.failure.cause == 0) linkShown.failure.cause = failure.code;
}

void AppDelegate::reportLinkFailure(const jog::LinkFailure& failure, const std::string& text,
                                    int seconds) {
  // A reference to the stored record, so the comparison has to come before noteLinkFailure
  // overwrites it.
  const jog::LinkFailure& shown = linkShown.failure;
  // The same fallback as in noteLinkFailure: a failure with code 5 and cause 0 is stored with
  // cause 5. Comparing the raw 0 with that would make every repeat look new.
  const int32_t cause = failure.cause != 0 ? failure.cause : failure.code;
  // While the server stays down, a live refresh fails every few seconds: the status line counts
  // and times those, and one notice tells of them all.
  const bool repeat = linkShown.failingSince != 0 && shown.code == failure.code &&
                      shown.cause == cause && shown.sysError == failure.sysError;
  if (appLog)
    appLog->message(text.c_str(), {.level = repeat ? -1 : 1, .time = seconds, .file = true});
  noteLinkFailure(failure);
}

QString AppDelegate::noServerText(const QString& what) const {
  if (port > 0 && host[0] != '\0')
    return QStringLiteral("%1: %2:%3 is stored but not in use \u2014 press OK in the "
                          "configuration window (Preferences\u2026)")
        .arg(what, QString::fromUtf8(host))
        .arg(port);
  return QStringLiteral("%1: no server configured \u2014 enter one in Preferences\u2026 and "
                        "press OK")
      .arg(what);
}

// The cases go from least to most connected: no client, failing, not reached yet, last reply. A
// failure hides the time of the last reply until noteLinkGood clears it.
QString AppDelegate::linkText() const {
  bool configured;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    configured = tcs != nullptr;
  }
  if (!configured) {
    // Start-up makes no client, but the stored server is worth naming: it is one OK away.
    if (port > 0 && host[0] != '\0')
      return QStringLiteral("%1:%2 stored \u2014 press OK in the configuration window to connect")
          .arg(QString::fromUtf8(host))
          .arg(port);
    return QStringLiteral("no server configured");
  }
  if (linkShown.failingSince != 0) {
    return QStringLiteral("failing since %1: %2")
        .arg(clockText(linkShown.failingSince),
             QString::fromStdString(jog::linkFailureText(linkShown.failure, host, port)));
  }
  const QString server = QStringLiteral("%1:%2").arg(QString::fromUtf8(host)).arg(port);
  if (linkShown.lastGood == 0) return QStringLiteral("%1 \u00b7 not reached yet").arg(server);
  return QStringLiteral("%1 \u00b7 last reply %2 UT").arg(server, clockText(linkShown.lastGood));
}

QString AppDelegate::moveText() const {
  QStringList parts;
  const bool busy = movesSending > 0 || holdsRunning > 0;
  if (busy && !moveShown.what.isEmpty()) {
    QString now = moveShown.what;
    // The countdown shows only while nothing is being sent; otherwise the state of the move under
    // way takes its place. The steady clock keeps it independent of changes to the system time.
    if (holdsRunning > 0 && movesSending == 0) {
      const double held =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - moveShown.holdStart)
              .count();
      // Rounded up: after 1.2 s held, 3.8 s are left and "4 s" is shown. Past the end it stays at
      // 0.
      const int left = static_cast<int>(std::ceil(std::max(0.0, kHoldSeconds - held)));
      now += QStringLiteral(" \u00b7 %1 \u00b7 holding %2 s").arg(moveShown.result).arg(left);
    } else if (!moveShown.state.isEmpty()) {
      now += QStringLiteral(" \u00b7 ") + moveShown.state;
    }
    parts << now;
    if (!moveShown.refusal.isEmpty()) parts << moveShown.refusal;
  } else if (!moveShown.result.isEmpty()) {
    parts << QStringLiteral("Last: %1: %2").arg(moveShown.what, moveShown.result);
  } else {
    parts << QStringLiteral("No move yet");
  }
  if (movesWaiting > 0)
    parts << (movesWaiting == 1 ? QStringLiteral("1 press waiting")
                                : QStringLiteral("%1 presses waiting").arg(movesWaiting));
  return parts.join(QStringLiteral(" \u00b7 "));
}

// An age exactly at the limit is still fresh. Without a reading (readAt 0) nothing is stale, so
// empty readouts are not dimmed.
bool AppDelegate::readingsStale() const {
  if (readAt == 0) return false;
  const double now = clock ? clock() : YcurrentTime();
  return now - readAt > staleSeconds();
}

QString AppDelegate::readingsText() const {
  QString text;
  if (readAt == 0) {
    text = QStringLiteral("no readings yet");
  } else {
    const double now = clock ? clock() : YcurrentTime();
    if (readingsStale())
      text = QStringLiteral("stale: read %1 ago").arg(ageText(now - readAt));
    else
      text = QStringLiteral("read %1 UT").arg(clockText(readAt));
  }
  // An Update without a server said so; the next update that goes out replaces it.
  if (!readNote.isEmpty() && updatesQueued == 0)
    text = readNote + QStringLiteral(" \u00b7 ") + text;
  // A read under way takes precedence over the "live" mark, so the two do not appear together.
  if (updatesQueued > 0)
    text += QStringLiteral(" \u00b7 reading\u2026");
  else if (_liveRefresh)
    text += QStringLiteral(" \u00b7 live");
  return text;
}

void AppDelegate::showStatusLine() {
  // Callers may come before setUpStatusLine has made the labels.
  if (!status_link) return;
  const QString link = linkText();
  const QString move = moveText();
  const QString readings = readingsText();
  status_link->setText(link);
  status_move->setText(move);
  status_readings->setText(readings);
  // The texts must be in the labels first, since the fitting works on them; the change in height
  // it returns goes on to keepCompasses.
  keepCompasses(WrappedLabel::fitStacked({status_link, status_move, status_readings}));
  status_link->setToolTip(linkShown.failingSince != 0
                              ? QStringLiteral("%1:%2 \u2014 %3; times in UT")
                                    .arg(QString::fromUtf8(host))
                                    .arg(port)
                                    .arg(link)
                              : link);
  status_move->setToolTip(move);

  const bool stale = readingsStale();
  // Stays empty until the first reading; the tooltips below then show their plain text without an
  // age.
  QString age;
  if (readAt != 0) {
    const double now = clock ? clock() : YcurrentTime();
    age =
        QStringLiteral("Read %1 UT, %2 ago%3")
            .arg(clockText(readAt), ageText(now - readAt),
                 stale
                     ? QStringLiteral(" \u2014 stale (older than %1)").arg(ageText(staleSeconds()))
                     : QString());
  }
  status_readings->setToolTip(age.isEmpty() ? readings : readings + QLatin1Char('\n') + age);
  const struct {
    QLineEdit* edit;
    const char* what;
  } readouts[] = {{edit_elev, "Elevation, degrees"},
                  {edit_para, "Parallactic angle, degrees"},
                  {edit_pa, "Position angle of the instrument, degrees"}};
  for (const auto& r : readouts) {
    if (!r.edit) continue;
    markStale(r.edit, stale);
    const QString tip = age.isEmpty()
                            ? QString::fromLatin1(r.what)
                            : QStringLiteral("%1\n%2").arg(QString::fromLatin1(r.what), age);
    // Set only when the text differs, as this runs at every tick. Beyond two minutes the age
    // changes just once a minute.
    if (r.edit->toolTip() != tip) r.edit->setToolTip(tip);
  }
}
