/*
 * Shows the frames of an acquisition camera and turns a click, a box or an arrow on one into a
 * telescope move. FrameFeed polls a watcher on a thread of its own, makes each new frame ready to
 * draw and posts it to the window's thread, where showFrame takes over. A gesture becomes pending_
 * through propose; confirmMove hands it to press_ as a closure that works out the plan later, on
 * another thread, and leaves afterMove_ behind, from which noteLanding measures the result on a
 * later frame. The reader runs only while the window is visible, and calls that start or stop it
 * wait until its thread has done so.
 */
#include "AcquisitionWindow.h"

#include <malloc.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <mutex>

#include "AcquireErrors.h"
#include "MainThread.h"
#include "Move.h"
#include "WindowFrame.h"
#include "cnumbers.h"
#include "ui_AcquisitionWindow.h"
#include "ytime.h"

namespace {

// The looks of the frame reader that catch what inotify does not tell (the second look at a
// file still being written, network folders), and of the context.
constexpr int kPollMs = 250;
constexpr int kContextMs = 1000;
// A frame written this long after a move was planned shows where the star went.
constexpr double kSettleSeconds = 1.0;

// The popup's item number indexes this table, and setStretch goes the other way, so the order here
// must be that of the items in popup_stretch.
const acquire::Stretch kStretches[] = {
    {acquire::StretchKind::Sky, 99.5},      {acquire::StretchKind::Percentile, 99.5},
    {acquire::StretchKind::Percentile, 99}, {acquire::StretchKind::Percentile, 98},
    {acquire::StretchKind::Percentile, 95}, {acquire::StretchKind::ZScale, 0},
    {acquire::StretchKind::MinMax, 0},
};

QString number(double v, int decimals) {
  return QString::fromStdString(jog::fixed(v, decimals));
}

// A typed number of a field, NaN when the field is empty or holds none.
double fieldNumber(const QLineEdit* edit) {
  double v = NAN;
  const std::string text = edit->text().trimmed().toStdString();
  return !text.empty() && YleadingDecimal(text, &v) ? v : NAN;
}

// An unset (NaN) value becomes an empty field, which fieldNumber reads back as NaN, so "not set"
// survives the trip through the form.
QString fieldText(double v) {
  return std::isfinite(v) ? QString::number(v, 'g', 10) : QString();
}

// A 16-bit frame's large blocks are mappings of their own (LargeBlocks.h); a floating frame's
// floats come from malloc. glibc maps such a block on its own at first, but each one freed
// raises the size from which it does so, up to 32 MB, and with it how much freed memory an
// arena keeps at its top, where malloc_trim does not reach in a thread's arena: the view came
// to hold four frames' worth of memory it no longer used. A fixed threshold keeps every block
// of a megabyte or more in a mapping of its own, given back whole when it is freed. For the
// whole process, set once.
void keepFramesOffTheHeap() {
  static std::once_flag once;
  // Setting the threshold by hand is also what turns glibc's own raising of it off. 1 << 20 is
  // 1,048,576 bytes, the same limit as kLargeBlock.
  std::call_once(once, [] { ::mallopt(M_MMAP_THRESHOLD, 1 << 20); });
}

} // namespace

// The frame reader: a FrameWatcher on the window's own thread, told by inotify (a socket
// notifier on its descriptor) and a timer. Each new frame is turned there into the compact form
// with the levels of the stretch in force, and handed on; so is each new word of the watcher.
class FrameFeed : public QObject {
public:
  using Deliver = std::function<void(std::shared_ptr<const ShownFrame>)>;
  using Tell = std::function<void(QString)>;
  // Both callbacks are called on the reader's thread, so whoever passes them must carry the work
  // over to its own; the window does it with gui::postToMain.
  FrameFeed(Deliver deliver, Tell tell) : deliver_(std::move(deliver)), tell_(std::move(tell)) {}

  // On the reader's thread: watches path (nothing for an empty one).
  void watch(const std::string& path) {
    // A second call replaces the first: the old watcher and its helpers go before new ones are
    // made. Clearing said_ lets the new folder's first message through even if it equals the last
    // one told.
    stop();
    said_.clear();
    if (path.empty()) {
      tell_(QStringLiteral("No frames: give the camera's folder under Camera…"));
      return;
    }
    watcher_ = std::make_unique<acquire::FrameWatcher>(
        path, acquire::FrameWatcher::Options{.useInotify = true, .codes = true});
    // A watcher without a descriptor is served by the timer alone.
    if (watcher_->notifyFd() >= 0) {
      notifier_ = new QSocketNotifier(watcher_->notifyFd(), QSocketNotifier::Read, this);
      connect(notifier_, &QSocketNotifier::activated, this, [this] { poll(); });
    }
    // Notifier and timer must be made on this thread, since Qt delivers their events through the
    // loop of the thread they live in.
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_->start(kPollMs);
    // The first look comes at once, not after the first 250 ms.
    poll();
  }
  // On the reader's thread: lets go of the watcher, its notifier and its timer.
  void stop() {
    // The notifier listens on a descriptor it got from the watcher, so it goes first and does not
    // outlive it. Deleting a null pointer does nothing, so stop may be called at any time, also
    // twice.
    delete notifier_;
    notifier_ = nullptr;
    delete timer_;
    timer_ = nullptr;
    watcher_.reset();
  }
  // From any thread.
  void setStretch(const acquire::Stretch& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    stretch_ = s;
  }

private:
  void poll() {
    if (!watcher_) return;
    const acquire::FrameWatcher::Result r = watcher_->poll();
    if (r == acquire::FrameWatcher::Result::NewFrame) {
      // After a good frame the same complaint is news again, so it must not be held back as
      // already said.
      said_.clear();
      deliver_(shown(watcher_->takeFrame()));
      return;
    }
    if (r == acquire::FrameWatcher::Result::Unchanged) return;
    const std::string& message = watcher_->message();
    // Without this the timer would repeat an unchanged message four times a second.
    if (message == said_) return;
    said_ = message;
    tell_(QString::fromStdString(message));
  }

  // Takes the frame read apart by moving its large pieces, so the pixels are not held twice for
  // longer than the conversion needs. The world coordinates become shared because a move's request
  // may hold them after the window has gone on to the next frame.
  std::shared_ptr<const ShownFrame> shown(std::shared_ptr<acquire::Frame> f) {
    auto s = std::make_shared<ShownFrame>();
    s->path = f->path;
    s->stamp = f->stamp;
    s->wcs = std::shared_ptr<const acquire::WorldCoords>(std::move(f->wcs));
    s->wcsMessage = f->wcsMessage;
    s->image = acquire::CompactImage::from(std::move(f->image));
    f.reset(); // what is left of the frame read (its header) goes now
    {
      // The lock covers the copy alone, so setStretch on the window's thread does not wait for the
      // levels. Those are worked out from the copy, so a frame's stretch and levels agree even if
      // the choice changes meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      s->stretch = stretch_;
    }
    s->levels = acquire::stretchLevels(s->image, s->stretch);
    return s;
  }

  Deliver deliver_;
  Tell tell_;
  std::unique_ptr<acquire::FrameWatcher> watcher_;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
  std::string said_;
  // Guards stretch_, which the window's thread writes and the reader's thread reads. The watcher,
  // notifier, timer and said_ are used on the reader's thread and need no lock.
  std::mutex mutex_;
  acquire::Stretch stretch_;
};

AcquisitionWindow::AcquisitionWindow(std::function<Context()> context, Press press, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::AcquisitionWindow>()),
      context_(std::move(context)), press_(std::move(press)) {
  // Comes before the first frame can be read, since the feed starts only when the window is shown.
  keepFramesOffTheHeap();
  ui_->setupUi(this);
  view_ = ui_->view_frame;
  ui_->group_camera->hide();
  ui_->button_move->setEnabled(false);
  ui_->button_cancelMove->setEnabled(false);

  view_->clicked = [this](acquire::PixelPos p) { clickAt(p); };
  view_->boxDragged = [this](acquire::PixelPos a, acquire::PixelPos b) { boxAround(a, b); };
  view_->vectorDragged = [this](acquire::PixelPos a, acquire::PixelPos b) { vectorFrom(a, b); };
  // Words for the pointer come in three grades: the offset in the observer's directions when
  // moveWords can work it out, else the plain distance from the frame's world coordinates, which
  // needs no angles, else the pixel alone. A pointer that left the image clears the text.
  view_->pointerMoved = [this](std::optional<acquire::PixelPos> p) {
    pointer_.clear();
    if (p && frame_) {
      const Context c = context_();
      const acquire::PixelPos b = boresight();
      pointer_ = QStringLiteral("x %1 y %2 px")
                     .arg(number(p->x + acquire::kFitsPixelOrigin, 1),
                          number(p->y + acquire::kFitsPixelOrigin, 1));
      std::string why;
      const QString words = moveWords(*p, b, &why);
      double east = 0, north = 0;
      if (!words.isEmpty())
        pointer_ += QStringLiteral(" \u00b7 %1 of the boresight").arg(words);
      else if (frame_->wcs && frame_->wcs->skyOffset(b, *p, &east, &north))
        pointer_ +=
            QStringLiteral(" \u00b7 %1\u2033 from the boresight (Update for the directions)")
                .arg(number(std::hypot(east, north), 2));
    }
    ui_->label_pointer->setText(pointer_);
  };

  // activated fires only for a choice by the user, so setStretch may set the popup's item without
  // being called again from here.
  connect(ui_->popup_stretch, &QComboBox::activated, this, [this](int item) {
    if (item >= 0 && item < static_cast<int>(std::size(kStretches))) setStretch(kStretches[item]);
  });
  connect(ui_->button_fit, &QPushButton::clicked, view_, &FrameView::fit);
  connect(ui_->button_actual, &QPushButton::clicked, this, [this] { view_->setZoom(1); });
  connect(ui_->button_camera, &QPushButton::toggled, ui_->group_camera, &QWidget::setVisible);
  connect(ui_->button_applyCamera, &QPushButton::clicked, this, [this] { applyCamera(); });
  connect(ui_->button_browse, &QPushButton::clicked, this, [this] { chooseFolder(); });
  connect(ui_->button_move, &QPushButton::clicked, this, [this] { confirmMove(); });
  connect(ui_->button_cancelMove, &QPushButton::clicked, this, [this] { cancelMove(); });
  // Return and the keypad's Enter are two different keys to Qt, so both are listed.
  const struct {
    Qt::Key key;
    bool enter;
  } keys[] = {{Qt::Key_Return, true}, {Qt::Key_Enter, true}, {Qt::Key_Escape, false}};
  for (const auto& k : keys) {
    auto* shortcut = new QShortcut(QKeySequence(k.key), this);
    shortcut->setContext(Qt::WindowShortcut);
    const bool isEnter = k.enter;
    connect(shortcut, &QShortcut::activated, this, [this, isEnter] {
      // Enter in a field of the camera's form is that field's; it applies the form.
      if (ui_->group_camera->isAncestorOf(focusWidget())) {
        // Escape in the form ends here without effect, so a pending move is not cancelled by it.
        if (isEnter) applyCamera();
        return;
      }
      if (isEnter)
        confirmMove();
      else
        cancelMove();
    });
  }

  thread_ = new QThread(this);
  thread_->setObjectName(QStringLiteral("frames"));
  feed_ = new FrameFeed(
      [this](std::shared_ptr<const ShownFrame> f) {
        gui::postToMain([this, f = std::move(f)] { showFrame(f); }, this);
      },
      [this](QString text) {
        gui::postToMain([this, text = std::move(text)] { tellFeed(text); }, this);
      });
  // Qt does not move an object that has a parent to another thread, so the feed has none and the
  // destructor must delete it.
  feed_->moveToThread(thread_);
  thread_->start();

  contextTimer_ = new QTimer(this);
  connect(contextTimer_, &QTimer::timeout, this, [this] { contextTick(); });
  YrestoreWindowFrame(this, jog::settings::acquisitionFrame);
}

// The order matters: the notifier and the timer are deleted on their own thread while its loop
// still runs, then the loop ends, and only when the thread is finished may the feed be deleted
// from this one.
AcquisitionWindow::~AcquisitionWindow() {
  stopFeed();
  thread_->quit();
  thread_->wait();
  delete feed_;
}

// Waits until the reader has switched to the folder and taken its first look. Must not be called
// on the reader's own thread, where a blocking queued call would wait for itself.
void AcquisitionWindow::startFeed() {
  const std::string path = camera_.frames;
  QMetaObject::invokeMethod(
      feed_, [feed = feed_, path] { feed->watch(path); }, Qt::BlockingQueuedConnection);
}

void AcquisitionWindow::stopFeed() {
  // A blocking call to a thread whose loop is not running would not return.
  if (thread_->isRunning())
    QMetaObject::invokeMethod(
        feed_, [feed = feed_] { feed->stop(); }, Qt::BlockingQueuedConnection);
}

void AcquisitionWindow::reload() {
  // loadCamera comes first in the condition so that it runs for a hidden window too. That window
  // needs no restart: showEvent starts the feed itself.
  if (loadCamera() && isVisible()) startFeed();
}

// Takes over the context and its camera, and returns whether the frames folder changed. If so, the
// frame, the proposed move and the awaited landing go, since their pixel positions belong to the
// old camera's images.
bool AcquisitionWindow::loadCamera() {
  shownContext_ = context_();
  const acquire::AcquireConfig camera = acquire::loadAcquireConfig(
      shownContext_.instruments ? *shownContext_.instruments : std::optional<PlistValue>(),
      shownContext_.config.index);
  // Must be compared before camera_ is overwritten.
  const bool otherFolder = camera.frames != camera_.frames;
  camera_ = camera;
  fillCameraForm();
  if (otherFolder) {
    frame_.reset();
    view_->setFrame(nullptr);
    pending_.reset();
    afterMove_.reset();
  }
  refreshOverlay();
  return otherFolder;
}

// Another configuration reloads the camera and its form; a change of angles or parity only redraws
// the overlay. Nothing is done when neither changed, so the tick does not disturb what is being
// typed in the form.
void AcquisitionWindow::contextTick() {
  const Context c = context_();
  if (c.config.index != shownContext_.config.index || c.config.name != shownContext_.config.name) {
    reload();
    return;
  }
  // NaN is unequal to itself, so with a plain comparison an angle that is not known would count as
  // turned at every tick and redraw the overlay each second.
  const auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  const bool turned = !same(c.pa, shownContext_.pa) ||
                      !same(c.parallactic, shownContext_.parallactic) ||
                      c.config.parity != shownContext_.config.parity;
  shownContext_ = c;
  if (turned) refreshOverlay();
}

void AcquisitionWindow::showEvent(QShowEvent* event) {
  // Must precede startFeed, which reads the folder from camera_. The feed is started whether or
  // not the folder changed, because hiding stopped it.
  loadCamera();
  startFeed();
  contextTimer_->start(kContextMs);
  QWidget::showEvent(event);
}

void AcquisitionWindow::hideEvent(QHideEvent* event) {
  // A hidden view reads no frames and keeps none.
  contextTimer_->stop();
  // A frame posted before the stop can still arrive later; showFrame turns it away because the
  // window is no longer visible.
  stopFeed();
  frame_.reset();
  view_->setFrame(nullptr);
  QWidget::hideEvent(event);
}

void AcquisitionWindow::closeEvent(QCloseEvent* event) {
  YsaveWindowFrame(this, jog::settings::acquisitionFrame);
  QWidget::closeEvent(event);
  if (closed) closed();
}

void AcquisitionWindow::showFrame(std::shared_ptr<const ShownFrame> frame) {
  if (!isVisible() || !frame) return;
  frame_ = std::move(frame);
  // The reader forgot its last message when it delivered this frame, so both sides start afresh
  // and a returning complaint is shown again.
  feedMessage_.clear();
  ++framesShown_;
  view_->setFrame(frame_);
  // Read with another stretch than the one chosen since: its levels are worked out again here.
  if (!(frame_->stretch == stretch_))
    view_->setLevels(acquire::stretchLevels(frame_->image, stretch_));
  // Has to come before statusText, which includes the landing_ written here.
  noteLanding();
  refreshOverlay();
  ui_->label_status->setText(statusText());
}

void AcquisitionWindow::tellFeed(const QString& text) {
  feedMessage_ = text;
  ui_->label_status->setText(statusText());
}

// Up to three parts, each on its own line and left out when empty: the frame, the reader's last
// message, and the result of the last move.
QString AcquisitionWindow::statusText() const {
  QString text;
  if (frame_) {
    const QString name = QString::fromStdString(frame_->path).section(QLatin1Char('/'), -1);
    // Nanoseconds to milliseconds by whole division: 1,500,000,999 gives 1500.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(frame_->stamp.mtimeNs / 1000000, Qt::UTC);
    text = QStringLiteral("%1 \u00b7 %2 \u00d7 %3 \u00b7 %4 UT \u00b7 %5")
               .arg(name)
               .arg(frame_->image.width())
               .arg(frame_->image.height())
               .arg(t.toString(QStringLiteral("HH:mm:ss")),
                    frame_->wcs ? QStringLiteral("world coordinates")
                                : QStringLiteral("no world coordinates: the plate scale"));
  }
  if (!feedMessage_.isEmpty())
    text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + feedMessage_;
  if (!landing_.isEmpty()) text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + landing_;
  return text;
}

// Depends on the frame as well as the camera's settings, hence NaN for both coordinates while no
// frame is shown.
acquire::PixelPos AcquisitionWindow::boresight() const {
  if (!frame_) return {NAN, NAN};
  return acquire::boresightOn(camera_, frame_->image.meta());
}

acquire::DetectorModel AcquisitionWindow::detector(const Context& c) const {
  return acquire::detectorModel(camera_, c.config.parity);
}

acquire::SkyAngles AcquisitionWindow::angles(const Context& c) const {
  return {c.pa, c.parallactic};
}

acquire::CentroidOptions AcquisitionWindow::centroidOptions() const {
  acquire::CentroidOptions o;
  o.saturation = camera_.saturation;
  return o;
}

// Builds the overlay anew from frame_, pending_ and the present context. Anything put on the view
// in another way, such as the box noStar leaves, is gone after the next call.
void AcquisitionWindow::refreshOverlay() {
  FrameView::Overlay o;
  if (frame_) {
    const Context c = context_();
    o.boresight = boresight();
    o.axes = acquire::frameAxes(frame_->wcs.get(), *o.boresight, angles(c), detector(c),
                                c.config.parity);
  }
  if (pending_) {
    o.from = pending_->from;
    o.to = pending_->to;
    o.box = pending_->box;
    std::string why;
    // When the words cannot be worked out the text stays empty, and the places are still drawn.
    o.text = moveWords(pending_->from, pending_->to, &why);
  }
  view_->setOverlay(o);
}

// Needs a frame: callers check frame_ first. Gives nothing, with *why filled by centroidAt, when
// no star could be measured.
std::optional<acquire::Centroid> AcquisitionWindow::starNear(acquire::PixelPos at,
                                                             std::string* why) const {
  acquire::Centroid c;
  if (acquire::centroidAt(frame_->image, at, centroidOptions(), &c, why) != 0) return std::nullopt;
  return c;
}

// Goes from two pixels to a step on the sky, from there to right and up on the observer's display,
// and then to words. Empty when there is no frame, in which case *why is left as it was, or when
// the offset cannot be worked out. The angles are those of the context now; a move that is sent
// works its own out again.
QString AcquisitionWindow::moveWords(acquire::PixelPos from, acquire::PixelPos to,
                                     std::string* why) const {
  if (!frame_) return {};
  const Context c = context_();
  acquire::BoresightOffset o;
  if (acquire::boresightOffset(frame_->wcs.get(), from, to, angles(c), detector(c), &o, why) != 0)
    return {};
  const acquire::DisplayOffset d = acquire::displayOffset(o.step, c.config.parity);
  return QString::fromStdString(acquire::observerWords(d.right, d.up));
}

void AcquisitionWindow::clickAt(acquire::PixelPos at) {
  if (!frame_) return;
  std::string why;
  const std::optional<acquire::Centroid> star = starNear(at, &why);
  if (!star) {
    noStar(std::nullopt, why);
    return;
  }
  // The move starts at the measured centre of the star, not at the place clicked; true makes the
  // boresight its target.
  propose({star->position, boresight(), true, QStringLiteral("the star"), star->box});
}

// Drops any earlier proposal, so that Enter cannot send a move the observer no longer sees. It
// changes the view's present overlay instead of calling refreshOverlay, which keeps the boresight
// and axes but would lose the box and the words set here. A click passes no box, which removes an
// old one.
void AcquisitionWindow::noStar(std::optional<acquire::PixelBox> box, const std::string& why) {
  pending_.reset();
  FrameView::Overlay o = view_->overlay();
  o.from.reset();
  o.to.reset();
  o.box = box;
  o.text = QStringLiteral("no star here");
  view_->setOverlay(o);
  ui_->label_preview->setText(QString::fromStdString(why));
  ui_->button_move->setEnabled(false);
  ui_->button_cancelMove->setEnabled(false);
}

void AcquisitionWindow::boxAround(acquire::PixelPos a, acquire::PixelPos b) {
  if (!frame_) return;
  // Sorting the corners makes the box the same whichever way it was dragged. From (10.6, 20.2) to
  // (4.4, 30.5) it becomes 4, 20, 11, 31, halves being rounded away from zero.
  const acquire::PixelBox box{static_cast<int>(std::lround(std::min(a.x, b.x))),
                              static_cast<int>(std::lround(std::min(a.y, b.y))),
                              static_cast<int>(std::lround(std::max(a.x, b.x))),
                              static_cast<int>(std::lround(std::max(a.y, b.y)))};
  acquire::Centroid c;
  std::string why;
  if (acquire::measureCentroid(frame_->image, box, centroidOptions(), &c, &why) != 0) {
    // What the box held was no star: said as a click says it.
    noStar(box, why);
    return;
  }
  propose({c.position, boresight(), true, QStringLiteral("the star"), c.box});
}

void AcquisitionWindow::vectorFrom(acquire::PixelPos a, acquire::PixelPos b) {
  if (!frame_) return;
  // Each end snaps to a star when there is one; otherwise it is the place itself.
  std::string unused;
  const std::optional<acquire::Centroid> from = starNear(a, &unused);
  const std::optional<acquire::Centroid> to = starNear(b, &unused);
  Pending p;
  p.from = from ? from->position : a;
  p.to = to ? to->position : b;
  // Also decides the wording later: the preview and noteLanding then speak of the arrow's end, not
  // the boresight.
  p.toBoresight = false;
  p.fromWhat = from ? QStringLiteral("the star") : QStringLiteral("the place");
  propose(p);
}

// Missing words do not forbid the move: the plan is worked out from the angles read when it is
// pressed, so the preview gives the reason and both buttons are enabled all the same.
void AcquisitionWindow::propose(const Pending& p) {
  pending_ = p;
  std::string why;
  const QString words = moveWords(p.from, p.to, &why);
  const QString where = p.toBoresight ? QStringLiteral("onto the boresight")
                                      : QStringLiteral("to the end of the arrow");
  ui_->label_preview->setText(
      words.isEmpty()
          ? QStringLiteral("Move %1 %2: worked out with the angles the move reads (%3). Enter "
                           "moves, Escape cancels.")
                .arg(p.fromWhat, where, QString::fromStdString(why))
          : QStringLiteral("%1: Enter moves %2 %3, Escape cancels.").arg(words, p.fromWhat, where));
  ui_->button_move->setEnabled(true);
  ui_->button_cancelMove->setEnabled(true);
  refreshOverlay();
}

QString AcquisitionWindow::previewText() const {
  // The label also carries hints, refusals and the word that a move was sent, so its text counts
  // as a preview only while a move is pending.
  return pending_ ? ui_->label_preview->text() : QString();
}

// Drops the proposal only. A move already sent is not touched, and afterMove_ stays, so its
// landing is still reported.
void AcquisitionWindow::cancelMove() {
  pending_.reset();
  ui_->label_preview->setText(QStringLiteral("Click a star."));
  ui_->button_move->setEnabled(false);
  ui_->button_cancelMove->setEnabled(false);
  refreshOverlay();
}

jog::PressRequest
AcquisitionWindow::request(const Pending& p, const Context& c,
                           const std::shared_ptr<std::atomic<double>>& planned) const {
  // Needs a frame. The closure holds copies of all it uses and a share of the world coordinates,
  // and does not refer to the window, so it can run on the press's thread while the window shows
  // other frames.
  jog::PressRequest r;
  // The frame's world coordinates and the places on it go with the request: the move is worked
  // out on the press's thread from the angles it reads there.
  r.planFromStatus = [wcs = frame_->wcs, from = p.from, to = p.to, model = detector(c),
                      config = c.config, planned, kind = p.toBoresight ? "acquire " : "vector "](
                         const jog::Status& status, std::string* why) -> std::optional<jog::Plan> {
    acquire::BoresightOffset o;
    if (acquire::boresightOffset(wcs.get(), from, to, {status.pa, status.parallactic}, model, &o,
                                 why) != 0)
      return std::nullopt;
    // The step comes from the status handed in, not from the angles the preview used, so the words
    // in plan.what may differ from those shown before.
    jog::Plan plan = jog::planOffset(o.step, config, status.pa);
    const acquire::DisplayOffset d = acquire::displayOffset(o.step, config.parity);
    plan.what = kind + acquire::observerWords(d.right, d.up);
    // Reached only when the offset could be worked out. Until then planned stays 0, which
    // noteLanding takes as no move yet.
    planned->store(YcurrentTime());
    return plan;
  };
  r.readProbesFirst = true;
  return r;
}

bool AcquisitionWindow::confirmMove() {
  // A pending move can outlast its frame, since hiding the window drops only the frame.
  if (!pending_ || !frame_) return false;
  const Context c = context_();
  // Shared by the closure, which writes it on the press's thread, and afterMove_, which is read
  // here; atomic for that reason, and alive as long as either holds it.
  auto planned = std::make_shared<std::atomic<double>>(0.0);
  std::string why;
  // A refusal leaves pending_ and the buttons as they are, so that Enter can try again.
  if (!press_ || !press_(request(*pending_, c, planned), &why)) {
    ui_->label_preview->setText(QStringLiteral("Not sent: %1").arg(QString::fromStdString(why)));
    return false;
  }
  // Copied out before pending_ is reset. It replaces the wait for an earlier move whose landing
  // was not seen yet.
  afterMove_ = AfterMove{pending_->to, pending_->toBoresight, planned};
  landing_.clear();
  pending_.reset();
  ui_->label_preview->setText(
      QStringLiteral("Sent: the jog window's status line tells how the move goes; the next "
                     "frame shows where the star went."));
  ui_->button_move->setEnabled(false);
  ui_->button_cancelMove->setEnabled(false);
  refreshOverlay();
  return true;
}

// Reports once per move, on the first frame written late enough, by looking for a star at the
// move's target.
void AcquisitionWindow::noteLanding() {
  if (!afterMove_ || !frame_) return;
  const double planned = afterMove_->planned->load();
  const double written = static_cast<double>(frame_->stamp.mtimeNs) / 1e9;
  // With a plan made at 1000.0 s, a frame written at 1000.6 is passed over and one at 1001.2 is
  // used. The file's own time counts, not its arrival, so a late-read old frame is not mistaken
  // for the result.
  if (planned <= 0 || written < planned + kSettleSeconds) return;
  // Copied first, because the reset ends the wait and the lines below still need the target.
  const AfterMove after = *afterMove_;
  afterMove_.reset();
  const QString where =
      after.toBoresight ? QStringLiteral("the boresight") : QStringLiteral("the arrow's end");
  std::string why;
  const std::optional<acquire::Centroid> star = starNear(after.to, &why);
  if (!star) {
    landing_ = QStringLiteral("After the move: no star found at %1 (%2)")
                   .arg(where, QString::fromStdString(why));
    return;
  }
  const Context c = context_();
  acquire::BoresightOffset o;
  if (acquire::boresightOffset(frame_->wcs.get(), star->position, after.to, angles(c), detector(c),
                               &o, &why) != 0) {
    landing_ = QStringLiteral("After the move: the star lies %1 px from %2")
                   .arg(number(std::hypot(o.pixels.x, o.pixels.y), 2), where);
    return;
  }
  // The distance is the length of the two display offsets: 3 right and 4 up give 5.00.
  const acquire::DisplayOffset d = acquire::displayOffset(o.step, c.config.parity);
  landing_ = QStringLiteral("After the move: the star lies %1\u2033 from %2 (%3)")
                 .arg(number(std::hypot(d.right, d.up), 2), where,
                      QString::fromStdString(acquire::observerWords(d.right, d.up)));
}

// The feed gets the stretch for frames to come, and the one on view gets new levels here. A frame
// already on its way with the old stretch is put right in showFrame. A stretch that is not in the
// table leaves the popup's item as it was.
void AcquisitionWindow::setStretch(const acquire::Stretch& stretch) {
  stretch_ = stretch;
  feed_->setStretch(stretch);
  for (size_t i = 0; i < std::size(kStretches); ++i)
    if (kStretches[i] == stretch) ui_->popup_stretch->setCurrentIndex(static_cast<int>(i));
  if (frame_) view_->setLevels(acquire::stretchLevels(frame_->image, stretch));
}

QString AcquisitionWindow::pointerText() const {
  return pointer_;
}

// Overwrites whatever was typed. Only the manual configuration, index 0, can be edited; for the
// others the fields show the instrument list's values and are disabled.
void AcquisitionWindow::fillCameraForm() {
  const bool manual = shownContext_.config.index == 0;
  ui_->group_camera->setTitle(manual ? QStringLiteral("Camera of the manual configuration")
                                     : QStringLiteral("Camera of %1 (from the instrument list)")
                                           .arg(QString::fromStdString(shownContext_.config.name)));
  ui_->edit_frames->setText(QString::fromStdString(camera_.frames));
  ui_->edit_boresightX->setText(fieldText(camera_.boresightX));
  ui_->edit_boresightY->setText(fieldText(camera_.boresightY));
  ui_->edit_plateScale->setText(fieldText(camera_.plateScale));
  ui_->edit_rotation->setText(fieldText(camera_.rotation));
  ui_->edit_saturation->setText(fieldText(camera_.saturation));
  // Item 0 stands for not set, 1 for positive and 2 for negative; applyCamera turns the items back
  // into NaN, 1 and -1 and must keep the same order.
  ui_->popup_detectorParity->setCurrentIndex(std::isnan(camera_.parity) ? 0
                                             : camera_.parity > 0       ? 1
                                                                        : 2);
  for (QWidget* w : std::initializer_list<QWidget*>{
           ui_->edit_frames, ui_->button_browse, ui_->edit_boresightX, ui_->edit_boresightY,
           ui_->edit_plateScale, ui_->edit_rotation, ui_->popup_detectorParity,
           ui_->edit_saturation, ui_->button_applyCamera})
    w->setEnabled(manual);
}

void AcquisitionWindow::applyCamera() {
  if (shownContext_.config.index != 0) return;
  // Starts from the present camera, so settings that have no field in the form are kept.
  acquire::AcquireConfig c = camera_;
  c.frames = ui_->edit_frames->text().trimmed().toStdString();
  c.boresightX = fieldNumber(ui_->edit_boresightX);
  c.boresightY = fieldNumber(ui_->edit_boresightY);
  // The boresight counts only as a pair: 512 with an empty field compares false through the NaN,
  // and both become NaN.
  if (!(c.boresightX > 0 && c.boresightY > 0)) c.boresightX = c.boresightY = NAN;
  const double scale = fieldNumber(ui_->edit_plateScale);
  // An empty or non-positive scale keeps the value there was, unlike the other numbers, which fall
  // back to NaN or, for the rotation, to 0.
  if (scale > 0) c.plateScale = scale;
  const double rotation = fieldNumber(ui_->edit_rotation);
  c.rotation = std::isfinite(rotation) ? rotation : 0;
  const int parity = ui_->popup_detectorParity->currentIndex();
  c.parity = parity == 1 ? 1.0 : parity == 2 ? -1.0 : NAN;
  const double saturation = fieldNumber(ui_->edit_saturation);
  c.saturation = saturation > 0 ? saturation : NAN;
  std::string why;
  const bool stored = acquire::storeManualAcquire(c, &why);
  // The settings are read back instead of being taken from c, so the form shows what
  // loadAcquireConfig returns, and the feed restarts only if the folder differs.
  reload();
  // Shown after the reload, whose first words would cover it.
  if (!stored)
    tellFeed(QStringLiteral("The camera's settings were not stored: %1")
                 .arg(QString::fromStdString(why)));
}

void AcquisitionWindow::chooseFolder() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, QStringLiteral("The camera's frames folder"), ui_->edit_frames->text());
  // A cancelled dialog returns an empty string and leaves the field alone. A chosen folder only
  // fills the field; it takes effect with applyCamera.
  if (!folder.isEmpty()) ui_->edit_frames->setText(folder);
}
