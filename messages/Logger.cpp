#include "Logger.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <utility>

#include "bundle.h"
#include "cnumbers.h"
#include "folders.h"
#include "safefile.h"
#include "systemlog.h"

namespace {

// Formats into buf (size bytes); an empty text when the result does not fit.
void formatTime(char* buf, size_t size, const char* format, const struct tm& tm) {
  // Month names and stamps must not follow whatever locale the application switched to.
  if (strftime_l(buf, size, format, &tm, YcLocale()) == 0) buf[0] = '\0';
}

struct tm breakDown(int64_t t, bool ut) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (ut)
    gmtime_r(&tt, &tm);
  else
    localtime_r(&tt, &tm);
  return tm;
}

// A log line never breaks: each carriage return and line feed becomes one space.
std::string oneLine(const char* text) {
  std::string line = text ? text : "";
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

std::string lowerCase(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string orEmpty(const char* text) {
  return text ? text : "";
}

} // namespace

Logger::Logger() : Logger(Options{}) {}

Logger::Logger(const Options& options) {
  p_exec = orEmpty(YbundleExecutable());
  p_build = orEmpty(YbundleVersion());
  p_version = orEmpty(YbundleShortVersion());
  baseName = options.base ? std::string(options.base) : lowerCase(p_exec);
  recent.reserve(static_cast<size_t>(n_msg));
  sharedPath = options.useShared;
  period = options.period;
  offset = options.offset;
  _showUT = options.useUT;
  if (sharedPath) {
    folder = YsharedLogsFolder() + "/" + p_exec;
  } else {
    std::string library = YuserLibraryFolder();
    folder = library.empty() ? YhomeFolder() : library + "/Logs/" + p_exec;
  }
  if (options.folder) folder.append("/").append(options.folder);
  setLogfile(logfileName());
}

Logger::~Logger() {
  if (file_pointer) {
    fclose(file_pointer);
    file_pointer = nullptr;
  }
}

int64_t Logger::now() const {
  return clock_ ? clock_() : static_cast<int64_t>(::time(nullptr));
}

void Logger::setClock(Clock clock) {
  clock_ = std::move(clock);
}

// ---------------------------------------------------------------------------------------------
// Log files

std::string Logger::logfileName() const {
  int64_t t = now();
  if (period != kHourly) t -= static_cast<int64_t>(offset) * 3600;
  const char* format = period == kDaily ? "%Y_%m_%d" : period == kHourly ? "%Y_%m_%d_%H" : "%Y_%W";
  char stamp[32];
  formatTime(stamp, sizeof stamp, format, breakDown(t, false));
  return folder + "/" + baseName + stamp + ".log";
}

void Logger::setLogfile(const std::string& path) {
  // A folder that cannot be made shows as "cannot open file" at the first line. Per user the
  // folders follow the umask, as any other program's would.
  std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    YcreateFolder(path.substr(0, slash), true, sharedPath ? 0777 : -1);
  WriteFailure failure;
  {
    std::lock_guard<std::mutex> guard(fileLock);
    if (file_pointer) {
      if (fclose(file_pointer) != 0) failure = writeFailedLocked(_logfile, writeError(_logfile));
      file_pointer = nullptr;
    }
    _logfile = path;
  }
  if (!failure.text.empty()) reportWriteFailure(failure);
  // The lock is released first: both header lines take it again.
  message(path.c_str(), {.file = true});
  // In the shared set-up the file gets its 0666 when it is opened, on the descriptor.
  append(("build= " + p_build + " (" + p_version + ")").c_str());
}

void Logger::setAutoChange(bool on) {
  std::shared_ptr<Logger> self = weak_from_this().lock();
  if (!self) {
    // Without a shared owner nothing could keep this Logger alive for its timer, and the timer
    // would outlive it; no timer can have been started either, so stopping has nothing to do.
    if (on)
      YsystemLog("cannot start the automatic change of log file '" + logfile() +
                 "': the Logger has no shared owner");
    return;
  }
  screen::postToMainThread([self, on] {
    // Moved out first: dropping the timer drops its hold on the Logger.
    std::unique_ptr<screen::RepeatingTimer> old = std::move(self->timer);
    if (old) {
      old->stop();
      old.reset();
    }
    if (!on) return;
    if (auto main = screen::mainThread())
      self->timer = main->startRepeatingTimer(
          60.0, [self](screen::RepeatingTimer* t) { self->fireTimer(t); });
  });
}

void Logger::fireTimer(screen::RepeatingTimer* /*timer*/) {
  changeLogfile();
}

bool Logger::changeLogfile() {
  std::string name = logfileName();
  if (name == logfile()) return false;
  setLogfile(name);
  return true;
}

const char* Logger::lineStamp(int64_t t, bool ut) {
  if (t != stampTime_ || ut != stampUT_) {
    formatTime(stampBuf_, sizeof stampBuf_, "%b %d %H:%M:%S", breakDown(t, ut));
    stampTime_ = t;
    stampUT_ = ut;
  }
  return stampBuf_;
}

void Logger::append(const char* text) {
  append(text, nullptr);
}

void Logger::append(const char* text, LockedStringList* list) {
  // Most lines have no line break: they are written from the caller's text without a copy.
  const char* line = text ? text : "";
  std::string mended;
  if (std::strpbrk(line, "\r\n")) {
    mended = oneLine(line);
    line = mended.c_str();
  }
  std::string entry;
  WriteFailure failure;
  {
    std::unique_lock<std::mutex> guard(fileLock);
    if (!file_pointer) {
      std::string why;
      file_pointer = openLocked(&why);
      if (!file_pointer) {
        std::string path = _logfile;
        // The system log hears of every lost line; the user once a file, as for a full disk
        // (a log folder that is a regular file fails every open just as a full disk fails every
        // write).
        failure = writeFailedLocked(path, why);
        guard.unlock();
        YsystemLog("cannot open file '" + path + "'");
        if (!failure.text.empty()) reportWriteFailure(failure);
        return;
      }
    }
    const char* stamp = lineStamp(now(), _showUT.load(std::memory_order_relaxed));
    if (const int err = writeLineLocked(stamp, line)) {
      failure = writeFailedLocked(_logfile, writeError(_logfile, err));
    } else if (list) {
      entry.append(stamp).append(" ").append(line);
    }
  }
  if (!failure.text.empty()) reportWriteFailure(failure);
  if (list && !entry.empty()) list->add(std::move(entry));
}

FILE* Logger::openLocked(std::string* why) {
  // Never through a link, never a named pipe or a device: the logs folder of the shared set-up
  // is writable by every account (safefile.h).
  FileError error;
  UniqueFd fd = YopenForWriting(_logfile, true, sharedPath ? 0666 : -1, &error);
  FILE* f = fd ? fdopen(fd.get(), "a") : nullptr;
  if (f) {
    fd.release(); // the stream's now
    return f;
  }
  if (!error) error = {errno ? errno : ENOMEM, "'" + _logfile + "': cannot make a stream", false};
  *why = (error.refused ? "log file " : "cannot open log file ") + error.text;
  return nullptr;
}

std::string Logger::writeError(const std::string& path, int err) {
  if (err == 0) err = errno ? errno : EIO;
  return "cannot write to log file '" + path + "': " + strerror_l(err, YcLocale());
}

int Logger::writeLineLocked(const char* stamp, const char* line) {
  int err = 0;
  if (fprintf(file_pointer, "%s %s\n", stamp, line) < 0) err = errno ? errno : EIO;
  const int32_t mode = _mode.load(std::memory_order_relaxed);
  if (mode == 0) {
    if (fclose(file_pointer) != 0 && err == 0) err = errno ? errno : EIO;
    file_pointer = nullptr;
  } else if (mode == 1) {
    if (fflush(file_pointer) != 0 && err == 0) err = errno ? errno : EIO;
  }
  return err;
}

Logger::WriteFailure Logger::writeFailedLocked(const std::string& path, std::string text) {
  // Once per file: a full disk fails every line, and a report per line would bury the user (and
  // the report, routed back into a log on the same disk, would fail and report again).
  if (std::find(failedFiles_.begin(), failedFiles_.end(), path) != failedFiles_.end()) return {};
  failedFiles_.push_back(path);
  return {path, std::move(text)};
}

void Logger::reportWriteFailure(const WriteFailure& f) {
  YnotifyUser(f.text + "; its lines are lost until this is mended");
}

void Logger::sync() {
  WriteFailure failure;
  {
    std::lock_guard<std::mutex> guard(fileLock);
    if (file_pointer && fflush(file_pointer) != 0)
      failure = writeFailedLocked(_logfile, writeError(_logfile));
  }
  if (!failure.text.empty()) reportWriteFailure(failure);
}

void Logger::close() {
  WriteFailure failure;
  {
    std::lock_guard<std::mutex> guard(fileLock);
    if (file_pointer) {
      if (fclose(file_pointer) != 0) failure = writeFailedLocked(_logfile, writeError(_logfile));
      file_pointer = nullptr;
    }
  }
  if (!failure.text.empty()) reportWriteFailure(failure);
}

std::string Logger::logfile() const {
  std::lock_guard<std::mutex> guard(const_cast<std::mutex&>(fileLock));
  return _logfile;
}

bool Logger::showUT() const {
  return _showUT.load();
}
void Logger::setShowUT(bool showUT) {
  _showUT = showUT;
}
int32_t Logger::mode() const {
  return _mode.load();
}
void Logger::setMode(int32_t mode) {
  _mode = mode;
}

// ---------------------------------------------------------------------------------------------
// Messages

void Logger::message(const char* text, const Routing& routing) {
  const char* t = text ? text : "";
  if (routing.file) append(t);
  if (routing.level < 0) return;
  addMessage(t);
  if (routing.level == 0) return;
  if (routing.suppress) {
    std::lock_guard<std::mutex> guard(objectLock);
    if (last_text && routing.time <= 0 && *last_text == t) return;
    last_text = t;
  }
  // No lock of ours is held here: the notice may write to this Logger from the main thread.
  screen::openNotice(t, p_exec.c_str(), routing.time, routing.level);
}

void Logger::routeUserNotices(const std::shared_ptr<Logger>& log, int32_t seconds) {
  if (!log) {
    YsetUserNoticeHook({});
    return;
  }
  std::weak_ptr<Logger> weak = log;
  YsetUserNoticeHook([weak, seconds](const std::string& text) {
    auto l = weak.lock();
    if (!l) return;
    // The line now; the list, the field and the notice later on the main thread, never waited
    // for: the report may come from a worker that the main thread is joining (a window closing
    // while its link thread's transcript fails), and a notice waits for the main thread.
    l->append(text.c_str());
    auto main = screen::mainThread();
    if (!main) {
      l->message(text.c_str(), {.level = 1, .time = seconds});
      return;
    }
    main->post([weak, text, seconds] {
      if (auto later = weak.lock()) later->message(text.c_str(), {.level = 1, .time = seconds});
    });
  });
}

void Logger::addMessage(const char* text) {
  std::string line = oneLine(text);
  screen::MessageField* field;
  {
    std::lock_guard<std::mutex> guard(messageLock);
    field = messageField;
  }
  // Waits for the main thread, so messageLock must not be held: the table's data-source calls
  // take it there.
  if (field) field->setStringValue(line);

  screen::MessageTable* table;
  {
    std::lock_guard<std::mutex> guard(messageLock);
    table = messageTable;
    if (!table) return;
    char stamp[32];
    formatTime(stamp, sizeof stamp, "%H:%M:%S", breakDown(now(), _showUT.load()));
    const size_t head = static_cast<size_t>(mesg_head);
    Recent entry{stamp, std::move(line)};
    if (recent.size() > head)
      recent[head] = std::move(entry);
    else
      recent.push_back(std::move(entry));
    mesg_head = (mesg_head + 1) % n_msg;
  }
  table->reloadData();
}

void Logger::setField(screen::MessageField* field) {
  std::lock_guard<std::mutex> guard(messageLock);
  messageField = field;
}

void Logger::setTable(screen::MessageTable* table) {
  {
    std::lock_guard<std::mutex> guard(messageLock);
    messageTable = table;
  }
  if (table) table->setDataSource(this);
}

int64_t Logger::numberOfRowsInTableView(screen::MessageTable* /*table*/) {
  std::lock_guard<std::mutex> guard(messageLock);
  return static_cast<int64_t>(recent.size());
}

std::optional<std::string> Logger::tableView(screen::MessageTable* /*table*/,
                                             const std::string& columnIdentifier, int64_t row) {
  // Like a number read from text: leading blanks and a sign allowed, no digits reads as 0.
  long long column = std::strtoll(columnIdentifier.c_str(), nullptr, 10);
  std::lock_guard<std::mutex> guard(messageLock);
  // A negative row would index before the list.
  if (row < 0 || row >= static_cast<int64_t>(recent.size())) return std::nullopt;
  int64_t slot = mesg_head - row - 1;
  if (row >= mesg_head) slot += n_msg;
  if (column == 0) return recent[static_cast<size_t>(slot)].time;
  if (column == 1) return recent[static_cast<size_t>(slot)].text;
  return std::nullopt;
}
