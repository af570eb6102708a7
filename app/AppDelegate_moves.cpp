// Offset moves: one press of a direction button opens the connection, refreshes the status, plans
// the step from the position angle it read, checks it against the limits and the ledger, and
// hands the probe drag, the offset, the ledger entry, the hold and the close to a worker of the
// presses' own pool. Undo and Return plan from the ledger alone and go the same way.
//
// Confirmation: with "Confirm moves" on, the worker waits for the mount and the probes right
// after the offset (the jog core's waits, after the four lines of the press) and reports how
// the move arrived; a refusal or a failed wait is a notice. The waits pause without the
// connection's lock and hold it for at most a few seconds each, so a further press goes out
// after them instead of being refused.
//
// Workers: the presses have a pool of their own that never queues. Each press holds its worker
// for about five seconds, so a pool bounded by the number of cores (the shared one) would leave a
// third quick press on a two-core machine waiting for the first hold to end before its commands
// went out. Idle workers are kept a while and reused. A worker starts once its plan is known:
// it sends at once and has nothing to wait for but the end of its hold.
//
// Client lifetime: each press takes its own std::shared_ptr to the client it opened and makes
// every later call of that press (drag, offset, close) on that same client. A client that "OK"
// replaces therefore stays alive until the last press that opened it has closed it, every open is
// balanced by a close on the same client, and the new client never gets a close it was not
// opened for. A hold also ends early when the controller no longer holds the press's client:
// nothing will use that connection any more.
//
// Controller lifetime: the workers reach the controller (for prefOpen, tcs and the report of a
// finished move) only through the board it owns (moveBoard). The controller's destructor ends
// the moves first: it cuts the workers off and waits until every running press has closed its
// connection, before any window or field goes.
#include <QComboBox>
#include <QDateTime>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMouseEvent>
#include <QObject>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QThreadPool>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "AppDelegate.h"
#include "AppState.h"
#include "Compass.h"
#include "Logger.h"
#include "Move.h"
#include "NightVision.h"
#include "VelkIO.h"
#include "ytime.h"

constexpr double kHoldSeconds = 5.0;
constexpr auto kPause = std::chrono::milliseconds(350);

// What the running presses of one controller share with it.
struct MoveBoard {
  std::mutex mutex;
  std::condition_variable changed;
  AppDelegate* owner = nullptr; // nullptr once the controller is going away
  int running = 0;
};

namespace {

// True when the press should stop holding: the configuration window was opened, the client was
// replaced or dropped, or the controller is going away.
bool holdShouldEnd(MoveBoard& board, const VelkIO* client) {
  // Called with board.mutex held, which keeps the owner alive while it is read.
  AppDelegate* d = board.owner;
  if (!d) return true;
  if (d->prefOpen) return true;
  std::lock_guard<std::mutex> lock(d->tcsLock);
  return d->tcs.get() != client;
}

// What a worker needs beside its plan; each keeps what it points to alive until it is done.
struct MoveJob {
  std::shared_ptr<VelkIO> client;
  std::shared_ptr<jog::LedgerFile> ledger;
  std::shared_ptr<Logger> log;
  jog::MoveContext context;
  jog::Plan plan;
};

void moveInBackground(const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  job.context.ledger = job.ledger.get();
  job.context.log = job.log.get();
  const jog::MoveResult result = jog::sendPlan(*job.client, job.plan, job.context);

  // The hold counts from the offset: a confirmation's waits run inside it, and the connection
  // closes when the hold ends or when they do, whichever is later.
  const auto start = result.offsetSent;
  {
    std::unique_lock<std::mutex> lock(board->mutex);
    if (AppDelegate* owner = board->owner) {
      // Shown by the main thread; dropped there if the controller goes first.
      QMetaObject::invokeMethod(
          owner, [owner, plan = job.plan, result] { owner->moveDone(plan, result); },
          Qt::QueuedConnection);
    }
    while (YsecondsSince(start) < kHoldSeconds) {
      // A pause that the controller's teardown cuts short; otherwise a plain 350 ms.
      board->changed.wait_for(lock, kPause, [&] { return board->owner == nullptr; });
      if (holdShouldEnd(*board, job.client.get())) break;
    }
  }

  job.client->close();
  std::fprintf(stdout, "%s: closed\n", __func__);
  std::fflush(stdout);

  job.client.reset(); // a replaced client is destroyed here, before the press counts as done
  std::lock_guard<std::mutex> lock(board->mutex);
  --board->running;
  board->changed.notify_all();
}

QString hundredths(int64_t h) {
  return QString::fromStdString(jog::hundredthsText(h));
}

} // namespace

QThreadPool* AppDelegate::movePool() {
  static QThreadPool* pool = [] {
    // Never destroyed: it would go after the application object, and by then the controller's
    // teardown has ended every press anyway.
    auto* p = new QThreadPool;
    p->setMaxThreadCount(std::numeric_limits<int>::max());
    return p;
  }();
  return pool;
}

void AppDelegate::startMoves() {
  moveBoard = std::make_shared<MoveBoard>();
  moveBoard->owner = this;
}

void AppDelegate::endMoves() {
  if (!moveBoard) return;
  std::unique_lock<std::mutex> lock(moveBoard->mutex);
  moveBoard->owner = nullptr;
  moveBoard->changed.notify_all();
  // Each press ends its hold at once now; waiting here means no worker outlives the
  // controller's connection or its transcript lines.
  moveBoard->changed.wait(lock, [this] { return moveBoard->running == 0; });
}

std::shared_ptr<VelkIO> AppDelegate::openForMove() {
  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return nullptr; // no "OK" yet, or a port of 0 or less: nothing to move

  const int32_t code = client->open();
  if (code != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "failed to open connection to ZENTA (err=%d)", code);
    if (appLog) appLog->message(text, 1, 15, true);
    return nullptr;
  }
  return client;
}

bool AppDelegate::refuseBeyondLimits(const jog::Plan& plan) {
  std::string why;
  if (jog::checkLimits(plan, config.limits, ledgerState, config.stepUnit, &why) == 0) return false;
  if (appLog) appLog->message(why.c_str(), 1, 15, true);
  return true;
}

void AppDelegate::sendMove(std::shared_ptr<VelkIO> client, const jog::Plan& plan) {
  MoveJob job;
  job.client = std::move(client);
  job.ledger = ledger;
  job.log = appLog;
  job.context.program = "skyjogger";
  job.context.configuration = config.index;
  job.context.unit = config.stepUnit;
  if (confirmMoves) job.context.confirm = [](VelkIO& t) { return jog::confirmArrival(t); };
  job.plan = plan;
  {
    std::lock_guard<std::mutex> lock(moveBoard->mutex);
    ++moveBoard->running;
  }
  movePool()->start([board = moveBoard, job = std::move(job)]() mutable {
    moveInBackground(board, std::move(job));
  });
}

void AppDelegate::action_move(QObject* sender, int times) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));

  const auto direction = jog::directionFromTitle(senderTitle(sender).toStdString());
  // The length of a step does not depend on the angle: a step beyond the largest one is refused
  // before anything at all is sent. (The status update reads the ledger for the total.)
  auto planAt = [&](double angle) {
    // Unknown titles step by (0, 0): the press still runs its whole sequence.
    return direction ? jog::planDirection(*direction, _step, times, config, angle)
                     : jog::planOffset({}, config, angle);
  };
  {
    const jog::Limits stepOnly{config.limits.maxStep, std::numeric_limits<double>::infinity()};
    std::string why;
    if (jog::checkLimits(planAt(pa), stepOnly, jog::LedgerState{}, config.stepUnit, &why) != 0) {
      if (appLog) appLog->message(why.c_str(), 1, 15, true);
      return;
    }
  }

  std::shared_ptr<VelkIO> client = openForMove();
  if (!client) return;

  action_update(sender);

  const jog::Plan plan = planAt(pa);
  if (refuseBeyondLimits(plan)) {
    client->close();
    return;
  }
  sendMove(std::move(client), plan);
}

void AppDelegate::action_undo(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  refreshLedger();
  jog::Plan plan;
  if (!jog::planUndo(ledgerState, &plan)) return; // nothing to take back
  std::shared_ptr<VelkIO> client = openForMove();
  if (!client) return;
  sendMove(std::move(client), plan);
}

void AppDelegate::action_return(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  refreshLedger();
  if (ledgerState.totalAz == 0 && ledgerState.totalEl == 0) return; // at the origin already
  std::shared_ptr<VelkIO> client = openForMove();
  if (!client) return;
  sendMove(std::move(client), jog::planReturn(ledgerState));
}

void AppDelegate::action_zero(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  zeroLedger();
}

void AppDelegate::zeroLedger() {
  if (!ledger) return;
  const double now = YcurrentTime();
  const int index = config.index;
  const int32_t code =
      ledger->update([&](jog::LedgerState& s) { jog::zero(s, index, now); }, &ledgerState);
  if (code != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "could not start a new origin in %s (err=%d)",
                  ledger->path().c_str(), code);
    if (appLog) appLog->message(text, 1, 15, true);
  }
  showLedger();
}

void AppDelegate::refreshLedger() {
  if (!ledger) return;
  jog::LedgerState s;
  // Shown again only when it changed: every status update reads it, and a redraw of the
  // telescope compass is not free.
  if (ledger->read(&s) != 0 || s == ledgerState) return;
  ledgerState = s;
  showLedger();
}

void AppDelegate::moveDone(const jog::Plan& plan, const jog::MoveResult& result) {
  lastStep = plan.step;
  hasLastStep = plan.kind == jog::MoveKind::Step;
  if (result.offset != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "the offset was not accepted (err=%d)", result.offset);
    if (appLog) appLog->message(text, 1, 15, true);
  } else if (result.ledgerCode != 0) {
    char text[160];
    std::snprintf(text, sizeof text, "the move could not be recorded in the ledger (err=%d)",
                  result.ledgerCode);
    if (appLog) appLog->message(text, 1, 15, true);
  }
  if (jog::arrivalIsFailure(result.arrival)) {
    // The offset went out and is in the ledger, but the telescope may not be where it shows.
    const std::string text =
        "move " + plan.what + ": " + jog::arrivalText(result.arrival, result.confirm);
    if (appLog) appLog->message(text.c_str(), 1, 15, true);
  }
  refreshLedger();
  redrawCompasses();
}

void AppDelegate::setUpMoveControls() {
  auto* central = gpWindow->centralWidget();
  auto* grid = qobject_cast<QGridLayout*>(central->layout());

  // Two compact rows, so that the window keeps the smallest size it had: the step with the
  // ledger's buttons, then the total and the last move. The new controls take the focus from a
  // click or their mnemonic only: Tab keeps cycling through the direction buttons.
  auto* stepRow = new QHBoxLayout;
  auto* stepLabel = new QLabel(QStringLiteral("&Step:"), central);
  popup_step = new QComboBox(central);
  popup_step->setObjectName(QStringLiteral("popup_step"));
  popup_step->setEditable(true);
  popup_step->setInsertPolicy(QComboBox::NoInsert);
  popup_step->setAccessibleName(QStringLiteral("Step"));
  popup_step->setToolTip(QStringLiteral(
      "The length of one press, from the list or typed in; remembered for each configuration. "
      "Shift with a direction moves ten steps at once."));
  popup_step->setAccessibleDescription(popup_step->toolTip());
  popup_step->lineEdit()->setObjectName(QStringLiteral("edit_step"));
  popup_step->lineEdit()->setAccessibleName(QStringLiteral("Step"));
  popup_step->lineEdit()->setAccessibleDescription(popup_step->toolTip());
  popup_step->setFocusPolicy(Qt::ClickFocus);
  stepLabel->setBuddy(popup_step);
  label_stepUnit = new QLabel(central);
  label_stepUnit->setObjectName(QStringLiteral("label_stepUnit"));
  button_undo = new QPushButton(QStringLiteral("Undo"), central);
  button_return = new QPushButton(QStringLiteral("Return"), central);
  button_zero = new QPushButton(QStringLiteral("Zero"), central);
  const struct {
    QPushButton* button;
    const char* name;
    const char* tip;
  } ledgerButtons[] = {
      {button_undo, "button_undo", "Send the inverse of the last move"},
      {button_return, "button_return", "Send the inverse of the whole total in one move"},
      {button_zero, "button_zero", "Start a new origin here, without moving"},
  };
  stepRow->addWidget(stepLabel);
  stepRow->addWidget(popup_step, 1);
  stepRow->addWidget(label_stepUnit);
  stepRow->addSpacing(12);
  for (const auto& l : ledgerButtons) {
    l.button->setObjectName(QString::fromLatin1(l.name));
    l.button->setToolTip(QString::fromLatin1(l.tip));
    l.button->setAccessibleName(l.button->text());
    l.button->setAccessibleDescription(QString::fromLatin1(l.tip));
    l.button->setAutoDefault(false);
    l.button->setFocusPolicy(Qt::ClickFocus);
    stepRow->addWidget(l.button);
  }
  grid->addLayout(stepRow, grid->rowCount(), 0, 1, 2);

  auto* ledgerRow = new QHBoxLayout;
  label_total = new QLabel(central);
  label_total->setObjectName(QStringLiteral("label_total"));
  label_lastMove = new QLabel(central);
  label_lastMove->setObjectName(QStringLiteral("label_lastMove"));
  for (QLabel* l : {label_total, label_lastMove}) {
    // Long texts are cut rather than widen the window.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  ledgerRow->addWidget(label_total, 3);
  ledgerRow->addWidget(label_lastMove, 2);
  grid->addLayout(ledgerRow, grid->rowCount(), 0, 1, 2);

  connect(button_undo, &QPushButton::clicked, this, [this] { action_undo(button_undo); });
  connect(button_return, &QPushButton::clicked, this, [this] { action_return(button_return); });
  connect(button_zero, &QPushButton::clicked, this, [this] { action_zero(button_zero); });
  connect(popup_step, &QComboBox::activated, this,
          [this] { takeTypedStep(popup_step->currentText()); });
  connect(popup_step->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { takeTypedStep(popup_step->currentText()); });
  // Return hands the keyboard back to the jog keys: the field itself would take Ctrl+Left and
  // Ctrl+Right for moving between words.
  connect(popup_step->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { button_up->setFocus(Qt::OtherFocusReason); });

  // Ten steps in one move: Ctrl+Shift with the arrows, or a click with Shift held.
  const struct {
    QPushButton* button;
    Qt::Key key;
  } keys[] = {{button_up, Qt::Key_Up},
              {button_down, Qt::Key_Down},
              {button_left, Qt::Key_Left},
              {button_right, Qt::Key_Right}};
  for (const auto& k : keys) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | k.key), gpWindow);
    QPushButton* b = k.button;
    connect(shortcut, &QShortcut::activated, this, [this, b] { action_move(b, jog::kShiftSteps); });
    b->installEventFilter(this);
  }
  showStep();
  showLedger();
}

void AppDelegate::noteClickModifiers(QObject* watched, QEvent* event) {
  if (watched != button_up && watched != button_down && watched != button_left &&
      watched != button_right)
    return;
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
    clickWithShift = static_cast<QMouseEvent*>(event)->modifiers().testFlag(Qt::ShiftModifier);
}

void AppDelegate::notePendingControl(QObject* watched, QEvent* event) {
  auto* b = qobject_cast<QPushButton*>(watched);
  if (!b || (b != button_up && b != button_down && b != button_left && b != button_right)) return;
  switch (event->type()) {
  case QEvent::Enter:
    hoveredControl = b;
    break;
  case QEvent::Leave:
    if (hoveredControl == b) hoveredControl = nullptr;
    break;
  case QEvent::FocusIn: {
    // Only focus the observer moved there with the keyboard: the focus the window starts with
    // points at nothing in particular.
    const Qt::FocusReason why = static_cast<QFocusEvent*>(event)->reason();
    if (why != Qt::TabFocusReason && why != Qt::BacktabFocusReason) return;
    focusedControl = b;
    break;
  }
  case QEvent::FocusOut:
    if (focusedControl != b) return;
    focusedControl = nullptr;
    break;
  default:
    return;
  }
  redrawCompass(view_compass);
}

QPushButton* AppDelegate::pendingControl() const {
  if (hoveredControl) return hoveredControl;
  if (focusedControl && focusedControl->hasFocus()) return focusedControl;
  return nullptr;
}

compass::Motion AppDelegate::motionOf(bool telescope) const {
  compass::Motion m;
  if (!_compassMotion) return m;
  if (YnightVision()) {
    // Nothing but reds at night; the arrows' and the mark's shapes tell them apart.
    m.pendingColor = QColor(255, 70, 40);
    m.totalColor = QColor(200, 0, 0);
  }
  if (telescope) {
    if (ledgerState.totalAz != 0 || ledgerState.totalEl != 0) {
      m.total = true;
      m.totalAngle = compass::stepAngle(ledgerState.total.x, ledgerState.total.y, parity);
      m.totalFraction = std::hypot(ledgerState.totalAzValue(), ledgerState.totalElValue()) /
                        config.limits.maxTotal;
    }
    return m;
  }
  if (QPushButton* b = pendingControl()) {
    if (auto d = jog::directionFromTitle(b->text().toStdString())) {
      const jog::Step s = jog::directionStep(*d, 1.0, parity);
      m.pending = true;
      m.pendingAngle = compass::stepAngle(s.x, s.y, parity);
    }
  }
  if (hasLastStep && (lastStep.x != 0 || lastStep.y != 0)) {
    m.last = true;
    m.lastAngle = compass::stepAngle(lastStep.x, lastStep.y, parity);
  }
  return m;
}

void AppDelegate::pressed(QPushButton* button) {
  const bool shift =
      clickWithShift || QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
  clickWithShift = false;
  action_move(button, shift ? jog::kShiftSteps : 1);
}

void AppDelegate::setStep(double step) {
  if (!(std::isfinite(step) && step > 0)) return;
  _step = step;
  jog::storeStep(config.index, step, sharedSetup);
  showStep();
}

void AppDelegate::takeTypedStep(const QString& text) {
  const double value = jog::leadingDouble(text.toStdString());
  if (std::isfinite(value) && value > 0 && value != _step)
    setStep(value);
  else
    showStep(); // nothing usable typed: the step in force again
}

void AppDelegate::loadStep() {
  _step = jog::storedStep(config, sharedSetup);
  if (!popup_step) return;
  QSignalBlocker block(popup_step);
  popup_step->clear();
  for (double preset : config.steps)
    popup_step->addItem(stepText(preset));
  showStep();
}

QString AppDelegate::stepText(double value) {
  // QString::number is the same whatever the locale.
  return QString::number(value, 'g', 12);
}

void AppDelegate::showStep() {
  if (label_stepUnit) label_stepUnit->setText(QString::fromStdString(config.stepUnit));
  if (!popup_step) return;
  QSignalBlocker block(popup_step);
  const QString text = stepText(_step);
  const int item = popup_step->findText(text);
  if (item >= 0) popup_step->setCurrentIndex(item);
  popup_step->setEditText(text);
}

void AppDelegate::showLedger() {
  if (label_total) label_total->setText(ledgerText());
  if (label_lastMove) {
    label_lastMove->setText(lastMoveText());
    label_lastMove->setToolTip(QStringLiteral("%1 since the origin").arg(ledgerState.moves));
  }
  if (button_undo) button_undo->setEnabled(!ledgerState.history.empty());
  if (button_return)
    button_return->setEnabled(ledgerState.totalAz != 0 || ledgerState.totalEl != 0);
  redrawCompass(view_tele);
}

QString AppDelegate::ledgerText() const {
  const QString unit = QString::fromStdString(config.stepUnit);
  const jog::LedgerState& s = ledgerState;
  return QStringLiteral("Total x %1 y %2%5 \u00b7 az %3 el %4%5")
      .arg(QString::fromStdString(jog::fixed(s.total.x, 2)),
           QString::fromStdString(jog::fixed(s.total.y, 2)), hundredths(s.totalAz),
           hundredths(s.totalEl), unit);
}

QString AppDelegate::lastMoveText() const {
  if (ledgerState.lastMove <= 0) return QStringLiteral("No move since the origin");
  const QDateTime t =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ledgerState.lastMove * 1000.0), Qt::UTC);
  return QStringLiteral("Last move %1 UT").arg(t.toString(QStringLiteral("HH:mm:ss")));
}
