// The telescope configuration: loading the chosen configuration into the controller and the
// configuration window, and the actions of the configuration controls.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "AppDelegate.h"
#include "AppState.h"
#include "Configuration.h"
#include "Controls.h"
#include "Logger.h"
#include "Trace.h"
#include "VelkIO.h"
#include "prefs.h"
#include "text.h"

namespace {

// Item 1 stands for +1, item 0 for -1; a value that is not below 0 (or not a number) is +1.
int signItem(double value) {
  return value < 0 ? 0 : 1;
}
double signOf(const QComboBox* popup) {
  return popup && popup->currentIndex() != 0 ? 1.0 : -1.0;
}

} // namespace

void AppDelegate::setupConfig() {
  // An index that names no element of the list (entries removed from instruments.xml since it
  // was stored) falls back to the manual configuration. The stored index is left as it is, so
  // the choice comes back if the list does.
  applyConfiguration(jog::loadConfiguration(instruments));
  checks.confirmMoves = jog::settings::confirmMoves.get();
  checks.followTarget = jog::settings::followTarget.get();
  if (check_confirmMoves) check_confirmMoves->setChecked(checks.confirmMoves);
  if (check_followTarget) check_followTarget->setChecked(checks.followTarget);
  checks.probePatrol = jog::settings::probePatrol.get();
  if (check_probePatrol) check_probePatrol->setChecked(checks.probePatrol);
  showConfiguration(config);
}

void AppDelegate::fillConfigurationWindow() {
  // "Manual" is the layout's own first item; an element without a "name" still gets an item, so
  // that item i keeps matching element i - 1.
  const std::vector<std::string> titles = jog::configurationTitles(instruments);
  for (size_t i = 1; i < titles.size(); ++i)
    popup_inst->addItem(QString::fromStdString(titles[i]));
  check_confirmMoves->setChecked(checks.confirmMoves);
  check_followTarget->setChecked(checks.followTarget);
  check_probePatrol->setChecked(checks.probePatrol);
  showConfiguration(config);
}

void AppDelegate::applyConfiguration(const jog::Configuration& c) {
  config = c;
  YstringToBuffer(config.host, host, sizeof host);
  port = config.port;
  loadStep();
}

void AppDelegate::showConfiguration(const jog::Configuration& c) {
  if (popup_inst) popup_inst->setCurrentIndex(c.index);
  if (edit_tcs_host) edit_tcs_host->setText(QString::fromStdString(c.host));
  if (edit_tcs_port) edit_tcs_port->setText(QString::asprintf("%d", c.port));
  if (edit_offset) edit_offset->setText(QString::asprintf("%.1f", c.offset));
  if (popup_elsign) popup_elsign->setCurrentIndex(signItem(c.elsign));
  if (popup_parity) popup_parity->setCurrentIndex(signItem(c.parity));

  const bool manual = c.index == 0;
  for (QWidget* control : std::initializer_list<QWidget*>{edit_tcs_host, edit_tcs_port, edit_offset,
                                                          popup_elsign, popup_parity})
    YcontrolSetEnabled(control, manual);
}

void AppDelegate::action_config(QObject* sender) {
  gui::traceAction(__func__, sender);
  if (sender && sender == popup_inst) {
    chooseInstrument();
    return;
  }
  const QString title = senderTitle(sender);
  if (title.startsWith(QStringLiteral("Pref")))
    openConfiguration();
  else if (title == QStringLiteral("OK"))
    confirmConfiguration();
}

void AppDelegate::chooseInstrument() {
  // A choice is only shown until "OK": stored, or used for a move, it would steer the telescope
  // by a configuration the observer may still cancel.
  showConfiguration(jog::configurationAt(instruments, popup_inst->currentIndex()));
}

void AppDelegate::openConfiguration() {
  buildConfigurationWindow();
  if (QWidget* w = window()) {
    w->show();
    w->raise();
    w->activateWindow();
  }
  prefOpen = true;
}

void AppDelegate::confirmConfiguration() {
  // What is confirmed is what the window shows.
  buildConfigurationWindow();
  const int chosen = popup_inst ? popup_inst->currentIndex() : 0;
  const bool changed = chosen != config.index;
  if (chosen == 0 && !confirmManual()) return;
  // The choice is stored now, when it changed (an index kept for a shorter list stays).
  if (changed) jog::settings::configuration.remember(chosen);
  if (chosen != 0) applyConfiguration(jog::loadConfiguration(instruments));

  // One choice for every configuration, manual or from the list.
  if (check_confirmMoves) {
    checks.confirmMoves = check_confirmMoves->isChecked();
    jog::settings::confirmMoves.remember(checks.confirmMoves);
  }
  if (check_followTarget) {
    checks.followTarget = check_followTarget->isChecked();
    jog::settings::followTarget.remember(checks.followTarget);
  }
  if (check_probePatrol) {
    checks.probePatrol = check_probePatrol->isChecked();
    jog::settings::probePatrol.remember(checks.probePatrol);
  }

  // The ledger's origin belongs to one configuration: confirming another starts a new one.
  refreshLedger();
  if (ledger && ledgerCode == 0 && ledgerState.configuration != config.index) {
    const bool hadMoves =
        ledgerState.totalAz != 0 || ledgerState.totalEl != 0 || !ledgerState.history.empty();
    zeroLedger("another configuration: " + config.name);
    if (hadMoves) {
      moveShown.what = QStringLiteral("OK");
      moveShown.result = QStringLiteral("new origin: another configuration (%1)")
                             .arg(QString::fromStdString(config.name));
    }
  }

  char line[256];
  std::snprintf(line, sizeof line, "ZENTA= %s:%d", host, port);
  if (appLog) appLog->append(line);

  if (gpWindow) {
    gpWindow->setWindowTitle(QStringLiteral("%1/%2").arg(
        QStringLiteral("Skyjogger"), popup_inst ? popup_inst->currentText() : QString()));
    gpWindow->show();
    gpWindow->raise();
    gpWindow->activateWindow();
  }

  prefOpen = false;
  useClient(port > 0 ? std::make_shared<VelkIO>(host, port, true) : nullptr);
  // The status line speaks of the new server from here on.
  linkShown = {};
  showStatusLine();

  if (QWidget* w = window()) w->hide();

  action_update(nullptr);
}

bool AppDelegate::confirmManual() {
  // The manual configuration's limits, and the typed values over them.
  jog::Configuration typed = jog::loadManualConfiguration();
  char typedHost[sizeof host];
  YcontrolGetString(edit_tcs_host, typedHost, sizeof typedHost);
  typed.host = typedHost;
  typed.port = jog::leadingInt(edit_tcs_port ? edit_tcs_port->text().toStdString() : std::string());
  typed.offset =
      jog::leadingDouble(edit_offset ? edit_offset->text().toStdString() : std::string());
  typed.elsign = signOf(popup_elsign);
  typed.parity = signOf(popup_parity);

  const jog::Stored stored = jog::storeManualConfiguration(typed, jog::kConfirmedValues);
  if (!stored.refused.empty()) {
    // Nothing is stored or put in force: the window stays open for the value to be mended.
    const std::string told = "the configuration was not confirmed: " + stored.refused;
    if (appLog) appLog->message(told.c_str(), {.level = 1, .time = 0, .file = true});
    return false;
  }
  // A value that could not be written still holds for this run, as the fields show it.
  if (!stored.unwritten.empty()) {
    const std::string told = "the configuration holds until the program ends: " + stored.unwritten;
    if (appLog) appLog->message(told.c_str(), {.level = 1, .time = 0, .file = true});
  }
  config = typed;
  std::memcpy(host, typedHost, sizeof host);
  port = typed.port;
  loadStep();
  return true;
}

void AppDelegate::action_cancel(QObject* sender) {
  gui::traceAction(__func__, sender);
  // Nothing is stored: the window shows the stored configuration again, and closing it ends the
  // editing as the close button does.
  setupConfig();
  if (QWidget* w = window()) w->close();
}
