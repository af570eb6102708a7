// Offset moves: one press of a direction button is queued on the link, whose thread opens the
// connection, refreshes the status, plans the step from the position angle it read, checks it
// against the limits and the ledger, and hands the probe drag, the offset, the ledger entry, the
// hold and the close to a worker of the presses' own pool. Undo and Return plan from the ledger
// alone and go the same way. The main thread only queues the press and shows what comes back.
//
// The link goes on to its next job (a later press, an update) only once the mover's commands
// have been answered, so nothing reaches the wire between a press's status read and its
// offset; a later press may then run while an earlier one is still holding.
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
#include <string>

#include "AppDelegate.h"
#include "AppState.h"
#include "Compass.h"
#include "Errors.h"
#include "LinkQueue.h"
#include "Logger.h"
#include "Move.h"
#include "NightVision.h"
#include "VelkIO.h"
#include "systemlog.h"
#include "ytime.h"

constexpr double kHoldSeconds = 5.0;
constexpr auto kPause = std::chrono::milliseconds(350);

// What a worker needs beside its plan; each keeps what it points to alive until it is done.
struct MoveJob {
  std::shared_ptr<VelkIO> client;
  std::shared_ptr<jog::LedgerFile> ledger;
  std::shared_ptr<Logger> log;
  jog::MoveContext context;
  jog::Plan plan;
  jog::Limits limits;     // checked on the link before the worker starts
  jog::LedgerState known; // the ledger as the window knew it, should the file not read
  // Signalled once the drag and the offset have been answered: the link waits for it.
  std::shared_ptr<gui::OneShot> sent;
};

// What the running presses of one controller share with it.
struct MoveBoard {
  std::mutex mutex;
  std::condition_variable changed;
  AppDelegate* owner = nullptr; // nullptr once the controller is going away
  int running = 0;
};

namespace {

// A ledger failure's text with what the ledger found in its way, when it knows.
std::string withLedgerReason(const char* text, const jog::LedgerFile& ledger) {
  const std::string reason = ledger.lastError();
  return reason.empty() ? std::string(text) : std::string(text) + ": " + reason;
}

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

void moveInBackground(const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  job.context.ledger = job.ledger.get();
  job.context.log = job.log.get();
  // A confirmation waits for the telescope after the offset: the link need not wait with it.
  if (job.context.confirm) {
    job.context.confirm = [inner = std::move(job.context.confirm), sent = job.sent](VelkIO& t) {
      sent->signal();
      return inner(t);
    };
  }
  const jog::MoveResult result = jog::sendPlan(*job.client, job.plan, job.context);
  job.sent->signal();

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
  if (AppDelegate* owner = board->owner)
    QMetaObject::invokeMethod(
        owner, [owner] { owner->holdEnded(); }, Qt::QueuedConnection);
  --board->running;
  board->changed.notify_all();
}

// Hands a planned move to a worker of the presses' pool.
void startMover(const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    ++board->running;
  }
  AppDelegate::movePool()->start(
      [board, job = std::move(job)]() mutable { moveInBackground(board, std::move(job)); });
}

// "err=1008 TCPIP: timeout on socket"
QString codeText(int32_t code) {
  const char* text = jog::errorString(code);
  return QStringLiteral("err=%1%2")
      .arg(code)
      .arg(text ? QStringLiteral(" ") + QString::fromUtf8(text) : QString());
}

QString hundredths(int64_t h) {
  return QString::fromStdString(jog::hundredthsText(h));
}

// The limits against the ledger as it stands when the move is about to go out (skyjog or another
// window may have moved since this one last read it): 0, or the code with its message in *why.
int32_t checkAgainstLedger(const MoveJob& job, std::string* why) {
  jog::LedgerState total = job.known;
  if (job.ledger) {
    jog::LedgerState read;
    if (job.ledger->read(&read) == 0) total = read;
  }
  return jog::checkLimits(job.plan, job.limits, total, job.context.unit, why);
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
  linkMemory = std::make_shared<gui::LinkMemory>();
  linkQueue = std::make_unique<gui::LinkQueue>();
}

void AppDelegate::endMoves() {
  // The link first: its running job may still hand a plan to a mover, and once it has stopped
  // nothing queues a move any more.
  if (linkQueue) linkQueue->stop();
  if (!moveBoard) return;
  std::unique_lock<std::mutex> lock(moveBoard->mutex);
  moveBoard->owner = nullptr;
  moveBoard->changed.notify_all();
  // Each press ends its hold at once now; waiting here means no worker outlives the
  // controller's connection or its transcript lines.
  moveBoard->changed.wait(lock, [this] { return moveBoard->running == 0; });
}

MoveJob AppDelegate::moveJobBase() const {
  MoveJob job;
  job.ledger = ledger;
  job.log = appLog;
  job.context.program = "skyjogger";
  job.context.configuration = config.index;
  job.context.unit = config.stepUnit;
  job.limits = config.limits;
  job.known = ledgerState;
  if (confirmMoves) job.context.confirm = [](VelkIO& t) { return jog::confirmArrival(t); };
  return job;
}

void AppDelegate::toMain(std::function<void()> work) {
  // Dropped with the controller's other queued calls when it goes first.
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void AppDelegate::queueMove(const std::shared_ptr<VelkIO>& client,
                            std::function<jog::Plan(double)> planner, bool readFirst) {
  MoveJob job = moveJobBase();
  const double es = elsign;
  const double off = offset;
  ++linkJobs;
  ++movesWaiting;
  ++movesSending;
  moveShown.state = QStringLiteral("waiting");
  linkQueue->post([this, client, planner = std::move(planner), readFirst, es, off,
                   job = std::move(job), memory = linkMemory, board = moveBoard]() mutable {
    toMain([this, readFirst] {
      --movesWaiting;
      moveShown.state =
          readFirst ? QStringLiteral("reading the position angle") : QStringLiteral("sending");
      showStatusLine();
    });
    // A move that ends here has sent nothing after its open: it is reported on the main thread.
    auto endWithout = [this](std::function<void()> report) {
      toMain([this, report = std::move(report)] {
        --movesSending;
        --linkJobs;
        report();
        showStatusLine();
      });
    };

    const int32_t code = client->open();
    if (code != 0) {
      const int32_t cause = code == VelkIO::kOpen ? client->openFailure() : code;
      endWithout([this, code, cause] {
        char text[128];
        std::snprintf(text, sizeof text, "failed to open connection to ZENTA (err=%d)", code);
        if (appLog) appLog->message(text, 1, 15, true);
        noteLinkFailure(code, cause);
        moveShown.state =
            QStringLiteral("not sent: failed to open connection (%1)").arg(codeText(cause));
        moveShown.result = moveShown.state;
      });
      return;
    }

    double angle = memory->pa;
    if (readFirst) {
      // The status on the connection just opened; a failure reports itself and the move goes on
      // with the angle of the last good read.
      const StatusRead r = readAngles(*client, es, off);
      if (r.code == 0) {
        memory->pa = r.pa;
        angle = r.pa;
      }
      toMain([this, r] { showUpdate(r, r.code); });
    }
    job.plan = planner(angle);

    std::string why;
    if (checkAgainstLedger(job, &why) != 0) {
      client->close();
      endWithout([this, why, what = job.plan.what] {
        if (appLog) appLog->message(why.c_str(), 1, 15, true);
        moveShown.what = QString::fromStdString(what);
        moveShown.state = QStringLiteral("refused by the limits");
        moveShown.result = moveShown.state;
      });
      return;
    }

    toMain([this, plan = job.plan] {
      moveShown.what = QStringLiteral("%1 \u00b7 az %2 el %3%4")
                           .arg(QString::fromStdString(plan.what), hundredths(plan.sentAz),
                                hundredths(plan.sentEl), QString::fromStdString(config.stepUnit));
      moveShown.state = QStringLiteral("sending");
      showStatusLine();
    });
    auto sent = std::make_shared<gui::OneShot>();
    job.client = client;
    job.sent = sent;
    startMover(board, std::move(job));
    sent->wait();
    toMain([this] {
      --linkJobs;
      showStatusLine();
    });
  });
  showStatusLine();
}

void AppDelegate::action_move(QObject* sender, int times) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));

  const auto direction = jog::directionFromTitle(senderTitle(sender).toStdString());
  // The length of a step does not depend on the angle: a step beyond the largest one is refused
  // before anything at all is sent. The plan itself is made on the link, from the angle it reads,
  // with the step and configuration of the press.
  auto planAt = [direction, step = _step, times, cfg = config](double angle) {
    // Unknown titles step by (0, 0): the press still runs its whole sequence.
    return direction ? jog::planDirection(*direction, step, times, cfg, angle)
                     : jog::planOffset({}, cfg, angle);
  };
  {
    const jog::Limits stepOnly{config.limits.maxStep, std::numeric_limits<double>::infinity()};
    std::string why;
    if (jog::checkLimits(planAt(pa), stepOnly, jog::LedgerState{}, config.stepUnit, &why) != 0) {
      if (appLog) appLog->message(why.c_str(), 1, 15, true);
      return;
    }
  }

  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return; // no "OK" yet, or a port of 0 or less: nothing to move
  // The command line moves through the same ledger: the limits are checked against its total.
  refreshLedger();
  moveShown.what = QString::fromStdString(planAt(pa).what);
  queueMove(client, planAt, true);
}

void AppDelegate::action_undo(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  refreshLedger();
  jog::Plan plan;
  if (!jog::planUndo(ledgerState, &plan)) return; // nothing to take back
  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return;
  moveShown.what = QString::fromStdString(plan.what);
  queueMove(
      client, [plan](double) { return plan; }, false);
}

void AppDelegate::action_return(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  refreshLedger();
  if (ledgerState.totalAz == 0 && ledgerState.totalEl == 0) return; // at the origin already
  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return;
  const jog::Plan plan = jog::planReturn(ledgerState);
  moveShown.what = QString::fromStdString(plan.what);
  queueMove(
      client, [plan](double) { return plan; }, false);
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
    if (appLog) appLog->message(withLedgerReason(text, *ledger).c_str(), 1, 15, true);
  }
  showLedger();
}

void AppDelegate::refreshLedger() {
  if (!ledger) return;
  jog::LedgerState s;
  const int32_t code = ledger->read(&s);
  // Told once: every status update reads it again. The totals shown stay the last ones read.
  if (code != 0) YnotifyUserOnce("cannot read the ledger: " + ledger->lastError());
  // Shown again only when it changed: every status update reads it, and a redraw of the
  // telescope compass is not free.
  if (code != 0 || s == ledgerState) return;
  ledgerState = s;
  showLedger();
}

void AppDelegate::moveDone(const jog::Plan& plan, const jog::MoveResult& result) {
  --movesSending;
  ++holdsRunning;
  // The hold counts from the offset, so a confirmation's waits come off the seconds shown.
  moveShown.holdStart = result.offsetSent;
  moveShown.what = QStringLiteral("%1 \u00b7 az %2 el %3%4")
                       .arg(QString::fromStdString(plan.what), hundredths(plan.sentAz),
                            hundredths(plan.sentEl), QString::fromStdString(config.stepUnit));
  {
    // The offset's own result, then how the move arrived when that was confirmed.
    QString text = result.offset == 0
                       ? QStringLiteral("ok")
                       : QStringLiteral("offset failed (%1)").arg(codeText(result.offset));
    if (result.offset == 0 && result.drag != 0)
      text += QStringLiteral(", probe drag failed (%1)").arg(codeText(result.drag));
    if (result.arrival != jog::Arrival::NotConfirmed)
      text += QStringLiteral(", ") +
              QString::fromStdString(jog::arrivalText(result.arrival, result.confirm));
    moveShown.result = text;
  }
  moveShown.state = QStringLiteral("holding");
  if (result.offset == 0 && result.drag == 0)
    noteLinkGood();
  else
    noteLinkFailure(result.offset != 0 ? result.offset : result.drag,
                    result.offset != 0 ? result.offset : result.drag);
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
    if (appLog && ledger) appLog->message(withLedgerReason(text, *ledger).c_str(), 1, 15, true);
  }
  if (jog::arrivalIsFailure(result.arrival)) {
    // The offset went out and is in the ledger, but the telescope may not be where it shows.
    const std::string text =
        "move " + plan.what + ": " + jog::arrivalText(result.arrival, result.confirm);
    if (appLog) appLog->message(text.c_str(), 1, 15, true);
  }
  refreshLedger();
  redrawCompasses();
  showStatusLine();
}

void AppDelegate::holdEnded() {
  if (holdsRunning > 0) --holdsRunning;
  if (holdsRunning == 0 && movesSending == 0) moveShown.state.clear();
  showStatusLine();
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
