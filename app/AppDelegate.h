#pragma once
// The controller of the jog window and the configuration window. It owns both windows (built
// from their .ui layouts), the telescope client and the instrument list; controls are its own
// names (JogControls), as in the layouts. Every operation runs on the main thread and
// never waits for the server: an update's exchanges run on the link's thread, a press (the jog
// core's whole sequence) on a worker of the movers while the link waits for its commands to be
// answered; both hand their results back to the main thread with gui::postToMain, which shows
// them. Lock order where two nest: a move board's mutex, then tcsLock.
//
// The operations are split by concern over several files: AppDelegate.cpp (layout, lifecycle),
// AppDelegate_launch.cpp (start-up), AppDelegate_menu.cpp (log-file and help actions),
// AppDelegate_config.cpp, AppDelegate_status.cpp, AppDelegate_moves.cpp and
// AppDelegate_statusline.cpp (the status line, the readings' age and the live refresh).
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Compass.h"
#include "Configuration.h"
#include "JogControls.h"
#include "Ledger.h"
#include "LinkWords.h"
#include "Move.h"
#include "Press.h"
#include "plist.h"

class VelkIO;
class AcquisitionWindow;
// The controls' classes come with JogControls.h.
class QColor;
class QThreadPool;
class QWidget;
class QEvent;
class QTimer;
class QMessageBox;
class LogWindow;
class HelpWindow;
struct MoveBoard;
struct MoveJob;
class LinkQueue;
namespace gui {
// What the link's jobs remember between them, touched by the link's thread only (and by a press
// the link waits for): the position angle of the last good read, by which a press whose own read
// fails turns its step.
struct LinkMemory {
  double pa = 0;
};
} // namespace gui

namespace Ui {
class JogWindow;
class ConfigWindow;
} // namespace Ui

// The controls are private names of the controller's own (JogControls); controls() shows them.
class AppDelegate : public QObject, private JogControls {
  Q_OBJECT

public:
  // What the constructor does: all of the set-up (tests and tools), or what the jog window's
  // first frame needs, the rest waiting for finishAfterFirstFrame() (the program, which calls
  // it once that frame has shown, so that the observer sees the window sooner).
  enum class Start { AllAtOnce, FirstFrameFirst };
  // Builds the windows from their layouts (neither is shown) and connects every control to its
  // action. Start-up proper is applicationDidFinishLaunching().
  explicit AppDelegate(QObject* parent = nullptr, Start start = Start::AllAtOnce);
  ~AppDelegate() override;
  // What the first frame does not need: the ledger's readouts become selectable, the step field
  // completes typed steps from the list, the link's thread starts and the configuration window
  // is built. Once; the
  // constructor calls it with Start::AllAtOnce.
  void finishAfterFirstFrame();
  // Builds the configuration window and connects its controls, showing the configuration in
  // force once start-up has loaded it; nothing when it is built already. Whatever opens or
  // confirms the configuration builds it first.
  void buildConfigurationWindow();

  // --- Lifecycle (start-up and windows) ---
  void applicationDidFinishLaunching(QObject* notification = nullptr);
  bool applicationShouldTerminateAfterLastWindowClosed(QObject* application);
  bool applicationShouldTerminate(QObject* application);
  void applicationWillTerminate(QObject* notification);
  // The closing window (the jog window or the configuration window).
  void windowWillClose(QObject* window);

  // --- Configuration ---
  void setupConfig();
  // The configuration in force: the controller's fields and the step follow it.
  void applyConfiguration(const jog::Configuration& c);
  // The configuration window's controls show a configuration (in force, or chosen and not yet
  // confirmed); the manual controls are editable for the manual one only.
  void showConfiguration(const jog::Configuration& c);
  // The configuration window's controls by the sender's title: "Pref…" opens the window, "OK"
  // confirms it, the instrument popup shows its choice. Each control is connected to its own
  // function below, traced as action_config.
  void action_config(QObject* sender);

  // --- Status and compasses ---
  // Queues an update on the link and returns; the readouts and compasses change when its replies
  // have come (linkIdle() tells when every queued exchange has been shown).
  void action_update(QObject* sender);
  void updateCompass();
  void drawCompass(QLabel* view, const QColor& color, double north, double east);

  // --- Moves ---
  // A direction button: `times` steps of the step in force, in one move (Shift gives ten).
  void action_move(QObject* sender, int times = 1);
  // The inverse of the ledger's last move; the inverse of its whole az/el total in one move; a
  // new origin without moving. Undo and Return hold and close like a press.
  void action_undo(QObject* sender);
  void action_return(QObject* sender);
  void action_zero(QObject* sender);
  // Zero's button: asks before it starts a new origin (the question's Zero calls action_zero).
  void askZero();
  // The step of one press in the configuration's unit, remembered per configuration.
  double step() const { return _step; }
  void setStep(double step);
  // A typed or chosen step: a positive number becomes the step, anything else shows the old one.
  void takeTypedStep(const QString& text);
  // Reads the shared ledger (the command line writes it too) and shows its total.
  void refreshLedger();
  // A press's worker reports here, on the main thread: each stage, the status it read, its
  // result once its commands have been answered (before the hold), and the end of its hold.
  void pressStage(const QString& state);
  void pressStatusRead(int32_t code, const jog::Status& status, const jog::LinkFailure& failure);
  void moveDone(const jog::PressOutcome& outcome);
  void holdEnded();
  // The link reports a press here, on the main thread: it has started the press, and later the
  // press's commands were answered and the link went on.
  void pressLeftQueue();
  void pressLeftLink();
  // "Total x 1.00 y -2.00″ · az -1.73 el 1.00″" and "Last move 08:45:12 UT".
  QString ledgerText() const;
  QString lastMoveText() const;
  static QString stepText(double value);
  // The workers of the presses' background work: one for every press at once, however many
  // presses are still holding (each holds its worker for about five seconds).
  static QThreadPool* movePool();

  // --- The status line, the readings' age and the live refresh (AppDelegate_statusline.cpp) ---
  // True when no exchange is queued or running on the link and every result has been shown.
  bool linkIdle() const;
  // Presses waiting on the link for an earlier update or press.
  int pressesWaiting() const { return movesWaiting; }
  // The three parts of the status line: the link, the move, the readings.
  QString linkText() const;
  QString moveText() const;
  QString readingsText() const;
  // Readings older than staleSeconds() are marked stale.
  bool readingsStale() const;
  double staleSeconds() const;
  // Shows the status line and the readings' age again (a timer does it every half second).
  void showStatusLine();
  // The live refresh: an update every refreshSeconds() while the jog window is shown, never
  // while a move's exchanges are queued or running. Off by default; remembered.
  void setLiveRefresh(bool on);
  bool liveRefresh() const { return _liveRefresh; }
  int refreshSeconds() const;
  // One tick of the live refresh (the timer's; tests call it to avoid waiting).
  void liveRefreshTick();

  // --- Menu ---
  // By the sender's title, as the menu items are connected to their own functions below.
  void action_file(QObject* sender);
  void action_help(QObject* sender);

  // --- Configuration window: Cancel and Escape close it without storing anything ---
  void action_cancel(QObject* sender);

  // --- View and About (AppDelegate_view.cpp) ---
  // Each toggle takes effect at once and is remembered in the per-user defaults.
  void setNightVision(bool on);
  void setCompassMarks(bool on);
  void setAlwaysOnTop(bool on);
  // The motion over the compasses: the pending step's arrow, the last step, the ledger's total.
  void setCompassMotion(bool on);
  bool compassMotion() const { return _compassMotion; }
  // The direction control that has the pointer, else the one the keyboard focus was moved to
  // with Tab; nullptr for none. Its step is the pending one drawn on the sky compass.
  QPushButton* pendingControl() const;
  bool compassMarks() const { return _compassMarks; }
  // Opens (or brings to the front) the About window; returns it.
  QWidget* action_about(QObject* sender);
  // The About window's text: versions, licence, where settings and logs of the set-up in use are.
  QString aboutText() const;

  // The acquisition view (View > Acquisition View): its window is made the first time it is
  // shown, and shown with the jog window while the toggle is on; remembered per user.
  void setAcquisitionView(bool on);
  // The acquisition view's window; nullptr until it has first been shown.
  AcquisitionWindow* acquisitionWindow() const { return acquisition.get(); }
  // A press the acquisition view has planned, queued on the link as a button's press is; false
  // (with why) when there is no server to send it to.
  bool queueAcquisition(jog::PressRequest request, std::string* why);

  // The configuration window (not owned through this property).
  QWidget* window() const { return _window; }
  void setWindow(QWidget* window) { _window = window; }

  // The title by which actions tell their senders apart: a button's or menu item's text, a
  // popup's selected item, a window's title; empty for anything else.
  static QString senderTitle(const QObject* sender);

  // --- What tests and benchmarks read and set up (the rest is the controls' and actions') ---
  // The controls of both windows, to click and read as the observer would.
  const JogControls& controls() const { return *this; }
  // The configuration in force (as loaded by setupConfig, with the manual values of the last
  // "OK"), and the server it names as the actions use it (the host cut to the buffer's size).
  const jog::Configuration& configuration() const { return config; }
  const char* serverHost() const { return host; }
  int32_t serverPort() const { return port; }
  // The angles of the last good read.
  double elevation() const { return elev; }
  double parallactic() const { return para; }
  double positionAngle() const { return pa; }
  // The three choices below the configuration's fields, as in force: stored by "OK" and read by
  // each press when it starts.
  struct MoveChecks {
    // Whether a press waits for the mount and the probes after its offset and reports how the
    // move arrived (jog::settings::confirmMoves).
    bool confirmMoves = true;
    // Whether presses and updates read the server's target and start a new origin when it
    // changed (jog::settings::followTarget).
    bool followTarget = true;
    // Whether moves are refused when their drag would take a guider probe out of its patrol
    // field (jog::settings::probePatrol).
    bool probePatrol = false;
  };
  const MoveChecks& moveChecks() const { return checks; }
  // Puts choices in force for the next press without storing them (tests and benchmarks that
  // set up a press without the configuration window).
  void setMoveChecks(const MoveChecks& c) { checks = c; }
  // True while the configuration window is open for editing (read by move workers too).
  bool configurationOpen() const { return prefOpen; }
  // The instrument list as loaded at start-up.
  const std::optional<PlistValue>& instrumentList() const { return instruments; }
  // The telescope client presses and updates use (nullptr before the first "OK" with a port);
  // useClient puts one in its place, as "OK" does (benchmarks bring their own).
  std::shared_ptr<VelkIO> currentClient() const;
  void useClient(std::shared_ptr<VelkIO> client);
  // The shared ledger of the set-up in use (from start-up; a benchmark brings its own) and its
  // state as last read and shown.
  std::shared_ptr<jog::LedgerFile> ledgerFile() const { return ledger; }
  void useLedger(std::shared_ptr<jog::LedgerFile> file) { ledger = std::move(file); }
  const jog::LedgerState& ledgerShown() const { return ledgerState; }
  // Seconds since 1970 for the status line and the readings' age: the wall clock unless another
  // is put here. Where start-up asks for the login name. Both are set before they are used.
  void setClock(std::function<double()> c) { clock = std::move(c); }
  void setLoginNameSource(std::function<std::string()> s) { loginNameSource = std::move(s); }

protected:
  // Turns the windows' close events into windowWillClose().
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  // A test's window into the status line's counters (tests/app), which only real presses and
  // updates can bring about otherwise.
  friend struct StatusLineHooks;

  // The state below is declared before the workers' board and the windows, so that it goes
  // after them.
  QMessageBox* zeroQuestion = nullptr; // made on first use, owned by the jog window
  // Seconds since 1970: the wall clock unless setClock put another.
  std::function<double()> clock;
  // What the status line tells of: counters of what the link and the movers are doing, and the
  // link's last outcome (main thread only).
  int linkJobs = 0;      // queued or running on the link, results not yet shown
  int updatesQueued = 0; // updates among them
  int movesWaiting = 0;  // moves queued behind another job
  int movesSending = 0;  // moves from the press until their commands were answered
  int holdsRunning = 0;  // moves holding their connection
  // What the link did last; times are seconds since 1970 by clock (0: never).
  struct LinkShown {
    double lastGood = 0;
    double failingSince = 0;
    // The code the notice showed, what made it fail (1001-1004 behind an open's 1009, else the
    // same) and the system's error behind a failed connection attempt.
    jog::LinkFailure failure;
  };
  LinkShown linkShown;
  // Where start-up asks for the login name; setLoginNameSource replaces it.
  std::function<std::string()> loginNameSource;

  // --- The configuration in force and the last angles read ---
  // As loaded by setupConfig, with the manual values of the last "OK"; host and port are its
  // server as the actions use it, the host cut to the buffer's size.
  jog::Configuration config;
  char host[128] = {};
  int32_t port = 0;
  // The angles of the last good read.
  double pa = 0;
  double elev = 0;
  double para = 0;
  MoveChecks checks;

  // The telescope client, from the first "OK" with a port above 0. Shared so that a move's
  // background work can keep the client it started with alive; tcsLock guards the pointer
  // itself (not the client) between the main thread and those workers.
  std::shared_ptr<VelkIO> tcs;
  mutable std::mutex tcsLock;

  // The instrument list as loaded at start-up: nothing when the file is missing or is not a
  // property list. Its root need not be an array; readers check.
  std::optional<PlistValue> instruments;

  // True while the configuration window is open for editing; read by move workers.
  std::atomic<bool> prefOpen{false};

  // The shared ledger of the set-up in use (from start-up) and its state as last read;
  // ledgerCode is the last read's code (a damaged ledger: jog::kLedgerDamaged) and
  // ledgerTrouble what was wrong, told once.
  std::shared_ptr<jog::LedgerFile> ledger;
  jog::LedgerState ledgerState;
  int32_t ledgerCode = 0;
  std::string ledgerTrouble;
  void connectControls();
  void connectConfigurationControls();
  // The configuration window's instrument list and choices as start-up loaded them.
  void fillConfigurationWindow();
  // applicationDidFinishLaunching has loaded the instrument list and the configuration.
  bool launched = false;
  // What the configuration window's controls and the menu items do, each its own.
  void chooseInstrument();
  void openConfiguration();
  void confirmConfiguration();
  void showLogFile();
  void showTranscript();
  void openAppFolder();
  void showHelp();
  // "OK" with the manual configuration: stores the typed values and puts them in force; false
  // (with a notice) when one is out of range, and then nothing is stored or changed.
  bool confirmManual();
  void setUpMoveControls();
  // The step field's completion from the list, given after the first frame.
  void completeTypedSteps();
  // The moves' board: made by the constructor; the destructor's first act (endMoves) cuts every
  // running press off from the controller and waits until each has closed its connection, so
  // no worker outlives the controller or reaches a field that is going away.
  void startMoves();
  void endMoves();
  std::shared_ptr<MoveBoard> moveBoard;
  // The link: one thread that carries out the updates and the moves' first halves in the order
  // they were asked for. Made by the constructor; the destructor stops it before it ends the
  // moves (a running job may still hand its plan to a mover), dropping what has not started and
  // waiting for the running job. linkMemory holds the position angle of the last good read for
  // the link's own use (a press whose read fails turns its step by it).
  std::unique_ptr<LinkQueue> linkQueue;
  std::shared_ptr<gui::LinkMemory> linkMemory;
  // An update's exchanges, queued on the link.
  void queueUpdate(const std::shared_ptr<VelkIO>& client);
  // A press, queued on the link: the link starts it on a mover and goes on once its commands
  // have been answered and recorded.
  void queueMove(const std::shared_ptr<VelkIO>& client, jog::PressRequest request);
  // Undo and Return: planned by the press from the ledger.
  void queueLedgerMove(jog::MoveKind kind);
  // What every press and update of this window runs with.
  jog::PressSettings pressSettings() const;
  // Results from the link, shown on the main thread.
  struct StatusRead {
    int32_t code = 0;
    double elevation = 0;
    double parallactic = 0;
    double pa = 0;
  };
  void showUpdate(const StatusRead& read, const jog::LinkFailure& failure);
  // Threads: the link's thread runs updateOnLink (an update's exchanges) and the press's
  // pressOnLink (in AppDelegate_moves.cpp); each hands what the window shows back with
  // gui::postToMain to a main-thread function (updateShown; pressLeftQueue and pressLeftLink
  // above), and never waits for the main thread.
  static void updateOnLink(AppDelegate* d, VelkIO& client, const jog::PressSettings& settings,
                           gui::LinkMemory& memory);
  void updateShown(const StatusRead& read, const jog::LinkFailure& failure,
                   const jog::Observation& o);
  void noteLinkGood();
  void noteLinkFailure(const jog::LinkFailure& failure);
  // A failure to reach the server: its line in the log, and a notice (level 1, closing after
  // `seconds`) only when it is new. A failure that repeats the one the status line is already
  // counting (the same codes, no success in between) is not noticed again.
  void reportLinkFailure(const jog::LinkFailure& failure, const std::string& text, int seconds);
  // What the status line says of a press or an update made without a telescope client; `what`
  // says what did not happen ("not sent", "not read").
  QString noServerText(const QString& what) const;
  // A new origin (also over a damaged ledger), written to the move log with why.
  void zeroLedger(const std::string& why = "Zero");
  void showLedger();
  // A press that was not sent (beyond the largest step, no server, nothing to take back): the
  // move line's last result says why.
  void showRefusal(const QString& what, const QString& why);
  void loadStep();
  void showStep();
  void pressed(QPushButton* button);
  void noteClickModifiers(QObject* watched, QEvent* event);
  void notePendingControl(QObject* watched, QEvent* event);
  // Ctrl+arrows (with Shift or not) go to the jog buttons even from the step field, which would
  // take them for moving between words; a step typed there and not yet confirmed is taken first.
  // Whether the event was the field's to give up.
  bool passJogKeys(QObject* watched, QEvent* event);
  // A step stored from elsewhere (skyjog config set step) for the configuration in force: taken
  // and shown at the next refresh, unless the observer is typing one.
  void followStoredStep();
  // The status and total lines grew by `grown` pixels for a longer text (shrank, below 0): the
  // window grows or shrinks below the compasses by what they would lose or gain, so that they
  // keep their size and place (unless it is maximized).
  void keepCompasses(int grown);
  compass::Motion motionOf(bool telescope) const;
  // The step the control under the pointer or the keyboard focus would make, if it makes one.
  std::optional<jog::Step> pendingStep() const;
  double _step = jog::kDefaultStep;
  // The stored step as last read: what followStoredStep compares the store with.
  double storedStepSeen = jog::kDefaultStep;
  bool clickWithShift = false;
  // The last step sent from this window (drawn faintly on the sky compass).
  jog::Step lastStep;
  bool hasLastStep = false;
  // Where the keyboard starts.
  void setUpViewAndAccess();
  void restoreViewSettings();
  // The acquisition view's window, made on first use.
  AcquisitionWindow* openAcquisitionWindow();
  // Draws a compass again from the angles it last showed (after a resize, a palette or screen
  // change, a toggle); nothing when it has shown none yet.
  void redrawCompass(QLabel* view);
  void redrawCompasses();

  // The angles and colour each compass last showed.
  struct Shown {
    bool drawn = false;
    double north = 0;
    double east = 0;
    unsigned rgba = 0;
  };
  Shown shownSky;
  Shown shownTele;
  bool _compassMarks = true;
  bool _compassMotion = true;
  QPushButton* hoveredControl = nullptr;
  QPushButton* focusedControl = nullptr; // reached with Tab or Backtab
  std::unique_ptr<QWidget> aboutWindow;
  // The windows of the log-file and help actions, made on first use.
  std::unique_ptr<LogWindow> logWindow;
  std::unique_ptr<LogWindow> transcriptWindow;
  std::unique_ptr<HelpWindow> helpWindow;
  std::unique_ptr<QMessageBox> folderMessage;
  // The application folder's path, for a desktop without a file browser to show it.
  void showFolderPath();

  // The status line: counters of what the link and the movers are doing (main thread only).
  void setUpStatusLine();
  // The move in progress and the last move's result.
  struct MoveShown {
    QString what;    // "Right 0.1″ · az -0.09 el 0.05″"; empty before any move
    QString state;   // "reading the position angle", "sending", "holding", "ok" ...
    QString result;  // the last result, once its commands were answered
    QString refusal; // a press refused while another move was under way
    std::chrono::steady_clock::time_point holdStart{};
  };
  MoveShown moveShown;
  double readAt = 0; // when the readouts were last read (0: never)
  QString readNote;  // why the last update read nothing, until the next one does
  bool _liveRefresh = false;
  QTimer* statusTimer = nullptr;
  QTimer* refreshTimer = nullptr;

  QWidget* _window = nullptr;
  std::unique_ptr<Ui::JogWindow> jogUi;
  std::unique_ptr<Ui::ConfigWindow> configUi;
  std::unique_ptr<QMainWindow> jogWindow;
  std::unique_ptr<QWidget> configWindow;
  std::unique_ptr<AcquisitionWindow> acquisition;
};
