#pragma once
// The controls of the jog window and the configuration window that the controller connects its
// actions from, named as in the layouts and owned by their windows. The controller reaches them
// as its own names; everyone else (tests, benchmarks) through AppDelegate::controls(), to click
// and read them as the observer would.
class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;

struct JogControls {
  // The configuration window.
  QLineEdit* edit_tcs_host = nullptr;
  QLineEdit* edit_tcs_port = nullptr;
  QLineEdit* edit_offset = nullptr;
  QComboBox* popup_inst = nullptr;
  QComboBox* popup_elsign = nullptr;
  QComboBox* popup_parity = nullptr;
  // "Confirm moves": stored by "OK" for every configuration, shown again by setupConfig.
  QCheckBox* check_confirmMoves = nullptr;
  // "Follow the target": stored by "OK" for every configuration, like "Confirm moves".
  QCheckBox* check_followTarget = nullptr;
  // "Check the probes' patrol": stored by "OK" for every configuration, like "Confirm moves".
  QCheckBox* check_probePatrol = nullptr;
  QPushButton* button_ok = nullptr;
  QPushButton* button_cancel = nullptr;

  // The jog window, its readouts and compasses.
  QMainWindow* gpWindow = nullptr;
  QLineEdit* edit_elev = nullptr;
  QLineEdit* edit_para = nullptr;
  QLineEdit* edit_pa = nullptr;
  QLabel* view_compass = nullptr;
  QLabel* view_tele = nullptr;
  QPushButton* button_up = nullptr;
  QPushButton* button_down = nullptr;
  QPushButton* button_left = nullptr;
  QPushButton* button_right = nullptr;
  QPushButton* button_update = nullptr;

  // Its menus.
  QAction* action_preferences = nullptr;
  QAction* action_quit = nullptr;
  QAction* action_showLogfile = nullptr;
  QAction* action_openAppSupport = nullptr;
  QAction* action_helpPage = nullptr;
  QAction* action_showTranscript = nullptr;
  QAction* action_nightVision = nullptr;
  QAction* action_compassMarks = nullptr;
  QAction* action_alwaysOnTop = nullptr;
  QAction* action_aboutWindow = nullptr;
  QAction* action_compassMotion = nullptr;
  QAction* action_acquisitionView = nullptr;
  QAction* action_liveRefresh = nullptr;

  // The step selector, the ledger's readouts and buttons.
  QComboBox* popup_step = nullptr;
  QLabel* label_stepUnit = nullptr;
  QLabel* label_total = nullptr;
  QLabel* label_lastMove = nullptr;
  QPushButton* button_undo = nullptr;
  QPushButton* button_return = nullptr;
  QPushButton* button_zero = nullptr;

  // The status line's parts.
  QLabel* status_link = nullptr;
  QLabel* status_move = nullptr;
  QLabel* status_readings = nullptr;
};
