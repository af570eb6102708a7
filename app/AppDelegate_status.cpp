// The status update: elevation and parallactic angle from the server, the position angle, the
// three readouts and the two compasses.
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "AppDelegate.h"
#include "AppState.h"
#include "Compass.h"
#include "Geometry.h"
#include "LinkQueue.h"
#include "Logger.h"
#include "MainThread.h"
#include "NightVision.h"
#include "Trace.h"
#include "VelkIO.h"
#include "ytime.h"

namespace {

// A whole-degree readout. Formatted from the rounded double rather than through an int, so a
// wild value from the server shows as a long number instead of overflowing a conversion.
QString readout(double value) {
  return QString::number(Yround(value, 0), 'f', 0);
}

// A trace number with one decimal and a dot, whatever the process locale.
std::string oneDecimal(double value) {
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

} // namespace

void AppDelegate::action_update(QObject* sender) {
  gui::traceAction(__func__, sender);

  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  // The command line moves through the same ledger: its moves show here at every update.
  refreshLedger();

  // No client (no "OK" yet, or a port of 0 or less): there is nobody to ask and nothing was
  // received, so the readouts stay as they are. No notice: a port of 0 is the observer's own
  // choice of working without a server; the status line says why nothing was read.
  if (!client) {
    readNote = noServerText(QStringLiteral("not read"));
    showStatusLine();
    return;
  }
  queueUpdate(client);
}

void AppDelegate::queueUpdate(const std::shared_ptr<VelkIO>& client) {
  // The angles are turned with the configuration of the moment the update was asked for.
  jog::PressSettings settings = pressSettings();
  ++linkJobs;
  ++updatesQueued;
  linkQueue->post(
      [this, client, settings, memory = linkMemory, ledgerFile = ledger, log = appLog]() mutable {
        settings.ledger = ledgerFile.get();
        settings.log = log.get();
        updateOnLink(this, *client, settings, *memory);
      });
  showStatusLine();
}

// The link thread's part of an update: the status read (and what the ledger makes of it), handed
// back to the main thread as a post.
void AppDelegate::updateOnLink(AppDelegate* d, VelkIO& client, const jog::PressSettings& settings,
                               gui::LinkMemory& memory) {
  const jog::Observation o = jog::observe(client, settings);
  StatusRead r;
  r.code = o.code;
  r.elevation = o.status.elevation;
  r.parallactic = o.status.parallactic;
  r.pa = o.status.pa;
  if (r.code == 0) memory.pa = r.pa;
  const jog::LinkFailure failure = jog::linkFailure(r.code, client);
  gui::postToMain([d, r, failure, o] { d->updateShown(r, failure, o); }, d);
}

void AppDelegate::updateShown(const StatusRead& r, const jog::LinkFailure& failure,
                              const jog::Observation& o) {
  --updatesQueued;
  --linkJobs;
  showUpdate(r, failure);
  if (!o.newOrigin.empty() || o.accepted) {
    // The update found it, not the move before it.
    moveShown.what = QStringLiteral("Update");
    moveShown.result =
        o.newOrigin.empty()
            ? QStringLiteral("the uncertain move is taken as made")
            : QStringLiteral("new origin: %1").arg(QString::fromStdString(o.newOrigin));
    refreshLedger();
    showStatusLine();
  }
}

void AppDelegate::showUpdate(const StatusRead& r, const jog::LinkFailure& failure) {
  if (r.code != 0) {
    // A failed update: one message at level 1, with a notice that closes after 30 seconds.
    char text[128];
    std::snprintf(text, sizeof text, "failed to open connection to ZENTA (err=%d)", r.code);
    reportLinkFailure(failure, text, 30);
    showStatusLine();
    return;
  }
  readNote.clear();
  pa = r.pa;
  elev = r.elevation;
  para = r.parallactic;

  if (edit_elev) edit_elev->setText(readout(elev));
  if (edit_para) edit_para->setText(readout(para));
  if (edit_pa) edit_pa->setText(readout(pa));

  updateCompass();
  readAt = clock ? clock() : YcurrentTime();
  noteLinkGood();
  showStatusLine();
}

void AppDelegate::updateCompass() {
  gui::traceDetail(__func__, oneDecimal(pa) + " " + oneDecimal(para));
  const compass::Pointers p = compass::pointers(pa, para, config.parity);
  drawCompass(view_compass, QColor(Qt::green), p.skyNorth, p.skyEast);
  drawCompass(view_tele, QColor(Qt::red), p.teleNorth, p.teleEast);
}

void AppDelegate::drawCompass(QLabel* view, const QColor& color, double north, double east) {
  // The image fills the area the label shows it in (its whole size when it has no frame).
  const QSize size = view ? view->contentsRect().size() : QSize(0, 0);
  const bool telescope = view && view == view_tele;
  const compass::Style style = YcompassStyle(view, color, telescope, _compassMarks);
  QImage image = compass::draw(size.width(), size.height(), style, north, east);
  compass::drawMotion(image, motionOf(telescope));
  if (!view) return;
  Shown& shown = telescope ? shownTele : shownSky;
  shown = {true, north, east, color.rgba()};
  // Handed over rather than copied: the pixmap takes the image's pixels as they are.
  view->setPixmap(QPixmap::fromImage(std::move(image)));
  view->setAccessibleDescription(
      QStringLiteral("%1: %2").arg(view->accessibleName(), compass::anglesInWords(north, east)));
}
