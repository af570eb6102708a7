// The controller's layout, wiring and lifecycle handlers.
#include "AppDelegate.h"
#include "Trace.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QWindow>

#include <cstdio>

#include "AcquisitionWindow.h"
#include "HelpWindow.h"
#include "LinkQueue.h"
#include "LogWindow.h"
#include "Notice.h"
#include "ToolTips.h"
#include "WindowFrame.h"
#include "ui_ConfigWindow.h"
#include "ui_JogWindow.h"

#include "folders.h"
#include "ytime.h"

namespace {

// A control's own work, after the trace line that names the handler the control has always been
// traced as.
auto traced(AppDelegate* d, const char* handler, QObject* sender, void (AppDelegate::*work)()) {
  return [d, handler, sender, work] {
    gui::traceAction(handler, sender);
    (d->*work)();
  };
}

} // namespace

AppDelegate::AppDelegate(QObject* parent, Start start)
    : QObject(parent), clock([] { return YcurrentTime(); }),
      loginNameSource([] { return YloginName(); }), jogUi(std::make_unique<Ui::JogWindow>()),
      configUi(std::make_unique<Ui::ConfigWindow>()), jogWindow(std::make_unique<QMainWindow>()) {
  jogUi->setupUi(jogWindow.get());

  gpWindow = jogWindow.get();
  edit_elev = jogUi->edit_elev;
  edit_para = jogUi->edit_para;
  edit_pa = jogUi->edit_pa;
  view_compass = jogUi->view_compass;
  view_tele = jogUi->view_tele;

  button_up = jogUi->button_up;
  button_down = jogUi->button_down;
  button_left = jogUi->button_left;
  button_right = jogUi->button_right;
  button_update = jogUi->button_update;
  action_preferences = jogUi->action_preferences;
  action_quit = jogUi->action_quit;
  action_showLogfile = jogUi->action_showLogfile;
  action_openAppSupport = jogUi->action_openAppSupport;
  action_helpPage = jogUi->action_helpPage;
  action_showTranscript = jogUi->action_showTranscript;
  action_nightVision = jogUi->action_nightVision;
  action_compassMarks = jogUi->action_compassMarks;
  action_alwaysOnTop = jogUi->action_alwaysOnTop;
  action_aboutWindow = jogUi->action_about;
  action_compassMotion = jogUi->action_compassMotion;
  action_acquisitionView = jogUi->action_acquisitionView;
  action_liveRefresh = jogUi->action_liveRefresh;
  popup_step = jogUi->popup_step;
  label_stepUnit = jogUi->label_stepUnit;
  label_total = jogUi->label_total;
  label_lastMove = jogUi->label_lastMove;
  button_undo = jogUi->button_undo;
  button_return = jogUi->button_return;
  button_zero = jogUi->button_zero;

  // Notices open off the two windows the observer works in.
  jogWindow->setProperty(Notice::kAvoidProperty, true);
  jogWindow->installEventFilter(this);
  view_compass->installEventFilter(this);
  view_tele->installEventFilter(this);
  startMoves();
  connectControls();
  setUpMoveControls();
  setUpStatusLine();
  setUpViewAndAccess();
  restoreViewSettings();
  // Last: the controls made above carry tooltips too.
  gui::wrapToolTips(jogWindow.get());
  if (start == Start::AllAtOnce) finishAfterFirstFrame();
}

void AppDelegate::finishAfterFirstFrame() {
  // A label the mouse can select from keeps its text in a document of its own, made with its
  // first text; nothing is selected before the window has shown.
  for (QLabel* l : {label_total, label_lastMove})
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  completeTypedSteps();
  // The link's thread, ready before the first press or update rather than made by it.
  linkQueue->start();
  buildConfigurationWindow();
}

void AppDelegate::buildConfigurationWindow() {
  if (configWindow) return;
  configWindow = std::make_unique<QWidget>();
  configUi->setupUi(configWindow.get());
  edit_tcs_host = configUi->edit_tcs_host;
  edit_tcs_port = configUi->edit_tcs_port;
  edit_offset = configUi->edit_offset;
  popup_inst = configUi->popup_inst;
  popup_elsign = configUi->popup_elsign;
  popup_parity = configUi->popup_parity;
  check_confirmMoves = configUi->check_confirmMoves;
  check_followTarget = configUi->check_followTarget;
  check_probePatrol = configUi->check_probePatrol;
  button_ok = configUi->button_ok;
  button_cancel = configUi->button_cancel;
  // The setting below the fields comes next with Tab, before the window's buttons.
  QWidget::setTabOrder(popup_parity, check_confirmMoves);
  QWidget::setTabOrder(check_confirmMoves, check_followTarget);
  QWidget::setTabOrder(check_followTarget, check_probePatrol);
  QWidget::setTabOrder(check_probePatrol, button_ok);

  setWindow(configWindow.get());
  // The configuration window is reached from the jog window's menu; its own shortcuts must work
  // while it has the focus as well.
  configWindow->addActions({action_preferences, action_quit, action_nightVision});
  configWindow->setProperty(Notice::kAvoidProperty, true);
  configWindow->installEventFilter(this);
  connectConfigurationControls();
  gui::wrapToolTips(configWindow.get());
  if (launched) fillConfigurationWindow();
}

AppDelegate::~AppDelegate() {
  // Its frame reader first; it hands nothing to the link any more.
  acquisition.reset();
  endMoves();
  // The windows go before the layouts that describe them.
  if (jogWindow) jogWindow->removeEventFilter(this);
  if (configWindow) configWindow->removeEventFilter(this);
  if (view_compass) view_compass->removeEventFilter(this);
  if (view_tele) view_tele->removeEventFilter(this);
  // Focus leaving the buttons as the window goes must not redraw a compass that is going too.
  for (QPushButton* b :
       {button_up, button_down, button_left, button_right, button_undo, button_return})
    if (b) b->removeEventFilter(this);
  if (popup_step) {
    popup_step->removeEventFilter(this);
    popup_step->lineEdit()->removeEventFilter(this);
  }
  aboutWindow.reset();
  logWindow.reset();
  transcriptWindow.reset();
  helpWindow.reset();
  folderMessage.reset();
  configWindow.reset();
  jogWindow.reset();
}

void AppDelegate::connectControls() {
  // The jog buttons' keys are given here, after setupUi, not in the layout: setting a button's
  // text replaces its shortcut with the text's mnemonic (none for these titles), and the
  // generated code sets each property in the layout's order, so a shortcut there could be wiped
  // by the text that follows it (and would be again on every retranslation).
  const struct {
    QPushButton* button;
    QKeySequence keys;
  } keys[] = {
      {button_up, QKeySequence(Qt::CTRL | Qt::Key_Up)},
      {button_down, QKeySequence(Qt::CTRL | Qt::Key_Down)},
      {button_left, QKeySequence(Qt::CTRL | Qt::Key_Left)},
      {button_right, QKeySequence(Qt::CTRL | Qt::Key_Right)},
      {button_update, QKeySequence(Qt::CTRL | Qt::Key_U)},
  };
  for (const auto& k : keys)
    k.button->setShortcut(k.keys);

  // Each control runs its own work (traced). The direction buttons share one action, which
  // takes the direction from the button's title.
  for (QPushButton* b : {button_up, button_down, button_left, button_right})
    connect(b, &QPushButton::clicked, this, [this, b] { pressed(b); });
  connect(button_update, &QPushButton::clicked, this, [this] { action_update(button_update); });

  const struct {
    QAction* toggle;
    void (AppDelegate::*set)(bool);
  } toggles[] = {{action_nightVision, &AppDelegate::setNightVision},
                 {action_compassMarks, &AppDelegate::setCompassMarks},
                 {action_compassMotion, &AppDelegate::setCompassMotion},
                 {action_alwaysOnTop, &AppDelegate::setAlwaysOnTop},
                 {action_acquisitionView, &AppDelegate::setAcquisitionView},
                 {action_liveRefresh, &AppDelegate::setLiveRefresh}};
  for (const auto& t : toggles)
    connect(t.toggle, &QAction::toggled, this, [this, set = t.set](bool on) { (this->*set)(on); });
  connect(action_aboutWindow, &QAction::triggered, this,
          [this] { action_about(action_aboutWindow); });

  const struct {
    QAction* item;
    const char* handler;
    void (AppDelegate::*work)();
  } items[] = {{action_preferences, "action_config", &AppDelegate::openConfiguration},
               {action_showLogfile, "action_file", &AppDelegate::showLogFile},
               {action_showTranscript, "action_file", &AppDelegate::showTranscript},
               {action_openAppSupport, "action_file", &AppDelegate::openAppFolder},
               {action_helpPage, "action_help", &AppDelegate::showHelp}};
  for (const auto& i : items)
    connect(i.item, &QAction::triggered, this, traced(this, i.handler, i.item, i.work));
  connect(action_quit, &QAction::triggered, this, [this] {
    if (applicationShouldTerminate(qApp)) QCoreApplication::quit();
  });
}

void AppDelegate::connectConfigurationControls() {
  // activated, not currentIndexChanged: selecting an item from code (setupConfig) must not
  // count as the user's choice.
  connect(popup_inst, &QComboBox::activated, this,
          traced(this, "action_config", popup_inst, &AppDelegate::chooseInstrument));
  connect(button_ok, &QPushButton::clicked, this,
          traced(this, "action_config", button_ok, &AppDelegate::confirmConfiguration));
  // Return in a field confirms like the OK button, as in any dialog.
  for (QLineEdit* e : {edit_tcs_host, edit_tcs_port, edit_offset})
    connect(e, &QLineEdit::returnPressed, button_ok, &QPushButton::click);
  connect(button_cancel, &QPushButton::clicked, this, [this] { action_cancel(button_cancel); });
  // Escape closes the window as Cancel does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), configWindow.get());
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, button_cancel, &QPushButton::click);
}

QString AppDelegate::senderTitle(const QObject* sender) {
  if (!sender) return {};
  if (auto* b = qobject_cast<const QAbstractButton*>(sender)) return b->text();
  if (auto* a = qobject_cast<const QAction*>(sender)) return a->text();
  if (auto* c = qobject_cast<const QComboBox*>(sender)) return c->currentText();
  if (auto* w = qobject_cast<const QWidget*>(sender); w && w->isWindow()) return w->windowTitle();
  return {};
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  noteClickModifiers(watched, event);
  notePendingControl(watched, event);
  if (passJogKeys(watched, event)) return true;
  if (event->type() == QEvent::Close &&
      (watched == jogWindow.get() || watched == configWindow.get()))
    windowWillClose(watched);
  // The compasses fill their views at the screen's pixel ratio in the palette's colours: a new
  // size, palette (night vision, a desktop theme change) or screen draws them again.
  if (watched == view_compass || watched == view_tele) {
    if (event->type() == QEvent::Resize || event->type() == QEvent::PaletteChange)
      redrawCompass(static_cast<QLabel*>(watched));
  }
  if (watched == jogWindow.get() && event->type() == QEvent::Show && action_acquisitionView &&
      action_acquisitionView->isChecked())
    openAcquisitionWindow()->show();
  if (watched == jogWindow.get() && event->type() == QEvent::Show && jogWindow->windowHandle())
    connect(jogWindow->windowHandle(), &QWindow::screenChanged, this, &AppDelegate::redrawCompasses,
            Qt::UniqueConnection);
  return QObject::eventFilter(watched, event);
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(QObject* application) {
  gui::traceLifecycle(__func__, application);
  return true;
}

bool AppDelegate::applicationShouldTerminate(QObject* application) {
  gui::traceLifecycle(__func__, application);
  return true;
}

void AppDelegate::applicationWillTerminate(QObject* notification) {
  gui::traceLifecycle(__func__, notification);
}

void AppDelegate::windowWillClose(QObject* window) {
  gui::traceLifecycle(__func__, window);
  if (window && window == _window) {
    prefOpen = false;
  } else if (window && window == gpWindow) {
    YsaveWindowFrame(gpWindow, jog::settings::windowFrame);
  }
}
