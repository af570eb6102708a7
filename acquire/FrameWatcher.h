#pragma once
// The newest frame of a guider camera: the camera (or zenta-sim --frames) writes FITS files into
// a folder, and the acquisition view shows the newest one. A configuration names either the
// folder or one file that the camera rewrites.
//
// A frame is taken only once it is complete, so that a file still being written is never read
// half-way: when inotify saw its writer close it or saw it renamed into place (cameras write
// under a temporary name and rename), at once; otherwise when two looks in a row find it with
// the same size and time. A file that inotify saw being written and not yet closed waits for its
// close. Candidates in a folder are regular files (a link is never followed) named *.fits, *.fit
// or *.fts in any case, each also with .gz; names that begin with a dot are a writer's own. The
// newest is the one with the latest modification time (then the greatest name).
//
// Only the newest frame is kept in memory: a new one replaces it, and one that fails to read
// leaves it in place (the message says why).
//
// Ownership: the watcher owns its inotify descriptor and its frame; frame() shares the frame
// with the caller, who may keep it after the watcher has moved on. Thread: one thread at a time
// (the view's timer, or a worker the view hands polls to); poll() reads the frame on the calling
// thread. Use: call poll() whenever notifyFd() turns readable (a QSocketNotifier) and from a
// timer a few times a second as well, since the two looks need a second look and some folders
// (network file systems) tell inotify nothing.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "FileBytes.h"
#include "FitsImage.h"
#include "WorldCoords.h"

namespace acquire {

struct Frame {
  std::string path;
  FileStamp stamp;
  Image image;
  std::unique_ptr<WorldCoords> wcs; // null when the header has none
  std::string wcsMessage;           // why there are none
};

// Reads a frame file and its world coordinates (Image::header). 0, or the reading's code.
int32_t loadFrame(const std::string& path, Frame* out, std::string* message, bool* steady = nullptr,
                  const ReadLimits& limits = {});

// The newest complete frame of a folder or a file as it is now, for a program that looks once:
// it looks again every 100 ms until the newest file holds still, for at most `limit`. 0, or
// kNoFrame with a message saying why: no frame there, the newest one does not read (its
// reading's message), or it was still being written when the time was up.
int32_t newestFrame(const std::string& path, Frame* out, std::string* message,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// Whether a file name is a frame's (above).
bool isFrameName(std::string_view name);

class FrameWatcher {
public:
  struct Options {
    bool useInotify = true; // false: the two looks only (the tests' timer-only path)
    // Frames read with their 16-bit data as codes (ReadLimits::codes): for a view that keeps
    // them compact, which is then spared the floats.
    bool codes = false;
  };
  enum class Result {
    Unchanged, // nothing new since the last poll
    NewFrame,  // a newer frame was read: frame() holds it
    Pending,   // a newer file is still being written (message() names it)
    Failed,    // the newest file or the folder cannot be read (message()); frame() unchanged
  };

  // path: a folder, or a file (which may not exist yet).
  explicit FrameWatcher(std::string path);
  FrameWatcher(std::string path, Options options);
  ~FrameWatcher();
  FrameWatcher(const FrameWatcher&) = delete;
  FrameWatcher& operator=(const FrameWatcher&) = delete;

  Result poll();
  // Readable when the folder has changed; -1 without inotify.
  int notifyFd() const { return notifyFd_; }
  std::shared_ptr<const Frame> frame() const { return frame_; }
  // The newest frame for the caller alone (null when there is none): the watcher lets go of it
  // and keeps only which file it was, so a view that keeps the pixels in another form holds no
  // second copy. frame() is null afterwards, until a newer frame is read.
  std::shared_ptr<Frame> takeFrame() { return std::move(frame_); }
  // What the last Pending or Failed said; empty after a new frame.
  const std::string& message() const { return message_; }
  const std::string& path() const { return path_; }

private:
  enum class Writing { Open, Closed };
  struct Candidate {
    std::string path;
    std::string name;
    FileStamp stamp;
  };
  void watchFolder(const std::string& folder);
  void drainEvents();
  // The newest candidate now; false with message_ set when there is none.
  bool newestCandidate(Candidate* out, bool* folderMissing);
  Result take(const Candidate& c);

  std::string path_;
  Options options_;
  int notifyFd_ = -1;
  int watch_ = -1;
  std::string watchedFolder_;
  std::map<std::string, Writing, std::less<>> writing_; // what inotify saw, by name
  Candidate lastLook_;
  FileStamp failedStamp_;
  std::string failedPath_;
  std::shared_ptr<Frame> frame_;
  // The file and version of the newest frame read, also once it has been taken.
  std::string framePath_;
  FileStamp frameStamp_;
  std::string message_;
};

} // namespace acquire
