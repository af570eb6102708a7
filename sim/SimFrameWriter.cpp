/*
 * Makes numbered FITS files from snapshots of the simulated telescope, at a steady beat on a
 * thread of its own. On each beat run() calls writeOne(), which takes a frame from the maker
 * through encode() and writeFile() and then has prune() delete the oldest. open() has to come
 * before start(), since the thread does not make the folder itself. count_ and maker_ are used
 * without a lock, so writeOne() must not be called from elsewhere while the thread runs.
 */
#include "SimFrameWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fitsio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <vector>

#include "cnumbers.h"
#include "syscalls.h"

namespace {

constexpr const char* kPrefix = "zenta-sim-";
constexpr const char* kSuffix = ".fits";
constexpr const char* kTempPrefix = ".zenta-sim-";
constexpr const char* kTempSuffix = ".tmp";

std::string systemError(int err) {
  return strerror_l(err, YcLocale());
}

bool hasEnds(const std::string& name, const char* prefix, const char* suffix) {
  const size_t p = std::strlen(prefix), s = std::strlen(suffix);
  // The name must be longer than both ends together, so the two cannot overlap and something
  // stands between them.
  return name.size() > p + s && name.compare(0, p, prefix) == 0 &&
         name.compare(name.size() - s, s, suffix) == 0;
}

std::string fitsError(int status) {
  char text[FLEN_STATUS + 1] = {};
  fits_get_errstatus(status, text);
  return std::string("cfitsio: ") + text;
}

void writeCard(fitsfile* f, const SimCard& c, int* status) {
  if (c.isText) {
    fits_write_key(f, TSTRING, c.key.c_str(), const_cast<char*>(c.text.c_str()),
                   c.comment.empty() ? nullptr : c.comment.c_str(), status);
  } else {
    double v = c.number;
    fits_write_key(f, TDOUBLE, c.key.c_str(), &v, c.comment.empty() ? nullptr : c.comment.c_str(),
                   status);
  }
}

// The frame's file name: time first, so that names sort as the frames were made.
std::string frameName(double t, uint64_t n) {
  // floor() rather than a plain cast keeps the milliseconds from going negative for times before
  // 1970. With t = 1.5 and n = 1 the name is zenta-sim-19700101T000001500-000001.fits.
  const time_t whole = static_cast<time_t>(std::floor(t));
  tm ut{};
  gmtime_r(&whole, &ut);
  const int ms = std::min(999, static_cast<int>((t - std::floor(t)) * 1000.0));
  return YformatC("%s%04d%02d%02dT%02d%02d%02d%03d-%06llu%s", kPrefix, ut.tm_year + 1900,
                  ut.tm_mon + 1, ut.tm_mday, ut.tm_hour, ut.tm_min, ut.tm_sec, ms,
                  static_cast<unsigned long long>(n), kSuffix);
}

} // namespace

SimFrameWriter::SimFrameWriter(SimTelescope& telescope, SimFrameOptions options)
    : telescope_(telescope), options_(options), maker_(options, telescope.site()) {}

SimFrameWriter::~SimFrameWriter() {
  stop();
}

bool SimFrameWriter::open(std::string* error) {
  const std::string& folder = options_.folder;
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot make " + folder + ": " + systemError(errno);
    return false;
  }
  // EEXIST is also what mkdir gives when a plain file has this name, so the kind is checked
  // separately.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    *error = folder + " is not a folder";
    return false;
  }
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (hasEnds(name, kTempPrefix, kTempSuffix)) std::filesystem::remove(e.path(), ec);
  }
  if (ec) {
    *error = "cannot read " + folder + ": " + ec.message();
    return false;
  }
  return true;
}

bool SimFrameWriter::encode(const SimFrame& frame, std::string* bytes, std::string* error) {
  size_t size = 2880 * 10;
  void* memory = std::malloc(size);
  if (!memory) {
    *error = "out of memory";
    return false;
  }
  fitsfile* f = nullptr;
  // A cfitsio call does nothing once the status is set, so the calls run on unchecked and the
  // first failure is the one reported.
  int status = 0;
  fits_create_memfile(&f, &memory, &size, 2880 * 64, std::realloc, &status);
  // FITS counts its fastest axis first, so the width leads, which matches the row-major pixels.
  long axes[2] = {frame.width, frame.height};
  fits_create_img(f, USHORT_IMG, 2, axes, &status);
  for (const SimCard& c : frame.cards)
    writeCard(f, c, &status);
  fits_write_img(f, TUSHORT, 1, static_cast<LONGLONG>(frame.pixels.size()),
                 const_cast<uint16_t*>(frame.pixels.data()), &status);
  fits_flush_file(f, &status);
  LONGLONG headStart = 0, dataStart = 0, dataEnd = 0;
  fits_get_hduaddrll(f, &headStart, &dataStart, &dataEnd, &status);
  // Closing has its own status so that it cannot hide an earlier one. It leaves the memory to us.
  // cfitsio grows that block in large steps through &memory and &size, so only the bytes up to
  // dataEnd belong to the file.
  int closing = 0;
  if (f) fits_close_file(f, &closing);
  const bool ok =
      status == 0 && closing == 0 && dataEnd > 0 && static_cast<size_t>(dataEnd) <= size;
  if (ok)
    bytes->assign(static_cast<const char*>(memory), static_cast<size_t>(dataEnd));
  else
    *error = fitsError(status != 0 ? status : closing);
  std::free(memory);
  return ok;
}

bool SimFrameWriter::writeFile(const std::string& bytes, double time, std::string* error) {
  // The temporary file lies in the same folder as the target, because rename() replaces a name in
  // one step only within one file system.
  std::string temp = options_.folder + "/" + kTempPrefix + "XXXXXX" + kTempSuffix;
  const int fd = ::mkostemps(temp.data(), static_cast<int>(std::strlen(kTempSuffix)), O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot make a file in " + options_.folder + ": " + systemError(errno);
    return false;
  }
  // Readable by the observer's programs, whoever runs the simulator.
  const bool written = ::fchmod(fd, 0644) == 0 && YwriteAll(fd, bytes.data(), bytes.size());
  // close() may change errno, so the reason for a failed write is saved first.
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  const std::string target = options_.folder + "/" + frameName(time, count_);
  if (!written || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
    *error = "cannot write " + target + ": " + systemError(written ? errno : writeErrno);
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void SimFrameWriter::prune() {
  std::error_code ec;
  std::vector<std::string> ours;
  for (const auto& e : std::filesystem::directory_iterator(options_.folder, ec)) {
    const std::string name = e.path().filename().string();
    if (hasEnds(name, kPrefix, kSuffix)) ours.push_back(name);
  }
  if (ours.size() <= static_cast<size_t>(options_.keep)) return;
  // Names start with the time, so sorting puts the oldest first. With 7 names and keep = 5, the
  // loop removes indexes 0 and 1.
  std::sort(ours.begin(), ours.end());
  for (size_t i = 0; i + static_cast<size_t>(options_.keep) < ours.size(); ++i)
    std::filesystem::remove(options_.folder + "/" + ours[i], ec);
}

bool SimFrameWriter::writeOne(std::string* error) {
  // The number serves as noise seed and as part of the file name. A frame that fails still uses up
  // its number.
  ++count_;
  const SimFrame frame = maker_.render(telescope_.snapshot(), count_);
  std::string bytes;
  if (!encode(frame, &bytes, error) || !writeFile(bytes, frame.time, error)) return false;
  prune();
  return true;
}

void SimFrameWriter::run() {
  using Clock = std::chrono::steady_clock;
  const auto interval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options_.seconds));
  auto next = Clock::now();
  std::string lastError;
  for (;;) {
    std::string error;
    if (!writeOne(&error) && error != lastError)
      std::fprintf(stderr, "zenta-sim: frame not written: %s\n", error.c_str());
    // A success stores an empty text here, so the same fault is reported again if it returns after
    // a good frame.
    lastError = error;
    // On a fixed beat: the time a frame takes to make does not add up from frame to frame.
    next += interval;
    const auto now = Clock::now();
    // Missed beats are dropped, not caught up. With a 2 s interval and a frame that took 5 s, the
    // next one starts at once and the beat goes on from there, at 7 s.
    if (next < now) next = now;
    if (!telescope_.pause(std::chrono::duration_cast<std::chrono::milliseconds>(next - now)))
      return;
  }
}

void SimFrameWriter::start() {
  // Assigning to a std::thread that is still joinable would end the program, hence the test; a
  // second start() does nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void SimFrameWriter::stop() {
  // This only waits. The telescope must have been told to stop, or the join blocks for as long as
  // it runs.
  if (thread_.joinable()) thread_.join();
}
