#include "Press.h"

#include <unistd.h>

#include <cmath>
#include <thread>

#include "Errors.h"
#include "Logger.h"
#include "VelkIO.h"
#include "coords.h"
#include "stop.h"
#include "ytime.h"

namespace jog {

namespace {

// Probe selector of both guider probes at once.
constexpr int32_t kBothProbes = 3;
// A change of the ledger that changed nothing: nothing to write.
constexpr int32_t kUnchanged = -1;

std::string codeText(int32_t code) {
  const char* text = errorString(code);
  return "err=" + std::to_string(code) + (text ? std::string(" ") + text : std::string());
}

bool hasMoves(const LedgerState& s) {
  return s.totalAz != 0 || s.totalEl != 0 || !s.history.empty() || !s.uncertain.empty();
}

// The target and the configuration of the ledger's origin: a new target (the server cleared its
// offsets) or another configuration starts a new origin. Returns why, empty when none was
// started (also when there was nothing to start it over).
std::string followOrigin(LedgerState& s, const std::string& target, const int* configuration,
                         const std::string& configurationName, double now) {
  std::string why;
  if (!target.empty() && s.target != target) {
    if (!s.target.empty() && hasMoves(s)) {
      zero(s, s.configuration, now);
      why = "a new target: " + target;
    }
    s.target = target;
  }
  if (configuration && s.configuration != *configuration) {
    if (hasMoves(s) && why.empty()) why = "another configuration: " + configurationName;
    zero(s, *configuration, now);
  }
  return why;
}

// The latest move of the history that no pending undo is taking back already.
const LedgerMove* undoable(const LedgerState& s) {
  for (auto it = s.history.rbegin(); it != s.history.rend(); ++it) {
    bool taken = false;
    for (const PendingMove& p : s.pending)
      taken = taken || (p.kind == LedgerKind::Undo && p.undoes == it->id);
    if (!taken) return &*it;
  }
  return nullptr;
}

LedgerKind kindOf(MoveKind k) {
  switch (k) {
  case MoveKind::Undo:
    return LedgerKind::Undo;
  case MoveKind::Return:
    return LedgerKind::Return;
  case MoveKind::Step:
    break;
  }
  return LedgerKind::Step;
}

// The run of one press, its steps as member functions so that each stays readable.
class Press {
public:
  Press(VelkIO& tcs, const PressRequest& request, const PressSettings& settings,
        const PressHooks& hooks)
      : tcs_(tcs), request_(request), settings_(settings), hooks_(hooks) {}

  PressOutcome run() {
    if (stopping()) return end(PressEnd::Stopped, kStopped, "stopped before the move was sent");
    if (const int32_t code = tcs_.open(); code != 0) {
      out_.cause = code == VelkIO::kOpen ? tcs_.openFailure() : code;
      out_.link = linkFailure(code, tcs_);
      char text[128];
      std::snprintf(text, sizeof text, "failed to open connection to ZENTA (err=%d)", code);
      return end(PressEnd::NotOpened, code, text);
    }
    runOpen();
    tcs_.close();
    return out_;
  }

private:
  double now() const { return settings_.clock ? settings_.clock() : YcurrentTime(); }
  bool stopping() const {
    return YstopRequested() || (hooks_.stopRequested && hooks_.stopRequested());
  }
  void stage(PressStage s, const Plan* plan) const {
    if (hooks_.stage) hooks_.stage(s, plan);
  }

  // Ends the press before or without a move: both hooks hear of it.
  PressOutcome end(PressEnd how, int32_t code, const std::string& message) {
    out_.end = how;
    out_.code = code;
    if (out_.cause == 0) out_.cause = code;
    out_.message = message;
    tellSent();
    if (hooks_.finished) hooks_.finished(out_);
    return out_;
  }

  void tellSent() {
    if (sentTold_) return;
    sentTold_ = true;
    if (hooks_.sent) hooks_.sent(out_);
  }

  void runOpen() {
    double pa = NAN;
    const bool step = request_.kind == MoveKind::Step;
    if (step && !readAngle(&pa)) return;
    // Undo and return are planned from the ledger: a new target must be known before, or they
    // would take the telescope away from it. A step's lines come first, as they always did; its
    // target is read right after its offset, before the move is recorded.
    if (!step) followTarget();
    if (stopping()) {
      end(PressEnd::Stopped, kStopped, "stopped before the move was sent");
      return;
    }
    if (step && !planStep(pa)) return;
    if (settings_.patrol && request_.readProbesFirst) readProbesNow();
    if (!reserveMove()) return;
    if (!patrolAllows()) {
      dropReservation();
      end(PressEnd::Refused, kProbePatrol, refusal_);
      return;
    }
    if (stopping()) {
      dropReservation();
      end(PressEnd::Stopped, kStopped, "stopped before the move was sent");
      return;
    }
    sendCommands();
    rememberProbes();
    tellSent();
    if (out_.result.outcome == MoveOutcome::Moved) confirmMove();
    readProbesAfter();
    if (settings_.log)
      settings_.log->append(
          moveLogLine(settings_.program, out_.plan, out_.result, settings_.config).c_str());
    if (hooks_.finished) hooks_.finished(out_);
    // Whatever became of the commands, the connection is held as after any press.
    hold();
  }

  // The plan of a step from the angle it is turned by; false when the press ends here.
  bool planStep(double pa) {
    if (!request_.planFromStatus) {
      out_.plan = request_.plan(pa);
      return true;
    }
    Status status = out_.status;
    if (out_.statusCode != 0) status = {NAN, NAN, pa};
    std::string why;
    const std::optional<Plan> plan = request_.planFromStatus(status, &why);
    if (plan) {
      out_.plan = *plan;
      return true;
    }
    end(PressEnd::Refused, kNoPlan, why);
    return false;
  }

  // The probes right before the drag, for a press that asks for it; a failed read leaves the
  // move unchecked (its move-log line says so).
  void readProbesNow() {
    ProbePositions read;
    probeReadCode_ = readProbes(tcs_, now(), &read);
    if (probeReadCode_ != 0) return;
    probesAt_ = read;
    settings_.patrol->memory.store(read);
  }

  // The probe patrol: false (with refusal_) when the drag would take a probe out of its field.
  bool patrolAllows() {
    if (!settings_.patrol) return true;
    const PatrolSettings& p = *settings_.patrol;
    if (!probesAt_) probesAt_ = p.memory.read();
    MoveResult& r = out_.result;
    if (!probesAt_->known()) {
      r.patrol = "not checked: no probe positions known";
      if (probeReadCode_ > 0)
        r.patrol += " (the probes could not be read: " + codeText(probeReadCode_) + ")";
      else if (!probesAt_->unknown.empty())
        r.patrol += " (" + probesAt_->unknown + ")";
      return true;
    }
    const double parallactic = out_.statusCode == 0 ? out_.status.parallactic : NAN;
    ProbePositions after;
    const int32_t code =
        checkPatrol(p.model, *probesAt_, static_cast<double>(-out_.plan.sentAz) / 100.0,
                    static_cast<double>(-out_.plan.sentEl) / 100.0, parallactic, &refusal_, &after);
    if (code != 0) {
      refusal_ += ", with the probes " + positionsAge(*probesAt_, now());
      return false;
    }
    r.patrol = "checked against the probes " + positionsAge(*probesAt_, now());
    predicted_ = after;
    return true;
  }

  // What the commands did to the probes, remembered until they are read again: moved by the
  // prediction when the move was made, unknown when it is not known what they did.
  void rememberProbes() {
    if (!settings_.patrol) return;
    const MoveResult& r = out_.result;
    switch (r.outcome) {
    case MoveOutcome::Moved:
      if (predicted_) settings_.patrol->memory.store(*predicted_);
      return;
    case MoveOutcome::DragUnknown:
    case MoveOutcome::OffsetUnknown:
      settings_.patrol->memory.forget("the probes may have moved: " + out_.message, now());
      return;
    case MoveOutcome::OffsetRefused:
      if (r.dragBack != 0)
        settings_.patrol->memory.forget("the probes may have moved: " + out_.message, now());
      return;
    case MoveOutcome::NotSent:
    case MoveOutcome::DragFailed:
      return;
    }
  }

  // The probes where the commands left them, once the confirmation's waits are over; only from
  // a server that answered the move.
  void readProbesAfter() {
    if (!settings_.patrol || stopping()) return;
    const MoveResult& r = out_.result;
    const bool answered = r.outcome == MoveOutcome::Moved ||
                          (r.outcome == MoveOutcome::OffsetRefused && r.dragBack == 0);
    if (!answered) return;
    ProbePositions read;
    if (readProbes(tcs_, now(), &read) == 0) settings_.patrol->memory.store(read);
  }

  // The server's target, when the ledger follows it; a failed read leaves the origin alone.
  void followTarget() {
    if (settings_.followTarget) readTarget(tcs_, &target_);
  }

  // The status read of a step: the angle to turn it by, or false when the press ends here.
  bool readAngle(double* pa) {
    stage(PressStage::Reading, nullptr);
    out_.statusCode = readStatus(tcs_, settings_.config, &out_.status);
    if (hooks_.statusRead) hooks_.statusRead(out_.statusCode, out_.status);
    if (out_.statusCode == 0) {
      *pa = out_.status.pa;
      return true;
    }
    if (request_.fallbackPa) {
      *pa = *request_.fallbackPa;
      return true;
    }
    // Without a fresh position angle the step cannot be turned: nothing is moved.
    end(PressEnd::NoStatus, out_.statusCode,
        "move not sent: the status could not be read (" + codeText(out_.statusCode) + ")");
    return false;
  }

  // Plans an undo or a return from the ledger as it stands, or checks a step's limits against
  // it, and reserves the move: one step under the ledger's lock. False when the press ends.
  bool reserveMove() {
    if (!settings_.ledger) return checkWithoutLedger();
    std::string refusal;
    int32_t refused = 0;
    const int configuration = settings_.config.index;
    int32_t code = settings_.ledger->transact(
        [&](LedgerState& s) -> int32_t {
          const double t = now();
          // Taking a move back is no move of a new origin: only steps follow the configuration.
          out_.result.newOrigin =
              followOrigin(s, target_, request_.kind == MoveKind::Step ? &configuration : nullptr,
                           settings_.config.name, t);
          refused = planFromLedger(s, &refusal);
          // A new origin is kept even when the move is refused: the total shown must not be
          // the old target's.
          if (refused != 0) return out_.result.newOrigin.empty() ? refused : 0;
          PendingMove m;
          m.pid = ::getpid();
          // Wall-clock time, whatever clock the moves are stamped with: it tells stale entries.
          m.time = YcurrentTime();
          m.kind = kindOf(out_.plan.kind);
          m.step = out_.plan.step;
          m.az = out_.plan.sentAz;
          m.el = out_.plan.sentEl;
          m.undoes = out_.plan.undone.id;
          reservation_ = m;
          reservation_.id = reserve(s, m);
          return 0;
        },
        &out_.result.total, false);
    if (code == 0) code = refused;
    if (code == 0) return true;
    out_.result.ledgerCode = code;
    if (code == kNothingToUndo || code == kAtOrigin) {
      end(PressEnd::NothingToDo, code, refusal);
      return false;
    }
    if (refusal.empty()) refusal = "move refused: " + settings_.ledger->lastError();
    end(PressEnd::Refused, code, refusal);
    return false;
  }

  bool checkWithoutLedger() {
    std::string why;
    const int32_t code = request_.kind == MoveKind::Step
                             ? checkLimits(out_.plan, settings_.config.limits, LedgerState{},
                                           settings_.config.stepUnit, &why)
                             : kNothingToUndo;
    if (code == 0) return true;
    end(code == kNothingToUndo ? PressEnd::NothingToDo : PressEnd::Refused, code,
        why.empty() ? "nothing to take back: no ledger" : why);
    return false;
  }

  // Inside the ledger's lock: the plan of an undo or a return, or the limits of a step.
  int32_t planFromLedger(const LedgerState& s, std::string* why) {
    if (request_.kind == MoveKind::Step)
      return checkLimits(out_.plan, settings_.config.limits, s, settings_.config.stepUnit, why);
    if (!s.uncertain.empty()) {
      *why = "not sent: the outcome of an earlier move is unknown (" + s.uncertain.back().what +
             "); read the state again with Update, or start a new origin with Zero";
      return kLedgerUncertain;
    }
    if (!s.pending.empty()) {
      *why = "not sent: another move is on its way; try again in a moment";
      return kMoveUnderWay;
    }
    if (request_.kind == MoveKind::Undo) {
      const LedgerMove* last = undoable(s);
      if (!last) {
        *why = "nothing to undo: no move since the origin";
        return kNothingToUndo;
      }
      LedgerState one;
      one.history.push_back(*last);
      planUndo(one, &out_.plan);
      return 0;
    }
    if (s.totalAz == 0 && s.totalEl == 0) {
      *why = "already at the origin: nothing sent";
      return kAtOrigin;
    }
    out_.plan = planReturn(s);
    return 0;
  }

  void dropReservation() {
    if (!settings_.ledger || reservation_.id == 0) return;
    settings_.ledger->transact(
        [&](LedgerState& s) { return dropPending(s, reservation_.id) ? 0 : kUnchanged; },
        &out_.result.total);
  }

  // Records the reserved move as made (or as possibly made), on a new origin when the server's
  // target changed since the last move.
  void commit(bool uncertain) {
    MoveResult& r = out_.result;
    if (!settings_.ledger) return;
    // Not after an offset that went unanswered: the server is not answering now.
    if (request_.kind == MoveKind::Step && !uncertain) followTarget();
    r.ledgerCode = settings_.ledger->transact(
        [&](LedgerState& s) {
          const double t = now();
          const std::string why = followOrigin(s, target_, nullptr, {}, t);
          if (!why.empty()) r.newOrigin = why;
          commitPending(s, reservation_, t, uncertain, out_.plan.what);
          return 0;
        },
        &r.total);
    r.recorded = r.ledgerCode == 0;
    r.uncertain = uncertain && r.recorded;
  }

  // The probe drag, then the offset only when the drag was taken; both or neither.
  void sendCommands() {
    MoveResult& r = out_.result;
    const Plan& plan = out_.plan;
    stage(PressStage::Sending, &plan);
    r.drag = tcs_.dragGprobes(kBothProbes, static_cast<float>(-plan.offset.az),
                              static_cast<float>(-plan.offset.el));
    if (r.drag != 0) {
      dropReservation();
      const bool mayHave = !notSent(r.drag) && r.drag != VelkIO::kRefused;
      r.outcome = mayHave ? MoveOutcome::DragUnknown : MoveOutcome::DragFailed;
      out_.end = mayHave ? PressEnd::MaybeMoved : PressEnd::NotMoved;
      out_.code = r.drag;
      out_.message = mayHave
                         ? "move " + plan.what + ": the probe drag was not answered (" +
                               codeText(r.drag) + "): the probes may have moved; no offset was sent"
                         : "move " + plan.what + ": the probe drag failed (" + codeText(r.drag) +
                               "): nothing moved, no offset was sent";
      return;
    }
    // A drag already taken is followed by its offset even when a stop came meanwhile: the move
    // stays whole, within the stop's bound on every wait.
    r.offset =
        tcs_.moveOffsetAz(static_cast<float>(plan.offset.az), static_cast<float>(plan.offset.el));
    r.offsetSent = std::chrono::steady_clock::now();
    if (r.offset == 0) {
      r.outcome = MoveOutcome::Moved;
      out_.end = PressEnd::Moved;
      commit(false);
      if (settings_.ledger && !r.recorded) {
        out_.code = r.ledgerCode;
        out_.message = "move " + plan.what + ": made, but not recorded in the ledger (" +
                       settings_.ledger->lastError() + ")";
      }
      return;
    }
    if (notSent(r.offset) || r.offset == VelkIO::kRefused) {
      if (r.offset == VelkIO::kRefused) refusal_ = VelkIO::lastRefusal();
      offsetRefused();
      return;
    }
    r.outcome = MoveOutcome::OffsetUnknown;
    out_.end = PressEnd::MaybeMoved;
    out_.code = r.offset;
    commit(true);
    out_.message = "move " + plan.what + ": the offset was not answered (" + codeText(r.offset) +
                   "): the telescope may have moved and the probes were dragged; kept in the "
                   "ledger as uncertain: Update before Undo or Return";
  }

  // The offset did not happen: the probes go back where they were, and nothing is recorded.
  void offsetRefused() {
    MoveResult& r = out_.result;
    const Plan& plan = out_.plan;
    r.outcome = MoveOutcome::OffsetRefused;
    dropReservation();
    r.dragBack = tcs_.dragGprobes(kBothProbes, static_cast<float>(plan.offset.az),
                                  static_cast<float>(plan.offset.el));
    out_.end = r.dragBack == 0 ? PressEnd::NotMoved : PressEnd::MaybeMoved;
    out_.code = r.offset;
    const std::string what = r.offset == VelkIO::kRefused
                                 ? "offset refused"
                                 : "offset not sent (" + codeText(r.offset) + ")";
    // The server's own words, when it gave some.
    const std::string said = r.offset == VelkIO::kRefused && !refusal_.empty()
                                 ? " (the server said: " + refusal_ + ")"
                                 : std::string();
    out_.message = r.dragBack == 0
                       ? "move " + plan.what + ": " + what + ": probes dragged back" + said
                       : "move " + plan.what + ": " + what + said +
                             "; the probes could not be dragged back (" + codeText(r.dragBack) +
                             "): they are off by az " + hundredthsText(-plan.sentAz) + " el " +
                             hundredthsText(-plan.sentEl);
  }

  void confirmMove() {
    MoveResult& r = out_.result;
    if (!settings_.confirm || stopping()) return;
    stage(PressStage::Confirming, &out_.plan);
    r.confirm = confirmArrival(tcs_);
    r.arrival = arrivalOf(r.confirm);
    // Cut short by a stop, the waits say nothing about the move.
    if (stopping()) {
      r.arrival = Arrival::Abandoned;
      r.confirm = 0;
    }
    if (settings_.ledger && r.recorded && r.arrival != Arrival::Abandoned) {
      const std::string word = arrivalWord(r.arrival);
      settings_.ledger->transact(
          [&](LedgerState& s) {
            noteArrival(s, reservation_.id, word);
            return 0;
          },
          &r.total);
    }
    if (arrivalIsFailure(r.arrival)) {
      out_.message = "move " + out_.plan.what + ": " + arrivalText(r.arrival, r.confirm);
      if (out_.code == 0) out_.code = r.confirm;
    }
  }

  void hold() {
    if (settings_.holdSeconds <= 0 || stopping()) return;
    stage(PressStage::Holding, &out_.plan);
    const auto start = out_.result.offsetSent;
    while (YsecondsSince(start) < settings_.holdSeconds) {
      if (hooks_.pause) {
        if (hooks_.pause(kHoldPause)) break;
      } else {
        std::this_thread::sleep_for(kHoldPause);
      }
      if (stopping()) break;
    }
  }

  VelkIO& tcs_;
  const PressRequest& request_;
  const PressSettings& settings_;
  const PressHooks& hooks_;
  PressOutcome out_;
  PendingMove reservation_;
  std::string target_;  // the server's target as read by this press; empty when not read
  std::string refusal_; // the server's words when it refused the offset, or the patrol's refusal
  bool sentTold_ = false;
  // The probes the patrol checks against, and where the move will put them.
  std::optional<ProbePositions> probesAt_;
  std::optional<ProbePositions> predicted_;
  int32_t probeReadCode_ = -1; // the read right before the drag (-1: none)
};

} // namespace

int32_t readTarget(VelkIO& tcs, std::string* text) {
  char name[VelkIO::kReplySize] = {};
  if (const int32_t code = tcs.getCatalog(name); code != 0) return code;
  double alpha = 0, delta = 0, equinox = 0;
  if (const int32_t code = tcs.getAlpha(&alpha, &delta, &equinox); code != 0) return code;
  char ra[32], dec[32];
  YalphaToText(ra, sizeof ra, alpha);
  YdeltaToText(dec, sizeof dec, delta);
  std::string t = name;
  t += ' ';
  t += ra[0] == ' ' ? ra + 1 : ra;
  t += ' ';
  t += dec;
  t += ' ';
  t += fixed(equinox, 1);
  *text = t;
  return 0;
}

PressOutcome press(VelkIO& tcs, const PressRequest& request, const PressSettings& settings,
                   const PressHooks& hooks) {
  Press p(tcs, request, settings, hooks);
  return p.run();
}

namespace {

// What an update did to the ledger, for the move log.
std::string observationLogLine(const std::string& program, const Observation& o) {
  return program + ": " +
         (o.newOrigin.empty() ? std::string() : "new origin (" + o.newOrigin + ")") +
         (o.accepted && !o.newOrigin.empty() ? "; " : "") +
         (o.accepted ? "the uncertain move is taken as made after an update" : "");
}

// The probes after an update's own lines, for the next press's patrol check (when it is on).
void readProbesForNext(VelkIO& tcs, const PressSettings& settings, Observation* o) {
  if (!settings.patrol) return;
  const double now = settings.clock ? settings.clock() : YcurrentTime();
  o->probeCode = readProbes(tcs, now, &o->probes);
  if (o->probeCode == 0) settings.patrol->memory.store(o->probes);
}

} // namespace

Observation observe(VelkIO& tcs, const PressSettings& settings) {
  Observation o;
  if (const int32_t code = tcs.open(); code != 0) {
    o.code = code;
    return o;
  }
  o.code = readStatus(tcs, settings.config, &o.status);
  // The target is asked only when the ledger holds something a new target would make wrong: an
  // update at the origin stays the two lines it always was.
  LedgerState before;
  const bool stake = settings.ledger && settings.ledger->read(&before) == 0 && hasMoves(before);
  if (o.code == 0 && settings.followTarget && stake) o.targetCode = readTarget(tcs, &o.target);
  if (o.code == 0) readProbesForNext(tcs, settings, &o);
  tcs.close();
  if (!settings.ledger) return o;
  const double now = settings.clock ? settings.clock() : YcurrentTime();
  o.ledgerCode = settings.ledger->transact(
      [&](LedgerState& s) {
        const LedgerState before = s;
        if (o.code == 0 && o.targetCode == 0 && !o.target.empty())
          o.newOrigin = followOrigin(s, o.target, nullptr, {}, now);
        if (o.code == 0 && !s.uncertain.empty()) {
          acceptUncertain(s);
          o.accepted = true;
        }
        return s == before ? kUnchanged : 0;
      },
      &o.ledger);
  if (o.ledgerCode == kUnchanged) o.ledgerCode = 0;
  if (settings.log && (o.accepted || !o.newOrigin.empty()))
    settings.log->append(observationLogLine(settings.program, o).c_str());
  return o;
}

} // namespace jog
