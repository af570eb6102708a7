#pragma once
// The acquisition view: a window of its own that shows the newest frame of the configuration's
// guider camera, and moves the telescope by a click on a star.
//
// A click (or a box dragged around a star) measures the star's centroid and previews the move
// that puts it on the boresight: an arrow from the star to the boresight and the distance in the
// observer's words ("3.20″ right, 1.10″ up"); Enter (or Move) sends it, Escape (or Cancel)
// forgets it; "no star here" when there is none. A drag with Shift from one place to another
// previews the move that takes what is at the first to the second, for an offset between two
// objects. A move is handed to the jog window's link as a press of the jog core, planned there
// from the angles the press reads (PressRequest::planFromStatus): the limits, the ledger, the
// confirmation, the status line and the move log are the jog window's. The first frame written
// a second after the move was planned is measured again and tells where the star went.
//
// What it needs from the jog window comes through two functions: the context (the configuration
// in force, the instrument list, the set-up and the last angles read) and the press (which queues
// a request on the link; false with why when there is nobody to send it to). The window reads
// the context when it is shown, once a second while it is, and for every readout.
//
// Frames are read on a thread of the window's own (a FrameWatcher told by inotify and a timer),
// turned there into the compact form of FrameDisplay.h and handed to the main thread: only the
// frame shown is kept, and only while the window is shown.
//
// Ownership: the jog window's controller owns the window; the window owns its reader thread and
// stops it before it goes. Main thread only.
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AcquireConfig.h"
#include "Configuration.h"
#include "FrameView.h"
#include "Press.h"
#include "plist.h"

class QThread;
class QTimer;
class FrameFeed;
namespace Ui {
class AcquisitionWindow;
}

class AcquisitionWindow : public QWidget {
public:
  struct Context {
    jog::Configuration config; // in force, with the values the jog window turns its moves by
    const std::optional<PlistValue>* instruments = nullptr;
    // The angles of the last update; NaN before any.
    double pa = NAN;
    double parallactic = NAN;
  };
  using Press = std::function<bool(jog::PressRequest request, std::string* why)>;

  AcquisitionWindow(std::function<Context()> context, Press press, QWidget* parent = nullptr);
  ~AcquisitionWindow() override;

  // Called when the window is closed by its own close button (the View toggle follows it).
  std::function<void()> closed;

  // The camera of the configuration in force, read again (another configuration was chosen, or
  // its settings changed elsewhere); the frames shown follow it.
  void reload();
  const acquire::AcquireConfig& camera() const { return camera_; }
  FrameView* view() const { return view_; }

  // The gestures, as the view reports them (frame pixel coordinates, FitsImage.h's).
  void clickAt(acquire::PixelPos at);
  void boxAround(acquire::PixelPos a, acquire::PixelPos b);
  void vectorFrom(acquire::PixelPos a, acquire::PixelPos b);
  bool hasPreview() const { return pending_.has_value(); }
  QString previewText() const;
  // Enter and Escape: sends the move previewed (false, and says why, when it was not handed on),
  // or forgets it.
  bool confirmMove();
  void cancelMove();

  void setStretch(const acquire::Stretch& stretch);
  acquire::Stretch stretch() const { return stretch_; }
  // The readouts: the pointer's place, the frame and what the reader says, where the last move
  // took the star.
  QString pointerText() const;
  QString statusText() const;
  QString landingText() const { return landing_; }
  // Frames shown since the window was made.
  int framesShown() const { return framesShown_; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  struct Pending {
    acquire::PixelPos from;
    acquire::PixelPos to;
    bool toBoresight = true;
    QString fromWhat; // "the star", "the place"
    std::optional<acquire::PixelBox> box;
  };
  struct AfterMove {
    acquire::PixelPos to;
    bool toBoresight = true;
    // When the press planned the move (seconds since 1970), set by the press's thread; 0 before.
    std::shared_ptr<std::atomic<double>> planned;
  };

  void showFrame(std::shared_ptr<const ShownFrame> frame);
  void tellFeed(const QString& text);
  void startFeed();
  void stopFeed();
  // Reads the camera of the configuration in force; true when its frames are elsewhere now.
  bool loadCamera();
  void contextTick();
  void fillCameraForm();
  void applyCamera();
  void chooseFolder();
  void propose(const Pending& p);
  // "no star here" where the click was (or in the box dragged), with why; nothing pending.
  void noStar(std::optional<acquire::PixelBox> box, const std::string& why);
  void refreshOverlay();
  void noteLanding();
  acquire::PixelPos boresight() const;
  acquire::DetectorModel detector(const Context& c) const;
  acquire::SkyAngles angles(const Context& c) const;
  acquire::CentroidOptions centroidOptions() const;
  // The star near a place, or nothing (*why says so).
  std::optional<acquire::Centroid> starNear(acquire::PixelPos at, std::string* why) const;
  // The preview's words of the move from one place to another with the angles of the moment;
  // empty (with *why) when they are not known yet.
  QString moveWords(acquire::PixelPos from, acquire::PixelPos to, std::string* why) const;
  jog::PressRequest request(const Pending& p, const Context& c,
                            const std::shared_ptr<std::atomic<double>>& planned) const;

  std::unique_ptr<Ui::AcquisitionWindow> ui_;
  FrameView* view_ = nullptr;
  std::function<Context()> context_;
  Press press_;
  Context shownContext_;
  acquire::AcquireConfig camera_;
  acquire::Stretch stretch_;
  std::shared_ptr<const ShownFrame> frame_;
  std::optional<Pending> pending_;
  std::optional<AfterMove> afterMove_;
  QString feedMessage_;
  QString landing_;
  QString pointer_;
  int framesShown_ = 0;
  QThread* thread_ = nullptr;
  FrameFeed* feed_ = nullptr;
  QTimer* contextTimer_ = nullptr;
};
