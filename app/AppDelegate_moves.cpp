// Offset moves: one press of a direction button (or Undo, Return) is the jog core's one press
// (jog::press: status, plan, limits and reservation, drag, offset, record, confirmation, hold,
// close), run on a worker of the presses' own pool. The window adds what is its own through the
// press's hooks: the stages on the status line, the status read shown as an update, the end of
// the hold when the configuration window opens, and the result shown and told on the main thread.
//
// Order on the wire: the press is queued on the link, whose thread starts the worker and goes on
// to its next job (a later press, an update) only once the press's commands have been answered
// and recorded, so nothing reaches the wire between a press's status read and its offset, and a
// later press finds the earlier one in the ledger; a later press may run while an earlier one is
// still confirming or holding.
//
// Workers: the presses have a pool of their own that never queues. Each press holds its worker
// for about five seconds, so a pool bounded by the number of cores (the shared one) would leave a
// third quick press on a two-core machine waiting for the first hold to end before its commands
// went out. Idle workers are kept a while and reused.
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
// connection, before any window or field goes. Lock order: board->mutex, then tcsLock.
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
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
#include "MainThread.h"
#include "Move.h"
#include "NightVision.h"
#include "Press.h"
#include "Trace.h"
#include "VelkIO.h"
#include "WrappedLabel.h"
#include "ytime.h"

// What a worker needs beside its request; each keeps what it points to alive until it is done.
struct MoveJob {
  std::shared_ptr<VelkIO> client;
  std::shared_ptr<jog::LedgerFile> ledger;
  std::shared_ptr<Logger> log;
  jog::PressSettings settings;
  jog::PressRequest request;
  // Signalled once the press's commands have been answered and recorded (or it ended before
  // sending): the link waits for it.
  std::shared_ptr<OneShot> sent;
  std::shared_ptr<gui::LinkMemory> memory;
};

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
  // Lock order: board.mutex (held), then tcsLock inside currentClient.
  return d->configurationOpen() || d->currentClient().get() != client;
}

// Runs work on the main thread if the controller is still there; never waits for it.
void postToOwner(const std::shared_ptr<MoveBoard>& board, std::function<void(AppDelegate*)> work) {
  std::lock_guard<std::mutex> lock(board->mutex);
  if (AppDelegate* owner = board->owner)
    gui::postToMain([owner, work = std::move(work)] { work(owner); }, owner);
}

QString stageText(jog::PressStage stage) {
  switch (stage) {
  case jog::PressStage::Reading:
    return QStringLiteral("reading the position angle");
  case jog::PressStage::Sending:
    return QStringLiteral("sending");
  case jog::PressStage::Confirming:
    return QStringLiteral("confirming");
  case jog::PressStage::Holding:
    break;
  }
  return QStringLiteral("holding");
}

// The press's hooks: each hands what it learns to the main thread, through the board.
jog::PressHooks hooksOf(const std::shared_ptr<MoveBoard>& board, const MoveJob& job) {
  jog::PressHooks h;
  h.stage = [board](jog::PressStage stage, const jog::Plan*) {
    postToOwner(board, [stage](AppDelegate* d) { d->pressStage(stageText(stage)); });
  };
  h.statusRead = [board, memory = job.memory, client = job.client](int32_t code,
                                                                   const jog::Status& st) {
    // The link is waiting for this press: its memory is the press's to touch now.
    if (code == 0) memory->pa = st.pa;
    const jog::LinkFailure failure = jog::linkFailure(code, *client);
    postToOwner(board,
                [code, st, failure](AppDelegate* d) { d->pressStatusRead(code, st, failure); });
  };
  h.sent = [sent = job.sent](const jog::PressOutcome&) { sent->signal(); };
  h.finished = [board](const jog::PressOutcome& o) {
    postToOwner(board, [o](AppDelegate* d) { d->moveDone(o); });
  };
  h.pause = [board, client = job.client.get()](std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(board->mutex);
    // A pause that the controller's teardown cuts short.
    board->changed.wait_for(lock, pause, [&] { return board->owner == nullptr; });
    return holdShouldEnd(*board, client);
  };
  h.stopRequested = [board] {
    std::lock_guard<std::mutex> lock(board->mutex);
    return board->owner == nullptr;
  };
  return h;
}

void moveInBackground(const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  job.settings.ledger = job.ledger.get();
  job.settings.log = job.log.get();
  const jog::PressHooks hooks = hooksOf(board, job);
  const jog::PressOutcome o = jog::press(*job.client, job.request, job.settings, hooks);
  job.sent->signal(); // whatever happened, the link goes on
  // The trace of the background work of a press whose commands went out.
  if (o.result.outcome != jog::MoveOutcome::NotSent) {
    std::fprintf(stdout, "%s: closed\n", __func__);
    std::fflush(stdout);
  }

  job.client.reset(); // a replaced client is destroyed here, before the press counts as done
  postToOwner(board, [](AppDelegate* d) { d->holdEnded(); });
  std::lock_guard<std::mutex> lock(board->mutex);
  --board->running;
  board->changed.notify_all();
}

// Hands a press to a worker of the presses' pool.
void startMover(const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    ++board->running;
  }
  AppDelegate::movePool()->start(
      [board, job = std::move(job)]() mutable { moveInBackground(board, std::move(job)); });
}

// The link thread's part of a press: it starts the press on a mover and holds the link until the
// press's commands have been answered and recorded, so that nothing else reaches the wire in
// between. What the window shows of it goes back to the main thread as posts.
void pressOnLink(AppDelegate* d, const std::shared_ptr<MoveBoard>& board, MoveJob job) {
  gui::postToMain([d] { d->pressLeftQueue(); }, d);
  // The press turns a step whose own read fails by the angle of the last good read.
  if (job.request.kind == jog::MoveKind::Step) job.request.fallbackPa = job.memory->pa;
  auto sent = job.sent;
  startMover(board, std::move(job));
  sent->wait();
  gui::postToMain([d] { d->pressLeftLink(); }, d);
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
  linkQueue = std::make_unique<LinkQueue>();
}

void AppDelegate::endMoves() {
  // The link first: its running job may still hand a press to a mover, and once it has stopped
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

jog::PressSettings AppDelegate::pressSettings() const {
  jog::PressSettings s;
  s.program = "skyjogger";
  // The angle is turned with the configuration of the moment of the press.
  s.config = config;
  s.confirm = checks.confirmMoves;
  s.followTarget = checks.followTarget;
  s.holdSeconds = jog::kHoldSeconds;
  s.clock = clock;
  if (checks.probePatrol)
    s.patrol = jog::PatrolSettings{
        config.probes, jog::ProbeMemory(jog::ProbeMemory::defaultPath(sharedSetup), sharedSetup)};
  return s;
}

void AppDelegate::queueMove(const std::shared_ptr<VelkIO>& client, jog::PressRequest request) {
  MoveJob job;
  job.client = client;
  job.ledger = ledger;
  job.log = appLog;
  job.settings = pressSettings();
  job.request = std::move(request);
  job.sent = std::make_shared<OneShot>();
  job.memory = linkMemory;
  ++linkJobs;
  ++movesWaiting;
  ++movesSending;
  moveShown.state = QStringLiteral("waiting");
  moveShown.refusal.clear();
  linkQueue->post([this, job = std::move(job), board = moveBoard]() mutable {
    pressOnLink(this, board, std::move(job));
  });
  showStatusLine();
}

void AppDelegate::pressLeftQueue() {
  --movesWaiting;
  showStatusLine();
}

void AppDelegate::pressLeftLink() {
  --linkJobs;
  showStatusLine();
}

std::shared_ptr<VelkIO> AppDelegate::currentClient() const {
  std::lock_guard<std::mutex> lock(tcsLock);
  return tcs;
}

void AppDelegate::useClient(std::shared_ptr<VelkIO> client) {
  // The old client goes out of the controller here; a move still working with it holds its own
  // reference and closes it when its hold ends (it notices the replacement at its next pause).
  std::shared_ptr<VelkIO> old;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    old = std::move(tcs);
    tcs = std::move(client);
  }
}

void AppDelegate::action_move(QObject* sender, int times) {
  gui::traceAction(__func__, sender);

  const auto direction = jog::directionFromTitle(senderTitle(sender).toStdString());
  // The length of a step does not depend on the angle: a step beyond the largest one is refused
  // before anything at all is sent. The plan itself is made by the press, from the angle it
  // reads, with the step and configuration of the press.
  auto planAt = [direction, step = _step, times, cfg = pressSettings().config](double angle) {
    // Unknown titles step by (0, 0): the press still runs its whole sequence.
    return direction ? jog::planDirection(*direction, step, times, cfg, angle)
                     : jog::planOffset({}, cfg, angle);
  };
  {
    const jog::Limits stepOnly{config.limits.maxStep, std::numeric_limits<double>::infinity()};
    std::string why;
    if (jog::checkLimits(planAt(pa), stepOnly, jog::LedgerState{}, config.stepUnit, &why) != 0) {
      if (appLog) appLog->message(why.c_str(), {.level = 1, .time = 15, .file = true});
      // The refusal replaces what the line said of the move before: that one is not this one.
      showRefusal(QString::fromStdString(planAt(pa).what), QString::fromStdString(why));
      return;
    }
  }

  const std::shared_ptr<VelkIO> client = currentClient();
  // No "OK" yet, or a port of 0 or less: nothing to move, and the status line says why.
  if (!client) {
    showRefusal(QString::fromStdString(planAt(pa).what), noServerText(QStringLiteral("not sent")));
    return;
  }
  moveShown.what = QString::fromStdString(planAt(pa).what);
  jog::PressRequest request;
  request.plan = planAt;
  queueMove(client, std::move(request));
}

bool AppDelegate::queueAcquisition(jog::PressRequest request, std::string* why) {
  const std::shared_ptr<VelkIO> client = currentClient();
  if (!client) {
    *why = "no server: confirm the configuration with a port above 0 first";
    return false;
  }
  moveShown.what = QStringLiteral("acquisition");
  queueMove(client, std::move(request));
  return true;
}

void AppDelegate::action_undo(QObject* sender) {
  gui::traceAction(__func__, sender);
  queueLedgerMove(jog::MoveKind::Undo);
}

void AppDelegate::action_return(QObject* sender) {
  gui::traceAction(__func__, sender);
  queueLedgerMove(jog::MoveKind::Return);
}

void AppDelegate::queueLedgerMove(jog::MoveKind kind) {
  refreshLedger();
  // What the buttons show may be a moment old: the press plans from the ledger as it is then,
  // under its lock, and says so when there is nothing to do.
  const bool nothing = kind == jog::MoveKind::Undo
                           ? ledgerState.history.empty()
                           : ledgerState.totalAz == 0 && ledgerState.totalEl == 0;
  const QString what =
      kind == jog::MoveKind::Undo ? QStringLiteral("Undo") : QStringLiteral("Return");
  if (nothing && ledgerCode == 0) {
    showRefusal(what, kind == jog::MoveKind::Undo
                          ? QStringLiteral("nothing to undo: no move since the origin")
                          : QStringLiteral("already at the origin: nothing sent"));
    return;
  }
  const std::shared_ptr<VelkIO> client = currentClient();
  if (!client) {
    showRefusal(what, noServerText(QStringLiteral("not sent")));
    return;
  }
  moveShown.what = what;
  jog::PressRequest request;
  request.kind = kind;
  queueMove(client, std::move(request));
}

void AppDelegate::action_zero(QObject* sender) {
  gui::traceAction(__func__, sender);
  zeroLedger();
  if (ledgerCode == 0) {
    moveShown.what = QStringLiteral("Zero");
    moveShown.result = QStringLiteral("new origin here; nothing moved");
    moveShown.refusal.clear();
    showStatusLine();
  }
}

void AppDelegate::askZero() {
  if (!zeroQuestion) {
    // Window-modal and answered later: the window's loop, its status line and a running hold go
    // on while the question is open.
    zeroQuestion =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Zero"),
                        QStringLiteral("Start a new origin here?"), QMessageBox::Cancel, gpWindow);
    zeroQuestion->setObjectName(QStringLiteral("zeroQuestion"));
    QPushButton* yes = zeroQuestion->addButton(QStringLiteral("Zero"), QMessageBox::AcceptRole);
    zeroQuestion->setDefaultButton(QMessageBox::Cancel);
    zeroQuestion->setWindowModality(Qt::WindowModal);
    connect(yes, &QPushButton::clicked, this, [this] { action_zero(button_zero); });
  }
  zeroQuestion->setInformativeText(
      QStringLiteral("The total from the origin (%1) is forgotten, and Undo and Return start "
                     "from here. This cannot be undone.")
          .arg(ledgerText()));
  zeroQuestion->open();
}

void AppDelegate::zeroLedger(const std::string& why) {
  if (!ledger) return;
  const double now = clock ? clock() : YcurrentTime();
  // Also the way out of a damaged ledger, which the read has kept aside already.
  const int32_t code = ledger->restart(config.index, now, &ledgerState);
  if (code != 0) {
    char text[512];
    std::snprintf(text, sizeof text, "could not start a new origin in %s (err=%d): %s",
                  ledger->path().c_str(), code, ledger->lastError().c_str());
    if (appLog) appLog->message(text, {.level = 1, .time = 15, .file = true});
  } else {
    ledgerCode = 0;
    if (appLog) appLog->append(("skyjogger: new origin (" + why + ")").c_str());
  }
  showLedger();
}

void AppDelegate::refreshLedger() {
  // The command line writes the stored step as it writes the ledger: both are read again here.
  followStoredStep();
  if (!ledger) return;
  jog::LedgerState s;
  const int32_t code = ledger->read(&s);
  if (code != 0) {
    // Told once for each new trouble; moves are refused by the press meanwhile.
    // A damaged ledger says so itself; anything else is a file that could not be read.
    const std::string why = code == jog::kLedgerDamaged
                                ? ledger->lastError()
                                : "cannot read the ledger: " + ledger->lastError();
    if (code != ledgerCode || why != ledgerTrouble) {
      ledgerCode = code;
      ledgerTrouble = why;
      if (appLog) appLog->message(why.c_str(), {.level = 1, .time = 30, .file = true});
      showLedger();
    }
    return;
  }
  const bool mended = ledgerCode != 0;
  ledgerCode = 0;
  ledgerTrouble.clear();
  // Shown again only when it changed: every status update reads it, and a redraw of the
  // telescope compass is not free.
  if (!mended && s == ledgerState) return;
  ledgerState = s;
  showLedger();
}

void AppDelegate::showRefusal(const QString& what, const QString& why) {
  if (movesSending == 0 && holdsRunning == 0) {
    moveShown.what = what;
    moveShown.result = why;
    moveShown.refusal.clear();
  } else {
    // A move under way keeps its line; the refusal is told beside it while it lasts.
    moveShown.refusal = QStringLiteral("%1: %2").arg(what, why);
  }
  showStatusLine();
}

void AppDelegate::pressStage(const QString& state) {
  moveShown.state = state;
  showStatusLine();
}

void AppDelegate::pressStatusRead(int32_t code, const jog::Status& st,
                                  const jog::LinkFailure& failure) {
  StatusRead r;
  r.code = code;
  r.elevation = st.elevation;
  r.parallactic = st.parallactic;
  r.pa = st.pa;
  showUpdate(r, failure);
}

namespace {
// What the status line says of a press's commands; a command that failed on the link is told in
// words that name the server.
QString resultText(const jog::PressOutcome& o, const std::string& host, int32_t port) {
  const jog::MoveResult& r = o.result;
  auto said = [&](int32_t code) {
    return QString::fromStdString(jog::linkFailureText({code, code, 0}, host, port));
  };
  QString text;
  switch (r.outcome) {
  case jog::MoveOutcome::Moved:
    text = r.recorded ? QStringLiteral("ok")
                      : QStringLiteral("ok, not recorded (%1)").arg(codeText(r.ledgerCode));
    break;
  case jog::MoveOutcome::NotSent:
    return QString::fromStdString(o.message);
  case jog::MoveOutcome::DragFailed:
    text = QStringLiteral("probe drag failed: %1; nothing moved").arg(said(r.drag));
    break;
  case jog::MoveOutcome::DragUnknown:
    text =
        QStringLiteral("probe drag not answered: %1; the probes may have moved").arg(said(r.drag));
    break;
  case jog::MoveOutcome::OffsetRefused:
    text = r.dragBack == 0
               ? QStringLiteral("offset refused: %1; probes dragged back").arg(said(r.offset))
               : QStringLiteral("offset refused: %1; probes NOT dragged back: %2")
                     .arg(said(r.offset), said(r.dragBack));
    break;
  case jog::MoveOutcome::OffsetUnknown:
    text =
        QStringLiteral("offset not answered: %1; the telescope may have moved").arg(said(r.offset));
    break;
  }
  if (r.arrival != jog::Arrival::NotConfirmed)
    text += QStringLiteral(", ") + QString::fromStdString(jog::arrivalText(r.arrival, r.confirm));
  if (!r.newOrigin.empty())
    text += QStringLiteral("; new origin: %1").arg(QString::fromStdString(r.newOrigin));
  return text;
}
} // namespace

void AppDelegate::moveDone(const jog::PressOutcome& o) {
  --movesSending;
  ++holdsRunning;
  const jog::Plan& plan = o.plan;
  const jog::MoveResult& result = o.result;
  switch (o.end) {
  case jog::PressEnd::NotOpened:
    reportLinkFailure(o.link, o.message, 15);
    moveShown.state = QStringLiteral("not sent: %1")
                          .arg(QString::fromStdString(jog::linkFailureText(o.link, host, port)));
    moveShown.result = moveShown.state;
    showStatusLine();
    return;
  case jog::PressEnd::Refused:
  case jog::PressEnd::NoStatus:
    if (appLog) appLog->message(o.message.c_str(), {.level = 1, .time = 15, .file = true});
    if (plan.kind == jog::MoveKind::Step) moveShown.what = QString::fromStdString(plan.what);
    moveShown.state = o.code == jog::kStepLimit || o.code == jog::kTotalLimit
                          ? QStringLiteral("refused by the limits")
                          : QString::fromStdString(o.message);
    moveShown.result = moveShown.state;
    refreshLedger();
    showStatusLine();
    return;
  case jog::PressEnd::NothingToDo:
  case jog::PressEnd::Stopped:
    moveShown.state = QString::fromStdString(o.message);
    moveShown.result = moveShown.state;
    refreshLedger();
    showStatusLine();
    return;
  case jog::PressEnd::Moved:
  case jog::PressEnd::NotMoved:
  case jog::PressEnd::MaybeMoved:
    break;
  }
  // The hold counts from the offset, so a confirmation's waits come off the seconds shown.
  moveShown.holdStart = result.offsetSent;
  moveShown.what = QStringLiteral("%1 \u00b7 az %2 el %3%4")
                       .arg(QString::fromStdString(plan.what), hundredths(plan.sentAz),
                            hundredths(plan.sentEl), QString::fromStdString(config.stepUnit));
  moveShown.result = resultText(o, host, port);
  moveShown.state = QStringLiteral("holding");
  if (result.outcome == jog::MoveOutcome::Moved)
    noteLinkGood();
  else
    noteLinkFailure({o.code, o.code, 0});
  // Undo and Return move too: their arrow points the way they went, not the way of the step
  // before them.
  if (result.recorded || result.outcome == jog::MoveOutcome::Moved) {
    lastStep = plan.step;
    hasLastStep = plan.step.x != 0 || plan.step.y != 0;
  }
  // Anything but a plain success is told: the offset refused or unanswered, the drag failed,
  // the move not recorded, a refusal or a failed wait of the confirmation.
  if (!o.message.empty() && appLog)
    appLog->message(o.message.c_str(), {.level = 1, .time = 15, .file = true});
  refreshLedger();
  redrawCompasses();
  showStatusLine();
}

void AppDelegate::holdEnded() {
  if (holdsRunning > 0) --holdsRunning;
  if (holdsRunning == 0 && movesSending == 0) {
    moveShown.state.clear();
    moveShown.refusal.clear();
  }
  showStatusLine();
}

void AppDelegate::setUpMoveControls() {
  // The step's field: a line edit of its own rather than setEditable(true), since the style asks
  // setEditable to build the popup list (with its scroll bars) at once, before it is ever
  // opened; the combo box builds it when it is first opened anyway.
  auto* stepEdit = new QLineEdit(popup_step);
  stepEdit->setPalette(popup_step->palette());
  // The combo box would give the field a completer watching the list at once; one without the
  // list keeps it from doing so, and completeTypedSteps gives it the list when typing can begin.
  stepEdit->setCompleter(new QCompleter(stepEdit));
  popup_step->setLineEdit(stepEdit);
  stepEdit->setObjectName(QStringLiteral("edit_step"));
  stepEdit->setAccessibleName(QStringLiteral("Step"));
  stepEdit->setAccessibleDescription(popup_step->toolTip());

  connect(button_undo, &QPushButton::clicked, this, [this] { action_undo(button_undo); });
  connect(button_return, &QPushButton::clicked, this, [this] { action_return(button_return); });
  connect(button_zero, &QPushButton::clicked, this, &AppDelegate::askZero);
  connect(popup_step, &QComboBox::activated, this,
          [this] { takeTypedStep(popup_step->currentText()); });
  connect(popup_step->lineEdit(), &QLineEdit::editingFinished, this,
          [this] { takeTypedStep(popup_step->currentText()); });
  // Return hands the keyboard back to the direction buttons; the jog keys work from the field
  // anyway (passJogKeys).
  connect(popup_step->lineEdit(), &QLineEdit::returnPressed, this,
          [this] { button_up->setFocus(Qt::OtherFocusReason); });
  popup_step->installEventFilter(this);
  popup_step->lineEdit()->installEventFilter(this);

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
  // Undo and Return show the way they would move too.
  button_undo->installEventFilter(this);
  button_return->installEventFilter(this);
  showStep();
  showLedger();
}

void AppDelegate::completeTypedSteps() {
  // As an editable combo box completes its own field: inline, from the list, in any case.
  QCompleter* completer = popup_step->lineEdit()->completer();
  if (completer->model() == popup_step->model()) return;
  completer->setModel(popup_step->model());
  completer->setCaseSensitivity(Qt::CaseInsensitive);
  completer->setCompletionMode(QCompleter::InlineCompletion);
  completer->setCompletionColumn(popup_step->modelColumn());
  popup_step->setCompleter(completer);
}

void AppDelegate::noteClickModifiers(QObject* watched, QEvent* event) {
  if (watched != button_up && watched != button_down && watched != button_left &&
      watched != button_right)
    return;
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
    clickWithShift = static_cast<QMouseEvent*>(event)->modifiers().testFlag(Qt::ShiftModifier);
}

bool AppDelegate::passJogKeys(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::ShortcutOverride || !popup_step ||
      (watched != popup_step && watched != popup_step->lineEdit()))
    return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
  const bool arrow = key->key() == Qt::Key_Up || key->key() == Qt::Key_Down ||
                     key->key() == Qt::Key_Left || key->key() == Qt::Key_Right;
  if (!arrow || (mods != Qt::ControlModifier && mods != (Qt::ControlModifier | Qt::ShiftModifier)))
    return false;
  // Typed and not yet confirmed (the field's modified flag is no guide: the list's completion
  // resets it).
  if (popup_step->currentText() != stepText(_step)) takeTypedStep(popup_step->currentText());
  // Not accepted: the shortcut goes ahead.
  event->ignore();
  return true;
}

void AppDelegate::followStoredStep() {
  // Not while the observer is typing a step.
  if (!popup_step || popup_step->currentText() != stepText(_step)) return;
  // Only a change in the store counts: a step that could not be stored holds for this run.
  const double stored = jog::storedStep(config);
  if (stored == storedStepSeen) return;
  storedStepSeen = stored;
  if (stored == _step) return;
  _step = stored;
  showStep();
}

void AppDelegate::notePendingControl(QObject* watched, QEvent* event) {
  auto* b = qobject_cast<QPushButton*>(watched);
  if (!b || (b != button_up && b != button_down && b != button_left && b != button_right &&
             b != button_undo && b != button_return))
    return;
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

std::optional<jog::Step> AppDelegate::pendingStep() const {
  QPushButton* b = pendingControl();
  if (!b) return std::nullopt;
  const jog::LedgerState& s = ledgerState;
  // Undo goes back along the last move, Return along the whole total: the way they would move,
  // not the way of the step before them.
  if (b == button_undo) {
    if (s.history.empty()) return std::nullopt;
    return jog::Step{-s.history.back().step.x, -s.history.back().step.y};
  }
  if (b == button_return) {
    if (s.totalAz == 0 && s.totalEl == 0) return std::nullopt;
    return jog::Step{-s.total.x, -s.total.y};
  }
  if (auto d = jog::directionFromTitle(b->text().toStdString()))
    return jog::directionStep(*d, 1.0, config.parity);
  return std::nullopt;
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
      m.totalAngle = compass::stepAngle(ledgerState.total.x, ledgerState.total.y, config.parity);
      m.totalFraction = std::hypot(ledgerState.totalAzValue(), ledgerState.totalElValue()) /
                        config.limits.maxTotal;
    }
    return m;
  }
  if (const std::optional<jog::Step> s = pendingStep()) {
    m.pending = true;
    m.pendingAngle = compass::stepAngle(s->x, s->y, config.parity);
  }
  if (hasLastStep && (lastStep.x != 0 || lastStep.y != 0)) {
    m.last = true;
    m.lastAngle = compass::stepAngle(lastStep.x, lastStep.y, config.parity);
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
  const Setting<double> setting = jog::settings::step(config.index);
  if (!setting.valid(step)) return;
  _step = step;
  setting.remember(step);
  storedStepSeen = setting.get();
  showStep();
}

void AppDelegate::takeTypedStep(const QString& text) {
  const double value = jog::leadingDouble(text.toStdString());
  if (std::isfinite(value) && value > config.limits.maxStep) {
    // Every press with it would be refused: say so now, and keep the step in force.
    const QString unit = QString::fromStdString(config.stepUnit);
    showRefusal(QStringLiteral("Step %1%2").arg(stepText(value), unit),
                QStringLiteral("beyond the largest step of %1%2; the step stays %3%2")
                    .arg(stepText(config.limits.maxStep), unit, stepText(_step)));
    showStep();
    return;
  }
  if (jog::settings::step(config.index).valid(value) && value != _step)
    setStep(value);
  else
    showStep(); // nothing usable typed: the step in force again
}

void AppDelegate::loadStep() {
  _step = jog::storedStep(config);
  storedStepSeen = _step;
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
  const bool damaged = ledgerCode != 0;
  const bool uncertain = !ledgerState.uncertain.empty();
  if (label_total) {
    const QString total = ledgerText();
    label_total->setText(total);
    // The text whole, then why it is in doubt.
    label_total->setToolTip(
        damaged     ? QStringLiteral("%1\n%2").arg(total, QString::fromStdString(ledgerTrouble))
        : uncertain ? QStringLiteral("%1\nThe outcome of %2 is unknown: the telescope may "
                                     "not have made it. Update reads the state again "
                                     "and takes it as made; Zero starts a new origin.")
                          .arg(total, QString::fromStdString(ledgerState.uncertain.back().what))
                    : total);
  }
  if (label_lastMove) {
    const QString last = lastMoveText();
    label_lastMove->setText(last);
    label_lastMove->setToolTip(
        QStringLiteral("%1; %2 since the origin").arg(last).arg(ledgerState.moves));
  }
  keepCompasses(WrappedLabel::fitSideBySide({label_total, label_lastMove}));
  // A damaged ledger or a move of unknown outcome: taking moves back could send the telescope
  // somewhere it never was.
  const bool canTakeBack = !damaged && !uncertain;
  if (button_undo) button_undo->setEnabled(canTakeBack && !ledgerState.history.empty());
  if (button_return)
    button_return->setEnabled(canTakeBack &&
                              (ledgerState.totalAz != 0 || ledgerState.totalEl != 0));
  redrawCompass(view_tele);
}

QString AppDelegate::ledgerText() const {
  if (ledgerCode == jog::kLedgerDamaged)
    return QStringLiteral("Total unknown: the ledger is damaged \u00b7 Zero starts a new origin");
  if (ledgerCode != 0) return QStringLiteral("Total unknown: the ledger cannot be read");
  const QString unit = QString::fromStdString(config.stepUnit);
  const jog::LedgerState& s = ledgerState;
  // How far the pointing is from the origin in the observer's terms, as the buttons name the
  // directions, then what the telescope was sent.
  QString text =
      QStringLiteral("Total %1 \u00b7 az %2 el %3%4")
          .arg(QString::fromStdString(jog::detectorText(s.total, config.parity, config.stepUnit)),
               hundredths(s.totalAz), hundredths(s.totalEl), unit);
  if (!s.uncertain.empty()) text += QStringLiteral(" (uncertain: Update)");
  return text;
}

QString AppDelegate::lastMoveText() const {
  if (ledgerState.lastMove <= 0) return QStringLiteral("No move since the origin");
  const QDateTime t =
      QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ledgerState.lastMove * 1000.0), Qt::UTC);
  return QStringLiteral("Last move %1 UT").arg(t.toString(QStringLiteral("HH:mm:ss")));
}
