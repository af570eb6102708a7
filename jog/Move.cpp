/*
 * Works out moves before they are sent and puts their results into words afterwards. A step is
 * turned by the position angle that readStatus finds and rounded to the hundredths the wire
 * carries, while undo and return take their hundredths straight from the ledger; checkLimits then
 * judges the plan against the ledger's totals and pending moves. Once a move has been tried, its
 * codes are sorted into sent or not sent and into an arrival, and moveLogLine tells it all in one
 * line. The ledger is only read here, so reserving and committing a move is up to the caller.
 */
#include "Move.h"

#include <charconv>
#include <cmath>

#include "Errors.h"
#include "Logger.h"
#include "VelkIO.h"
#include "ytime.h"

namespace jog {

namespace {

// Room for rounding: a step typed as exactly the limit is within it.
constexpr double kSlack = 1e-9;

std::string numberText(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The hundredths are fixed here, once, so the limit check and the log line use the same numbers.
// The step itself stays unrounded.
Plan fromStep(Step step, const Configuration& config, double pa) {
  Plan p;
  p.kind = MoveKind::Step;
  p.pa = pa;
  p.parity = config.parity;
  p.step = step;
  p.offset = rotate(step, pa);
  p.sentAz = sentHundredths(p.offset.az);
  p.sentEl = sentHundredths(p.offset.el);
  return p;
}

// Goes from the hundredths to the offset, not the other way round: nothing is turned or rounded
// again, so the inverse of a sent -173 is exactly 173, whatever the position angle is by now.
Plan fromSent(int64_t az, int64_t el) {
  Plan p;
  p.sentAz = az;
  p.sentEl = el;
  p.offset = {static_cast<double>(az) / 100.0, static_cast<double>(el) / 100.0};
  return p;
}

} // namespace

std::string fixed(double value, int decimals, bool sign) {
  if (!std::isfinite(value)) return "nan";
  char buf[512];
  // The largest double has 309 digits before the point, so the buffer leaves ample room for the
  // decimals.
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, r.ptr);
  // A text with nothing but '-', '0' and '.' is a rounded zero: -0.004 at two decimals is "-0.00"
  // and becomes "0.00", or "+0.00" when a sign is asked for.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos)
    text.erase(0, 1); // no "-0.00"
  if (sign && text.front() != '-') return "+" + text;
  return text;
}

int32_t readStatus(VelkIO& tcs, const Configuration& config, Status* out) {
  float elevation = 0.0f;
  float parallactic = 0.0f;
  const int32_t code = tcs.getAirmass(nullptr, nullptr, nullptr, nullptr, &elevation, &parallactic);
  if (code != 0) return code;
  // A NaN let through would spread from the position angle into every offset turned by it. *out is
  // written only after this check, so a failed read leaves the caller's status as it was.
  if (!std::isfinite(elevation) || !std::isfinite(parallactic)) return kNoPositionAngle;
  out->elevation = elevation;
  out->parallactic = parallactic;
  out->pa = positionAngle(elevation, config.elsign, config.offset);
  return 0;
}

// Several presses become one move: size 0.5 with times 3 is a single step of 1.5, noted as "(3 x
// 0.5)". The limit on a single step therefore applies to the whole length.
Plan planDirection(Direction d, double size, int times, const Configuration& config, double pa) {
  const double length = size * times;
  Plan p = fromStep(directionStep(d, length, config.parity), config, pa);
  p.what = std::string(directionTitle(d)) + " " + numberText(length) + config.stepUnit;
  if (times != 1) p.what += " (" + std::to_string(times) + " x " + numberText(size) + ")";
  return p;
}

Plan planOffset(Step step, const Configuration& config, double pa) {
  Plan p = fromStep(step, config, pa);
  p.what = "offset " + detectorText(step, config.parity, config.stepUnit, -1);
  return p;
}

// The sign becomes a word: -1.5 along the first axis reads as 1.5 left, and zero counts as right
// or up. Negative decimals ask for the shortest exact number instead of a fixed count.
std::string detectorText(Step step, double parity, const std::string& unit, int decimals) {
  const Detector d = toDetector(step, parity);
  auto part = [&](double v, const char* plus, const char* minus) {
    const double size = std::fabs(v);
    return (decimals < 0 ? numberText(size) : fixed(size, decimals)) + unit + " " +
           (v < 0 ? minus : plus);
  };
  return part(d.right, "right", "left") + ", " + part(d.up, "up", "down");
}

std::string stepWords(Step step, double parity, const std::string& unit) {
  const Detector d = toDetector(step, parity);
  // Along one axis only: the button that makes such a step.
  if ((d.right == 0) != (d.up == 0)) {
    const Direction dir = d.right > 0   ? Direction::Right
                          : d.right < 0 ? Direction::Left
                          : d.up > 0    ? Direction::Up
                                        : Direction::Down;
    // One of the two is zero here, so their sum is the other one. A step of zero on both axes does
    // not come this way and is worded by detectorText.
    return std::string(directionTitle(dir)) + " " + numberText(std::fabs(d.right + d.up)) + unit;
  }
  return detectorText(step, parity, unit, -1);
}

// Takes back the newest move in the history by negating what was sent for it. False, with *out
// untouched, when the history is empty, even if the totals are not zero. The entry goes along in
// `undone`; the ledger changes only when the undo is committed. Uncertain moves are not looked at,
// so the caller has to check for them first.
bool planUndo(const LedgerState& ledger, Plan* out) {
  if (ledger.history.empty()) return false;
  const LedgerMove& last = ledger.history.back();
  Plan p = fromSent(-last.az, -last.el);
  p.kind = MoveKind::Undo;
  p.what = "undo";
  p.step = {-last.step.x, -last.step.y};
  p.undone = last;
  *out = p;
  return true;
}

// Negates the totals, so moves that have left the history are taken back too. Pending moves are
// not in the totals and so not in the return.
Plan planReturn(const LedgerState& ledger) {
  Plan p = fromSent(-ledger.totalAz, -ledger.totalEl);
  p.kind = MoveKind::Return;
  p.what = "return";
  p.step = {-ledger.total.x, -ledger.total.y};
  return p;
}

int32_t checkLimits(const Plan& plan, const Limits& limits, const LedgerState& ledger,
                    const std::string& unit, std::string* message) {
  // Undo and return take back what was already made, so no limit may block them.
  if (plan.kind != MoveKind::Step) return 0;
  const double length = std::hypot(plan.step.x, plan.step.y);
  // Written as a negated comparison so that a NaN length is refused: any comparison with NaN is
  // false.
  if (!(length <= limits.maxStep + kSlack)) {
    if (message)
      *message = "move refused: the step of " + fixed(length, 2) + unit +
                 " is beyond the largest single step of " + fixed(limits.maxStep, 2) + unit +
                 " by " + fixed(length - limits.maxStep, 2) + unit;
    return kStepLimit;
  }
  // Moves on their way count as made: a quick second press must not pass the limit because the
  // first has not been answered yet.
  const int64_t fromAz = ledger.totalAz + pendingAz(ledger);
  const int64_t fromEl = ledger.totalEl + pendingEl(ledger);
  const double before = std::hypot(static_cast<double>(fromAz), static_cast<double>(fromEl));
  const int64_t toAz = fromAz + plan.sentAz;
  const int64_t toEl = fromEl + plan.sentEl;
  const double after = std::hypot(static_cast<double>(toAz), static_cast<double>(toEl));
  // With a largest total of 10.00, going from az 900 to 1100 gives 11.00 and is refused by 1.00.
  // From 1100 to 1050 is still beyond the limit but nearer the origin, so it passes; a move that
  // keeps the same distance does not.
  const double total = after / 100.0;
  // A move back toward the origin is always allowed, however far out the total stands.
  if (!(total <= limits.maxTotal + kSlack) && after >= before) {
    if (message)
      *message = "move refused: the total of " + fixed(total, 2) + unit +
                 " from the origin would be beyond the largest total of " +
                 fixed(limits.maxTotal, 2) + unit + " by " + fixed(total - limits.maxTotal, 2) +
                 unit;
    return kTotalLimit;
  }
  return 0;
}

// True for codes that mean the command did not go out. A time-out, a failed read or a closed
// connection gives false, since the server may have acted on the command; so does a code not
// listed, which keeps a possible move from being dropped.
bool notSent(int32_t code) {
  switch (code) {
  case TCPIP_Connection::kError:
  case TCPIP_Connection::kUnknownProtocol:
  case TCPIP_Connection::kHostByName:
  case TCPIP_Connection::kCreateSocket:
  case TCPIP_Connection::kConnect:
  case TCPIP_Connection::kWrite:
  case TCPIP_Connection::kOpen:
  case TCPIP_Connection::kLocking:
  case kStopped:
    return true;
  default:
    return false;
  }
}

namespace {
// "<what> failed (err=<code> <message>)", the message left out when the code has none.
std::string failureText(const char* what, int32_t code) {
  const char* text = errorString(code);
  return std::string(what) + " failed (err=" + std::to_string(code) + (text ? " " : "") +
         (text ? text : "") + ")";
}
} // namespace

// Sorts the code of confirmArrival. A time-out only means the wait ended too early; a code not
// listed, such as a broken link, counts as a failed confirmation. NotConfirmed and Abandoned do
// not come from a code.
Arrival arrivalOf(int32_t code) {
  switch (code) {
  case 0:
    return Arrival::Settled;
  case VelkIO::kTelTimeout:
    return Arrival::StillMoving;
  case VelkIO::kProbe1Rejected:
    return Arrival::Probe1Refused;
  case VelkIO::kProbe2Rejected:
    return Arrival::Probe2Refused;
  case VelkIO::kProbe3Rejected:
    return Arrival::BothRefused;
  default:
    return Arrival::Failed;
  }
}

bool arrivalIsFailure(Arrival arrival) {
  return arrival == Arrival::Probe1Refused || arrival == Arrival::Probe2Refused ||
         arrival == Arrival::BothRefused || arrival == Arrival::Failed;
}

int32_t confirmArrival(VelkIO& tcs, int32_t mountSeconds, int32_t probeSeconds) {
  // The mount alone: the probes get a wait of their own next, which tells which one refused.
  const int32_t mount = tcs.waitMount(0, mountSeconds);
  // A mount that is still moving does not end the confirmation: the probes are asked all the same,
  // because a refused drag matters more.
  if (mount != 0 && mount != VelkIO::kTelTimeout) return mount;
  const int32_t probes = tcs.waitGprobes(probeSeconds);
  // A probe code hides the mount's time-out, which is returned only when the probes report 0.
  return probes != 0 ? probes : mount;
}

namespace {
// An arrival's word (JSON, the ledger) and its text (the status line, the move log), from one
// switch so that a new arrival cannot get the one without the other. A failed wait has no fixed
// text: it is told with its code.
struct ArrivalNames {
  const char* word;
  const char* text;
};

ArrivalNames namesOf(Arrival a) {
  switch (a) {
  case Arrival::NotConfirmed:
    return {"not_confirmed", "not confirmed"};
  case Arrival::Settled:
    return {"settled", "settled"};
  case Arrival::StillMoving:
    return {"still_moving", "still moving when the wait ended"};
  case Arrival::Probe1Refused:
    return {"probe1_refused", "probe 1 refused its drag"};
  case Arrival::Probe2Refused:
    return {"probe2_refused", "probe 2 refused its drag"};
  case Arrival::BothRefused:
    return {"both_refused", "both probes refused their drags"};
  case Arrival::Abandoned:
    return {"abandoned", "confirmation abandoned: the program was stopped"};
  case Arrival::Failed:
    break;
  }
  // The null text makes arrivalText build the words from the code, which the other arrivals
  // ignore.
  return {"failed", nullptr};
}
} // namespace

std::string arrivalText(Arrival arrival, int32_t code) {
  const char* text = namesOf(arrival).text;
  return text ? text : failureText("confirmation", code);
}

const char* arrivalWord(Arrival a) {
  return namesOf(a).word;
}

namespace {
// What became of the two commands, for the move log.
std::string outcomeText(const MoveResult& r) {
  switch (r.outcome) {
  case MoveOutcome::Moved:
    return "ok";
  case MoveOutcome::NotSent:
    return "not sent";
  case MoveOutcome::DragFailed:
    return failureText("probe drag", r.drag) + ": nothing moved, no offset sent";
  case MoveOutcome::DragUnknown:
    return "probe drag not answered (err=" + std::to_string(r.drag) +
           "): the probes may have moved, no offset sent";
  case MoveOutcome::OffsetRefused:
    // The probes are dragged before the offset is sent, so a refused offset leaves them displaced
    // until they are dragged back; how that went is told here.
    return "offset refused (err=" + std::to_string(r.offset) + "): " +
           (r.dragBack == 0 ? std::string("probes dragged back")
                            : failureText("dragging the probes back", r.dragBack));
  case MoveOutcome::OffsetUnknown:
    return "offset not answered (err=" + std::to_string(r.offset) +
           "): the telescope may have moved, recorded as uncertain";
  }
  return {};
}
} // namespace

std::string moveLogLine(const std::string& program, const Plan& plan, const MoveResult& result,
                        const Configuration& config) {
  std::string line = program + ": move " + plan.what;
  // Undo and return turn nothing: they carry no angle and no parity.
  if (std::isfinite(plan.pa)) line += ", pa " + fixed(plan.pa, 1);
  if (std::isfinite(plan.parity)) line += ", parity " + fixed(plan.parity, 0, true);
  if (!result.newOrigin.empty()) line += "; new origin (" + result.newOrigin + ")";
  line += "; offset az " + hundredthsText(plan.sentAz) + " el " + hundredthsText(plan.sentEl);
  // The probes are dragged by the opposite of the telescope's offset.
  line += ", probes az " + hundredthsText(-plan.sentAz) + " el " + hundredthsText(-plan.sentEl);
  line += "; " + outcomeText(result);
  if (result.arrival != Arrival::NotConfirmed)
    line += ", " + arrivalText(result.arrival, result.confirm);
  if (!result.recorded && result.ledgerCode != 0)
    line += ", " + failureText("ledger", result.ledgerCode);
  if (!result.patrol.empty()) line += "; probe patrol " + result.patrol;
  // The totals come from the ledger state in the result, the wire's hundredths first and then the
  // same total in detector directions.
  line += "; total az " + hundredthsText(result.total.totalAz) + " el " +
          hundredthsText(result.total.totalEl) + " (" +
          detectorText(result.total.total, config.parity, config.stepUnit) + ", " +
          std::to_string(result.total.moves) + (result.total.moves == 1 ? " move)" : " moves)");
  return line;
}

} // namespace jog
