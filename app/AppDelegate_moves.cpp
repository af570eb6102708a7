// Offset moves: one press of a direction button opens the connection, refreshes the status, turns
// the instrument-frame step by the position angle and hands the probe drag, the offset, the hold
// and the close to a worker of the presses' own pool.
//
// Workers: the presses have a pool of their own that never queues. Each press holds its worker
// for about five seconds, so a pool bounded by the number of cores (the shared one) would leave a
// third quick press on a two-core machine waiting for the first hold to end before its commands
// went out. Idle workers are kept a while and reused.
//
// Hand-off: the press takes its worker from the pool as soon as the connection is open, and the
// worker waits there for the step. Waking a pool thread takes tens of microseconds; this way it
// happens while the main thread waits for the status replies, instead of after them, and the
// drag goes out as soon as the step is given. The worker sends nothing before that.
//
// Client lifetime: each press takes its own std::shared_ptr to the client it opened and makes
// every later call of that press (drag, offset, close) on that same client. A client that "OK"
// replaces therefore stays alive until the last press that opened it has closed it, every open is
// balanced by a close on the same client, and the new client never gets a close it was not
// opened for. A hold also ends early when the controller no longer holds the press's client:
// nothing will use that connection any more.
//
// Controller lifetime: the workers reach the controller (for prefOpen and tcs) only through a
// board shared with it. The board's holder is a child of the jog window, which the controller
// destroys before any of its own fields; the holder's destructor cuts the workers off from the
// controller and waits until every running press has closed its connection.
#include <QMainWindow>
#include <QObject>
#include <QPushButton>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>

#include "AppDelegate.h"
#include "AppState.h"
#include "Compass.h"
#include "Logger.h"
#include "VelkIO.h"
#include "ytime.h"

namespace {

constexpr double kHoldSeconds = 5.0;
constexpr auto kPause = std::chrono::milliseconds(350);
// Probe selector of both guider probes at once.
constexpr int32_t kBothProbes = 3;

// What the running presses of one controller share with it.
struct MoveBoard {
  std::mutex mutex;
  std::condition_variable changed;
  AppDelegate* owner = nullptr; // nullptr once the controller is going away
  int running = 0;
};

// The step one press gives its waiting worker, guarded by the board's mutex.
struct PressStep {
  bool given = false;
  double az = 0;
  double el = 0;
};

class MoveBoardHolder : public QObject {
public:
  MoveBoardHolder(QObject* parent, AppDelegate* owner)
      : QObject(parent), board(std::make_shared<MoveBoard>()) {
    board->owner = owner;
  }
  ~MoveBoardHolder() override {
    std::unique_lock<std::mutex> lock(board->mutex);
    board->owner = nullptr;
    board->changed.notify_all();
    // Each press ends its hold at once now; waiting here means no worker outlives the
    // controller's connection or its transcript lines.
    board->changed.wait(lock, [this] { return board->running == 0; });
  }
  std::shared_ptr<MoveBoard> board;
};

std::shared_ptr<MoveBoard> boardOf(AppDelegate* d) {
  QObject* anchor = d->gpWindow ? static_cast<QObject*>(d->gpWindow) : static_cast<QObject*>(d);
  for (QObject* child : anchor->children()) {
    if (auto* holder = dynamic_cast<MoveBoardHolder*>(child)) return holder->board;
  }
  return (new MoveBoardHolder(anchor, d))->board;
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

void moveInBackground(std::shared_ptr<MoveBoard> board, std::shared_ptr<VelkIO> client,
                      std::shared_ptr<PressStep> step) {
  bool given = false;
  double az = 0;
  double el = 0;
  {
    // The controller's teardown also ends this wait; the press then closes without moving.
    std::unique_lock<std::mutex> lock(board->mutex);
    board->changed.wait(lock, [&] { return step->given || board->owner == nullptr; });
    given = step->given;
    az = step->az;
    el = step->el;
  }

  if (given) {
    client->dragGprobes(kBothProbes, static_cast<float>(-az), static_cast<float>(-el));
    client->moveOffsetAz(static_cast<float>(az), static_cast<float>(el));

    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(board->mutex);
    while (YsecondsSince(start) < kHoldSeconds) {
      // A pause that the controller's teardown cuts short; otherwise a plain 350 ms.
      board->changed.wait_for(lock, kPause, [&] { return board->owner == nullptr; });
      if (holdShouldEnd(*board, client.get())) break;
    }
  }

  client->close();
  std::fprintf(stdout, "%s: closed\n", __func__);
  std::fflush(stdout);

  client.reset(); // a replaced client is destroyed here, before the press counts as done
  std::lock_guard<std::mutex> lock(board->mutex);
  --board->running;
  board->changed.notify_all();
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

void AppDelegate::action_move(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));

  std::shared_ptr<VelkIO> client;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    client = tcs;
  }
  if (!client) return; // no "OK" yet, or a port of 0 or less: nothing to move

  const int32_t code = client->open();
  if (code != 0) {
    char text[128];
    std::snprintf(text, sizeof text, "failed to open connection to ZENTA (err=%d)", code);
    if (appLog) appLog->message(text, 1, 15, true);
    return;
  }

  std::shared_ptr<MoveBoard> board = boardOf(this);
  {
    std::lock_guard<std::mutex> lock(board->mutex);
    ++board->running;
  }
  auto pressStep = std::make_shared<PressStep>();
  movePool()->start([board, client, pressStep]() mutable {
    moveInBackground(board, std::move(client), std::move(pressStep));
  });

  action_update(sender);

  const compass::Step step = compass::jogStep(senderTitle(sender).toStdString(), parity);
  double az = 0;
  double el = 0;
  YrotateOffset(&az, &el, step.x, step.y, pa);

  {
    std::lock_guard<std::mutex> lock(board->mutex);
    pressStep->az = az;
    pressStep->el = el;
    pressStep->given = true;
  }
  board->changed.notify_all();
}
