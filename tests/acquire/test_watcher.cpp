// The newest frame of a folder: complete files only (closed by their writer, renamed into place,
// or holding still over two looks), links and other names passed over, one frame kept.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "AcquireErrors.h"
#include "FitsMaker.h"
#include "FrameWatcher.h"
#include "TestEnv.h"

using namespace acquire;
using Result = FrameWatcher::Result;

namespace {

// A small frame whose every pixel holds `mark`, to tell frames apart.
std::string frameBytes(double mark) {
  fitsmaker::ImageSpec shape;
  shape.bitpix = 16;
  shape.width = 32;
  shape.height = 32;
  shape.values.assign(32 * 32, mark);
  return fitsmaker::image(shape);
}

// Sets a file's modification time to `age` seconds before now (the order of the frames).
void backdate(const std::string& path, int age) {
  timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes a frame under a hidden temporary name and renames it into place, as cameras do.
void renameIn(const std::string& dir, const std::string& name, double mark) {
  const std::string temp = dir + "/." + name + ".part";
  testenv::writeFile(temp, frameBytes(mark));
  ASSERT_EQ(::rename(temp.c_str(), (dir + "/" + name).c_str()), 0);
}

double markOf(const FrameWatcher& w) {
  return w.frame() ? w.frame()->image.at(0, 0) : -1;
}

// The result of the first poll that gives anything but Pending, within a few polls.
Result settle(FrameWatcher& w) {
  Result r = Result::Pending;
  for (int i = 0; i < 4 && r == Result::Pending; ++i)
    r = w.poll();
  return r;
}

} // namespace

TEST(FrameWatcher, TakesTheNewestFrameAndARenamedOneAtOnceKeepingOnlyOne) {
  const std::string dir = testenv::freshDir("newest");
  fitsmaker::writeTo(dir, "a.fits", frameBytes(1));
  fitsmaker::writeTo(dir, "b.fits", frameBytes(2));
  backdate(dir + "/a.fits", 100);
  backdate(dir + "/b.fits", 50);
  FrameWatcher w(dir);
  ASSERT_GE(w.notifyFd(), 0);
  // Files that were there before the watch have told inotify nothing: two looks.
  EXPECT_EQ(w.poll(), Result::Pending);
  EXPECT_EQ(w.message(), dir + "/b.fits is new: taken when it holds still");
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 2);
  EXPECT_TRUE(w.message().empty());
  EXPECT_EQ(w.poll(), Result::Unchanged);

  std::weak_ptr<const Frame> before = w.frame();
  renameIn(dir, "c.fits", 3);
  // The descriptor a view waits on turns readable.
  pollfd p{w.notifyFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 3);
  EXPECT_EQ(w.frame()->path, dir + "/c.fits");
  EXPECT_TRUE(before.expired()); // the frame before is no longer held
}

TEST(FrameWatcher, AFileStillOpenForWritingIsNotReadUntilItsWriterClosesIt) {
  const std::string dir = testenv::freshDir("writing");
  renameIn(dir, "a.fits", 1);
  FrameWatcher w(dir);
  ASSERT_EQ(settle(w), Result::NewFrame);

  const std::string bytes = frameBytes(2);
  const std::string path = dir + "/b.fits";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size() / 2), static_cast<ssize_t>(bytes.size() / 2));
  // However long the writer pauses, the half it wrote is never taken.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.poll(), Result::Pending);
    EXPECT_EQ(w.message(), path + " is still being written");
    EXPECT_EQ(markOf(w), 1);
  }
  const size_t rest = bytes.size() - bytes.size() / 2;
  ASSERT_EQ(::write(fd, bytes.data() + bytes.size() / 2, rest), static_cast<ssize_t>(rest));
  ::close(fd);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 2);
}

TEST(FrameWatcher, WithoutInotifyAFileIsTakenWhenItHoldsStillAndAHalfIsNeverShown) {
  const std::string dir = testenv::freshDir("looks");
  renameIn(dir, "a.fits", 1);
  FrameWatcher w(dir, {false});
  EXPECT_EQ(w.notifyFd(), -1);
  EXPECT_EQ(w.poll(), Result::Pending);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 1);

  // A writer that stalls half-way holds still too: the half is read, found short, told, and
  // not shown; it is not read again until it changes.
  const std::string bytes = frameBytes(2);
  const std::string path = dir + "/b.fits";
  testenv::writeFile(path, bytes.substr(0, bytes.size() / 2));
  EXPECT_EQ(w.poll(), Result::Pending);
  EXPECT_EQ(w.poll(), Result::Failed);
  EXPECT_NE(w.message().find(path + " is truncated"), std::string::npos) << w.message();
  EXPECT_EQ(markOf(w), 1);
  EXPECT_EQ(w.poll(), Result::Unchanged);
  testenv::writeFile(path, bytes);
  EXPECT_EQ(w.poll(), Result::Pending);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 2);
}

TEST(FrameWatcher, PassesOverLinksFoldersHiddenFilesAndOtherNames) {
  const std::string dir = testenv::freshDir("names");
  renameIn(dir, "old.fit", 1);
  backdate(dir + "/old.fit", 100);
  renameIn(dir, "elsewhere.fits", 9);
  const std::string outside = testenv::freshDir("outside");
  ASSERT_EQ(::rename((dir + "/elsewhere.fits").c_str(), (outside + "/elsewhere.fits").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/elsewhere.fits").c_str(), (dir + "/link.fits").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder.fits").c_str(), 0755), 0);
  testenv::writeFile(dir + "/.hidden.fits", frameBytes(9));
  testenv::writeFile(dir + "/notes.txt", "not a frame");
  testenv::writeFile(dir + "/x.fits.part", frameBytes(9));
  FrameWatcher w(dir);
  EXPECT_EQ(settle(w), Result::NewFrame);
  EXPECT_EQ(w.frame()->path, dir + "/old.fit");

  const char* frames[] = {"a.fits", "a.FITS", "a.fit", "a.fts", "A.Fts", "a.fits.gz", "a.fit.GZ"};
  for (const char* name : frames)
    EXPECT_TRUE(isFrameName(name)) << name;
  const char* others[] = {".a.fits", "a.fits.part", "a.txt", "fits", "a.gz", "a.fits~", ""};
  for (const char* name : others)
    EXPECT_FALSE(isFrameName(name)) << name;
}

TEST(FrameWatcher, ADamagedNewestFrameIsToldAndTheFrameBeforeKept) {
  const std::string dir = testenv::freshDir("damaged");
  renameIn(dir, "a.fits", 1);
  FrameWatcher w(dir);
  ASSERT_EQ(settle(w), Result::NewFrame);
  const std::string temp = dir + "/.b.part";
  testenv::writeFile(temp, "this is no image");
  ASSERT_EQ(::rename(temp.c_str(), (dir + "/b.fits").c_str()), 0);
  EXPECT_EQ(w.poll(), Result::Failed);
  EXPECT_NE(w.message().find(dir + "/b.fits is not a FITS file"), std::string::npos) << w.message();
  EXPECT_EQ(markOf(w), 1);
  EXPECT_EQ(w.poll(), Result::Unchanged); // not read again while it stays as it is
  renameIn(dir, "c.fits", 3);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 3);
}

TEST(FrameWatcher, ANamedFileIsWatchedFromBeforeItExistsAndAsItIsRewritten) {
  const std::string dir = testenv::freshDir("named");
  const std::string path = dir + "/guider.fits";
  FrameWatcher w(path);
  EXPECT_EQ(w.poll(), Result::Failed);
  EXPECT_EQ(w.message(), path + ": No such file or directory");
  renameIn(dir, "guider.fits", 1);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 1);
  renameIn(dir, "other.fits", 7); // another file of the folder is no concern of this watcher
  EXPECT_EQ(w.poll(), Result::Unchanged);
  renameIn(dir, "guider.fits", 2);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 2);
}

TEST(FrameWatcher, AFolderThatIsMissingOrEmptySaysSoAndIsWatchedOnceItHoldsFrames) {
  const std::string dir = testenv::freshDir("later") + "/frames";
  FrameWatcher w(dir);
  EXPECT_EQ(w.poll(), Result::Failed);
  EXPECT_EQ(w.message(), dir + ": No such file or directory");
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  EXPECT_EQ(w.poll(), Result::Failed);
  EXPECT_EQ(w.message(), dir + " holds no frame (*.fits, *.fit, *.fts) yet");
  renameIn(dir, "a.fits", 4);
  EXPECT_EQ(w.poll(), Result::NewFrame);
  EXPECT_EQ(markOf(w), 4);
}
