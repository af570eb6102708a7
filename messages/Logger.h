#pragma once
// Logger: one series of log files plus the list of recent messages and their routing by level.
//
// The file side writes time-stamped lines to <logs folder>/<base><stamp>.log, where the stamp
// follows the period (weekly, daily, hourly) of a clock that may run some hours behind local
// time. The message side keeps the last 128 messages for an attached table, shows the latest in
// an attached field, and opens notices for levels 1 and above through screen::noticeOpener().
//
// Ownership: the Logger owns its strings, locks, lists, timer and stream; it never owns the
// field or the table attached to it. Any thread may write to a Logger. Its three locks
// (fileLock, messageLock, objectLock) are never held together, and none is held while a notice,
// a field or a table is called, so a notice that itself writes to this Logger cannot deadlock.
//
// A Logger whose automatic change of file is on is kept alive by its timer; that needs the
// Logger to be owned by a std::shared_ptr (see setAutoChange).
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "LockedStringList.h"
#include "Screen.h"

class Logger : public screen::MessageTableDataSource, public std::enable_shared_from_this<Logger> {
public:
  // Seconds since 1970; replaceable so that file names and stamps can be pinned in tests.
  using Clock = std::function<int64_t()>;

  // Periods of the file name's stamp: any value other than daily and hourly is weekly.
  static constexpr int32_t kWeekly = 1;
  static constexpr int32_t kDaily = 2;
  static constexpr int32_t kHourly = 3;

  // How a Logger is made: initWithBase:useShared:period:useUT:folder:offset:. The shorter
  // initialisers are these defaults with the values they name (init: all of them).
  struct Options {
    // The prefix of the file names; nullptr: the executable's name in lower case.
    const char* base = nullptr;
    // The shared logs folder, with files every account may write (0666).
    bool useShared = false;
    int32_t period = kWeekly;
    // Stamps of lines in UT rather than local time (the file name is always local).
    bool useUT = false;
    // A subfolder of the logs folder, or nullptr.
    const char* folder = nullptr;
    // Hours taken off the clock before a daily or weekly stamp is read.
    int32_t offset = 9;
  };
  // init
  Logger();
  explicit Logger(const Options& options);

  // Closes the stream, which writes out what is buffered.
  ~Logger() override;

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // ---- Log files ----

  // The path the log file should have at this moment (by the clock).
  std::string logfileName() const;
  // Switches to path and writes the two header lines (the path, then the build) to it.
  void setLogfile(const std::string& path);
  // Starts or stops the automatic change of file (checked every 60 s on the main thread).
  // The work is posted to the main thread. Starting needs the Logger to be owned by a
  // std::shared_ptr, since the running timer keeps it alive; otherwise the request is refused
  // with a line to the system log.
  void setAutoChange(bool on);
  // The timer's action: changeLogfile().
  void fireTimer(screen::RepeatingTimer* timer);
  // Switches to logfileName() when it differs from the current file; true when it switched.
  bool changeLogfile();

  // One time-stamped line; carriage returns and line feeds become spaces. A null text is empty.
  void append(const char* text);
  // The same, and when list is given, "<stamp> <text>" is added to it (under the list's own
  // lock, after the file lock has been released). A line that cannot be written is not added.
  void append(const char* text, LockedStringList* list);
  // Flushes the open stream.
  void sync();
  // Closes the open stream; the next line reopens the same file for appending, without headers.
  void close();

  // Full path of the current log file.
  std::string logfile() const;
  bool showUT() const;
  void setShowUT(bool showUT);
  // 0: close after each line; 1: flush after each line; other: leave it to the stream's buffer.
  int32_t mode() const;
  void setMode(int32_t mode);

  // Routes the failures that the layers below report with YnotifyUser (a preference file
  // that had to be replaced, log lines that cannot be written) to `log` as level-1 messages
  // whose notice closes after `seconds` (0: never). The application installs it once, on its
  // application log, right after making it; the Logger is held weakly, so a Logger that has
  // ended is simply skipped. A null log removes the route. The line is written at once; the
  // rest is posted to the main thread (when one is installed), never waited for, so a worker
  // thread that reports cannot deadlock against a main thread that joins it.
  static void routeUserNotices(const std::shared_ptr<Logger>& log, int32_t seconds = 0);

  // Replaces the clock (nullptr restores the system clock). Set it before the Logger is shared
  // between threads.
  void setClock(Clock clock);

  // ---- Messages ----

  // How message() routes a text: message:level:time:file:suppress:. The shorter forms are
  // these defaults with the values they name (message: all of them).
  struct Routing {
    // Below 0: the log line only (with file); 0: also the list and the field; 1 and above:
    // also a notice with this level.
    int32_t level = 0;
    // The notice's seconds until it closes by itself (0: never).
    int32_t time = 0;
    // Also write the text to the log file.
    bool file = false;
    // Hold back a never-closing notice whose text repeats the last one.
    bool suppress = false;
  };
  void message(const char* text, const Routing& routing);

  // Shows the text in the field and, while a table is attached, stores it in the list.
  void addMessage(const char* text);
  // Attach (or detach with nullptr); neither is owned. The table gets this Logger as its data
  // source. Whoever attaches must detach before the field, the table or the Logger ends.
  void setField(screen::MessageField* field);
  void setTable(screen::MessageTable* table);

  // Data source of the table, main thread. Row 0 is the newest message; column "0" the time,
  // "1" the text, any other number an empty cell; an identifier that is no number reads as 0.
  int64_t numberOfRowsInTableView(screen::MessageTable* table) override;
  std::optional<std::string> tableView(screen::MessageTable* table,
                                       const std::string& columnIdentifier, int64_t row) override;

private:
  struct WriteFailure {
    std::string path;
    std::string text; // empty: nothing to report
  };
  // Records a failed write to path; what to report, or nothing when that file was reported.
  // Caller holds fileLock.
  WriteFailure writeFailedLocked(const std::string& path, std::string text);
  // Opens _logfile for appending (safefile.h); nullptr, with what to tell in *why, when it cannot
  // be. Caller holds fileLock.
  FILE* openLocked(std::string* why);
  // "cannot write to log file '<path>': <reason of err, else of errno>".
  static std::string writeError(const std::string& path, int err = 0);
  // Writes "<stamp> <line>" to the open file, then closes or flushes it as the mode says; the
  // first error number, or 0. Called with fileLock held.
  int writeLineLocked(const char* stamp, const char* line);
  // Tells the user (YnotifyUser: standard error, the system log and the routed application
  // log); called without any lock.
  static void reportWriteFailure(const WriteFailure& failure);

  int64_t now() const;
  // "%b %d %H:%M:%S" of t; caller holds fileLock (the last stamp is cached under it).
  const char* lineStamp(int64_t t, bool ut);

  std::string p_exec;
  std::string p_build;
  std::string p_version;
  std::string baseName;
  std::optional<std::string> last_text; // guarded by objectLock
  std::string folder;
  std::mutex messageLock;
  std::mutex fileLock;
  screen::MessageTable* messageTable = nullptr; // guarded by messageLock
  screen::MessageField* messageField = nullptr; // guarded by messageLock
  // The recent messages shown in the table: a ring of n_msg entries, mesg_head the next to
  // be written.
  struct Recent {
    std::string time;
    std::string text;
  };
  std::vector<Recent> recent; // guarded by messageLock
  int32_t n_msg = 128;
  int32_t mesg_head = 0; // guarded by messageLock
  bool sharedPath = false;
  int32_t period = kWeekly;
  int32_t offset = 9;
  std::unique_ptr<screen::RepeatingTimer> timer; // main thread only
  FILE* file_pointer = nullptr;                  // guarded by fileLock
  std::atomic<bool> _showUT{false};
  std::atomic<int32_t> _mode{0};
  std::string _logfile; // guarded by fileLock
  // Files whose failed opens or writes have been reported (each once); guarded by fileLock.
  std::vector<std::string> failedFiles_;

  std::mutex objectLock;
  Clock clock_;
  // The stamp of the last line, so that a burst of lines in one second formats it once.
  int64_t stampTime_ = -1; // guarded by fileLock
  bool stampUT_ = false;   // guarded by fileLock
  char stampBuf_[32] = {};
};
