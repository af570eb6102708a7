// The telescope configuration: what the configuration window shows from the store or from the
// instrument list, what "OK" stores, logs and makes, and which senders the action answers.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "AppFixture.h"
#include "Logger.h"
#include "TestEnv.h"
#include "VelkIO.h"
#include "prefs.h"

namespace {

const std::string kLongAsciiHost(200, 'h');
std::string longWideHost() {
  std::string s;
  for (int i = 0; i < 100; ++i)
    s += "\xc3\xbc"; // 200 bytes of a two-byte character
  return s;
}

std::string instrumentsXml() {
  return testenv::plistXml(
      "<array>\n"
      "<dict><key>name</key><string>Alpha</string><key>tcsHost</key><string>alpha-tcs</string>"
      "<key>tcsPort</key><integer>5802</integer><key>offset</key><real>-90</real>"
      "<key>elevationSign</key><real>-1</real><key>parity</key><real>1</real></dict>\n"
      "<dict><key>name</key><string>Beta</string><key>tcsHost</key><string>beta-tcs</string>"
      "<key>tcsPort</key><string>901</string><key>offset</key><real>45.5</real>"
      "<key>elevationSign</key><integer>1</integer><key>parity</key><real>-1</real></dict>\n"
      "<dict><key>name</key><string>NoHost</string><key>tcsPort</key><integer>902</integer>"
      "<key>offset</key><real>1</real><key>elevationSign</key><real>1</real>"
      "<key>parity</key><real>1</real></dict>\n"
      "<dict><key>name</key><string>LongHost</string><key>tcsHost</key><string>" +
      kLongAsciiHost +
      "</string><key>tcsPort</key><integer>903</integer></dict>\n"
      "<dict><key>name</key><string>WideHost</string><key>tcsHost</key><string>" +
      longWideHost() +
      "</string><key>tcsPort</key><integer>904</integer></dict>\n"
      "</array>");
}

// Every control of the configuration window as the observer finds it: its kind, whether it can
// be used, what it shows and its tooltip; then the order Tab goes through them.
std::string describe(QWidget* window) {
  std::map<std::string, std::string> parts;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_"))) continue;
    std::ostringstream d;
    d << w->metaObject()->className() << (w->isEnabled() ? "" : " disabled");
    if (auto* e = qobject_cast<QLineEdit*>(w)) d << " text=" << e->text().toStdString();
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      d << " item=" << c->currentIndex() << " of";
      for (int i = 0; i < c->count(); ++i)
        d << " [" << c->itemText(i).toStdString() << "]";
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      d << " text=" << b->text().toStdString() << (b->isChecked() ? " checked" : "");
    d << " tip=" << w->toolTip().toStdString();
    parts[w->objectName().toStdString()] = d.str();
  }
  std::ostringstream all;
  for (const auto& [name, d] : parts)
    all << name << ": " << d << "\n";
  all << "tab:";
  QWidget* first = window->findChild<QWidget*>(QStringLiteral("popup_inst"));
  QWidget* w = first;
  for (int i = 0; w && i < 30; ++i) {
    all << " " << w->objectName().toStdString();
    w = w->nextInFocusChain();
    if (w == first) break;
  }
  return all.str();
}

} // namespace

// Started as the personal account, so that the per-user folders and defaults are the ones in use,
// with an instrument list of five configurations in place before start-up.
class Configuration : public AppFixture {
protected:
  void SetUp() override {
    AppFixture::SetUp();
    const std::string folder = appFolderOf(false);
    std::filesystem::create_directories(folder);
    testenv::writeFile(folder + "/instruments.xml", instrumentsXml());
  }
  void start() {
    launch("obsdev");
    ASSERT_FALSE(sharedSetup);
    ASSERT_EQ(app->controls().popup_inst->count(), 6);
  }

  struct Shown {
    std::string host, port, offset;
    int elsignItem, parityItem;
  };
  Shown shown() const {
    return {app->controls().edit_tcs_host->text().toStdString(),
            app->controls().edit_tcs_port->text().toStdString(),
            app->controls().edit_offset->text().toStdString(),
            app->controls().popup_elsign->currentIndex(),
            app->controls().popup_parity->currentIndex()};
  }
  // A configuration as the five controls show it (port and offset as their texts, the signs as
  // their popup items) and as the program holds it.
  struct InForce {
    std::string host, portText, offsetText;
    int elsignItem, parityItem;
    int port;
    double offset, elsign, parity;
  };
  void expectInForce(const InForce& c) const {
    const Shown s = shown();
    EXPECT_EQ(s.host, c.host);
    EXPECT_EQ(s.port, c.portText);
    EXPECT_EQ(s.offset, c.offsetText);
    EXPECT_EQ(s.elsignItem, c.elsignItem);
    EXPECT_EQ(s.parityItem, c.parityItem);
    EXPECT_EQ(std::string(app->serverHost()), c.host);
    EXPECT_EQ(app->serverPort(), c.port);
    EXPECT_DOUBLE_EQ(app->configuration().offset, c.offset);
    EXPECT_DOUBLE_EQ(app->configuration().elsign, c.elsign);
    EXPECT_DOUBLE_EQ(app->configuration().parity, c.parity);
  }
  // The five manual controls, enabled (true) or disabled, all alike; fails when they differ.
  void expectControlsEnabled(bool enabled) const {
    for (QWidget* w : std::initializer_list<QWidget*>{
             app->controls().edit_tcs_host, app->controls().edit_tcs_port,
             app->controls().edit_offset, app->controls().popup_elsign,
             app->controls().popup_parity})
      EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
  }
  void storeManual(const char* host, int port, double offset, double elsign, double parity) {
    YprefPutCString("dbe_tcs_host", host, false);
    YprefPutInt("dbe_tcs_port", port, false);
    YprefPutDouble("dbe_offset", offset, false);
    YprefPutDouble("dbe_elsign", elsign, false);
    YprefPutDouble("dbe_parity", parity, false);
  }
  // The stored manual configuration is exactly this one.
  void expectStoredManual(const char* host, int port, double offset, double elsign,
                          double parity) const {
    char stored[128];
    EXPECT_STREQ(YprefGetCString("dbe_tcs_host", "", stored, sizeof stored, false), host);
    EXPECT_EQ(YprefGetInt("dbe_tcs_port", 0, false), port);
    EXPECT_DOUBLE_EQ(YprefGetDouble("dbe_offset", 0, false), offset);
    EXPECT_DOUBLE_EQ(YprefGetDouble("dbe_elsign", 0, false), elsign);
    EXPECT_DOUBLE_EQ(YprefGetDouble("dbe_parity", 0, false), parity);
  }
  void choose(int item) {
    app->controls().popup_inst->setCurrentIndex(item);
    app->action_config(app->controls().popup_inst);
  }
  std::shared_ptr<VelkIO> client() const { return app->currentClient(); }
  std::string log() const {
    appLog->sync();
    return testenv::readFile(appLog->logfile());
  }
};

TEST_F(Configuration, FirstRunShowsTheDefaultsWithTheManualControlsEnabled) {
  start();
  EXPECT_EQ(app->controls().popup_inst->currentIndex(), 0);
  expectInForce({"localhost", "5801", "-120.0", 0, 1, 5801, -120.0, -1.0, 1.0});
  expectControlsEnabled(true);
  EXPECT_EQ(client(), nullptr); // start-up makes no client
}

// A choice is shown, and nothing else, until "OK": the configuration window's Cancel leaves the
// store and the moves as they were. Before, choosing stored the index at once and the next press
// used the chosen instrument's angle offset and parity while the title still said Manual.
TEST_F(Configuration, AChoiceIsShownButNeitherStoredNorUsedUntilOk) {
  storeManual("manual-host", 1234, 7.5, 1.0, -1.0);
  start();
  const QString titleBefore = app->controls().gpWindow->windowTitle();

  choose(2);
  // The list gives the port as text.
  const Shown s = shown();
  EXPECT_EQ(s.host, "beta-tcs");
  EXPECT_EQ(s.port, "901");
  EXPECT_EQ(s.offset, "45.5");
  EXPECT_EQ(s.elsignItem, 1);
  EXPECT_EQ(s.parityItem, 0);
  expectControlsEnabled(false);
  // Not stored, not in force: the manual configuration still steers, no client, same title.
  EXPECT_EQ(YprefGetInt("dbe_configuration", -1, false), -1);
  EXPECT_EQ(app->configuration().index, 0);
  EXPECT_EQ(std::string(app->serverHost()), "manual-host");
  EXPECT_DOUBLE_EQ(app->configuration().offset, 7.5);
  EXPECT_DOUBLE_EQ(app->configuration().parity, -1.0);
  EXPECT_EQ(client(), nullptr);
  EXPECT_EQ(app->controls().gpWindow->windowTitle(), titleBefore);
  expectStoredManual("manual-host", 1234, 7.5, 1.0, -1.0);

  // Cancel: the window shows what is in force again, editable; the store is as it was.
  app->action_cancel(app->controls().button_cancel);
  EXPECT_EQ(app->controls().popup_inst->currentIndex(), 0);
  expectInForce({"manual-host", "1234", "7.5", 1, 0, 1234, 7.5, 1.0, -1.0});
  expectControlsEnabled(true);
  EXPECT_EQ(YprefGetInt("dbe_configuration", -1, false), -1);
  // A new start agrees.
  start();
  EXPECT_EQ(app->controls().popup_inst->currentIndex(), 0);

  // Chosen and confirmed: stored and in force; the manual values are untouched.
  choose(2);
  app->action_config(app->controls().button_ok);
  EXPECT_EQ(YprefGetInt("dbe_configuration", -1, false), 2);
  expectInForce({"beta-tcs", "901", "45.5", 1, 0, 901, 45.5, 1.0, -1.0});
  expectStoredManual("manual-host", 1234, 7.5, 1.0, -1.0);

  // Back to the manual configuration: its stored values are shown, editable.
  choose(0);
  EXPECT_EQ(shown().host, "manual-host");
  EXPECT_EQ(shown().port, "1234");
  EXPECT_EQ(shown().offset, "7.5");
  expectControlsEnabled(true);
  EXPECT_EQ(YprefGetInt("dbe_configuration", -1, false), 2);
}

TEST_F(Configuration, InstrumentHostsThatDoNotFitOrAreMissing) {
  start();
  struct Case {
    int item;
    std::string host;
    int port;
  } cases[] = {
      {3, "", 902},                            // no "tcsHost": no server named
      {4, kLongAsciiHost.substr(0, 127), 903}, // ASCII is cut to 127 bytes
      {5, "", 904},                            // other text that does not fit: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    choose(c.item);
    EXPECT_EQ(shown().host, c.host);
    EXPECT_EQ(shown().port, std::to_string(c.port));
    expectControlsEnabled(false);
  }
}

TEST_F(Configuration, StoredIndexBeyondTheListFallsBackToTheManualConfiguration) {
  YprefPutInt("dbe_configuration", 9, false);
  storeManual("manual-host", 1234, 7.5, 1.0, -1.0);
  start();
  EXPECT_EQ(app->controls().popup_inst->currentIndex(), 0);
  EXPECT_STREQ(app->serverHost(), "manual-host");
  EXPECT_EQ(app->serverPort(), 1234);
  EXPECT_EQ(shown().host, "manual-host");
  expectControlsEnabled(true);
  // The stored choice is kept, so that it comes back with the list's entries.
  EXPECT_EQ(YprefGetInt("dbe_configuration", -1, false), 9);
}

TEST_F(Configuration, OkStoresTheManualValuesLogsTheServerAndMakesAClient) {
  start();
  app->controls().edit_tcs_host->setText("tcs1");
  app->controls().edit_tcs_port->setText("900");
  app->controls().edit_offset->setText("12.5");
  app->controls().popup_elsign->setCurrentIndex(1);
  app->controls().popup_parity->setCurrentIndex(0);
  app->action_config(app->controls().action_preferences);
  ASSERT_TRUE(app->configurationOpen());

  app->action_config(app->controls().button_ok);

  expectStoredManual("tcs1", 900, 12.5, 1.0, -1.0);
  EXPECT_DOUBLE_EQ(app->configuration().elsign, 1.0);
  EXPECT_DOUBLE_EQ(app->configuration().parity, -1.0);
  EXPECT_NE(log().find("ZENTA= tcs1:900"), std::string::npos);

  const auto c = client();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->host(), "tcs1");
  EXPECT_EQ(c->port(), 900);
  EXPECT_TRUE(c->online());
  EXPECT_EQ(app->controls().gpWindow->windowTitle(),
            "Skyjogger/" + app->controls().popup_inst->itemText(0));
  EXPECT_FALSE(app->configurationOpen());
  EXPECT_FALSE(app->window()->isVisible());
}

TEST_F(Configuration, OkWithAnInstrumentConfigurationStoresNothingAndUsesTheListsServer) {
  storeManual("manual-host", 1234, 7.5, 1.0, -1.0);
  start();
  choose(1);
  app->action_config(app->controls().button_ok);
  EXPECT_NE(log().find("ZENTA= alpha-tcs:5802"), std::string::npos);
  const auto c = client();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->host(), "alpha-tcs");
  EXPECT_EQ(c->port(), 5802);
  EXPECT_EQ(app->controls().gpWindow->windowTitle(), "Skyjogger/Alpha");
  char host[128];
  EXPECT_STREQ(YprefGetCString("dbe_tcs_host", "", host, sizeof host, false), "manual-host");
}

TEST_F(Configuration, ConfirmMovesIsOnAtFirstAndOkRemembersItForEveryConfiguration) {
  start();
  EXPECT_TRUE(app->controls().check_confirmMoves->isChecked());
  EXPECT_TRUE(app->moveChecks().confirmMoves);
  EXPECT_EQ(app->controls().check_confirmMoves->text().remove('&'), "Confirm moves");

  // Cancel keeps what is stored.
  app->controls().check_confirmMoves->setChecked(false);
  app->action_cancel(app->controls().button_cancel);
  EXPECT_TRUE(app->controls().check_confirmMoves->isChecked());
  EXPECT_TRUE(app->moveChecks().confirmMoves);
  EXPECT_EQ(YprefGetInt("dbe_confirmMoves", -1, false), -1);

  // One choice for all configurations: "OK" stores it with an instrument's configuration too,
  // and it stays enabled where the manual controls are locked.
  choose(1);
  EXPECT_TRUE(app->controls().check_confirmMoves->isEnabled());
  app->controls().check_confirmMoves->setChecked(false);
  app->action_config(app->controls().button_ok);
  EXPECT_FALSE(app->moveChecks().confirmMoves);
  EXPECT_EQ(YprefGetInt("dbe_confirmMoves", -1, false), 0);

  start(); // the next run
  EXPECT_FALSE(app->controls().check_confirmMoves->isChecked());
  EXPECT_FALSE(app->moveChecks().confirmMoves);
  choose(0);
  app->controls().check_confirmMoves->setChecked(true);
  app->action_config(app->controls().button_ok);
  EXPECT_TRUE(app->moveChecks().confirmMoves);
  EXPECT_EQ(YprefGetInt("dbe_confirmMoves", -1, false), 1);
}

TEST_F(Configuration, PortThatIsZeroOrNotANumberMakesNoClient) {
  start();
  for (const char* portText : {"0", "abc", "-5"}) {
    SCOPED_TRACE(portText);
    app->controls().edit_tcs_host->setText("tcs1");
    app->controls().edit_tcs_port->setText(portText);
    app->action_config(app->controls().button_ok);
    EXPECT_EQ(client(), nullptr);
  }
  EXPECT_NE(log().find("ZENTA= tcs1:0"), std::string::npos);
  EXPECT_NE(log().find("ZENTA= tcs1:-5"), std::string::npos);
}

TEST_F(Configuration, OkReplacesTheClient) {
  start();
  app->controls().edit_tcs_host->setText("tcs1");
  app->controls().edit_tcs_port->setText("900");
  app->action_config(app->controls().button_ok);
  const std::weak_ptr<VelkIO> first = client();
  ASSERT_FALSE(first.expired());
  app->controls().edit_tcs_port->setText("901");
  app->action_config(app->controls().button_ok);
  settle();                     // the first update, queued with the first client, has let it go
  EXPECT_TRUE(first.expired()); // the controller held the only reference
  ASSERT_NE(client(), nullptr);
  EXPECT_EQ(client()->port(), 901);
}

TEST_F(Configuration, HostLongerThanTheFieldIsCutBeforeItIsStored) {
  start();
  app->controls().edit_tcs_host->setText(QString::fromStdString(kLongAsciiHost));
  app->controls().edit_tcs_port->setText("0");
  app->action_config(app->controls().button_ok);
  EXPECT_EQ(std::string(app->serverHost()), kLongAsciiHost.substr(0, 127));
  char host[256];
  EXPECT_EQ(std::string(YprefGetCString("dbe_tcs_host", "", host, sizeof host, false)),
            kLongAsciiHost.substr(0, 127));
}

TEST_F(Configuration, SendersAreToldApartByTitle) {
  start();
  app->controls().edit_tcs_port->setText("0"); // a confirmation here must not reach for any server
  struct Case {
    const char* title;
    bool prefOpenAfter;
    bool windowShown;
    bool confirms;
  } cases[] = {
      {"Preferences\u2026", true, true, false},
      {"Prefs", true, true, false},
      {"OK", false, false, true},
      {"Pr", true, false, false},          // too short to be "Pref"
      {"preferences", true, false, false}, // case matters
      {"Cancel", true, false, false},
      {"OK ", true, false, false}, // "OK" must be exact
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Open for editing, so that a confirmation shows by ending it; hidden, so that showing it
    // shows.
    app->action_config(app->controls().action_preferences);
    app->window()->hide();
    const std::string before = log();
    const auto logLines = std::count(before.begin(), before.end(), '\n');
    QPushButton sender(QString::fromUtf8(c.title));
    app->action_config(&sender);
    EXPECT_EQ(app->configurationOpen(), c.prefOpenAfter);
    EXPECT_EQ(app->window()->isVisible(), c.windowShown);
    const std::string after = log();
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n') > logLines, c.confirms);
  }
}

// A typed port of 109633 made a client of port 44097 (wrapped). A value out of range is not
// confirmed: nothing is stored or put in force, the window stays open, and a notice says why.
TEST_F(Configuration, OkWithAValueOutOfRangeConfirmsNothingAndSaysWhy) {
  start();
  app->action_config(app->controls().action_preferences);
  const struct {
    const char* port;
    const char* offset;
    const char* says;
  } cases[] = {
      {"109633", "12.5", "port 109633 is not a port number of at most 65535"},
      {"65536", "12.5", "port 65536 is not a port number of at most 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    app->controls().edit_tcs_host->setText("tcs1");
    app->controls().edit_tcs_port->setText(c.port);
    app->controls().edit_offset->setText(c.offset);
    app->action_config(app->controls().button_ok);
    EXPECT_EQ(client(), nullptr);
    EXPECT_TRUE(app->configurationOpen());
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_FALSE(YprefGetValue("dbe_tcs_host", false).has_value());
    EXPECT_FALSE(YprefGetValue("dbe_tcs_port", false).has_value());
    EXPECT_STREQ(app->serverHost(), "localhost");
    EXPECT_EQ(app->serverPort(), 5801);
    EXPECT_DOUBLE_EQ(app->configuration().offset, -120.0);
    EXPECT_NE(log().find(std::string("the configuration was not confirmed: ") + c.says),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("ZENTA="), std::string::npos);
  }
  // Mended, it is confirmed as ever.
  app->controls().edit_tcs_port->setText("900");
  app->action_config(app->controls().button_ok);
  expectStoredManual("tcs1", 900, 12.5, -1.0, 1.0);
  ASSERT_NE(client(), nullptr);
  EXPECT_EQ(client()->port(), 900);
}

// The ledger issue's stored values: a port the client would wrap, a parity that cancels every
// move, an elevation sign used as a factor. Each is shown and used as its default, and told.
TEST_F(Configuration, StoredValuesOutOfRangeAreShownAndUsedAsTheirDefaultsWithANotice) {
  storeManual("tcs1", 109633, 12.5, 7.5, 0);
  start();
  expectInForce({"tcs1", "5801", "12.5", 0, 1, 5801, 12.5, -1.0, 1.0});
  const std::string where = " ('" + YprefPath(false) + "'): ";
  for (const std::string& told :
       {"the stored dbe_tcs_port 109633 is not a port number of at most 65535" + where +
            "5801 is used instead",
        "the stored dbe_elsign 7.5 is not +1 or -1" + where + "-1 is used instead",
        "the stored dbe_parity 0 is not +1 or -1" + where + "1 is used instead"})
    EXPECT_NE(log().find(told), std::string::npos) << told;
}

// The per-user defaults cannot be written (a regular file where their folder should be): the
// typed configuration still holds for this run, as the fields have always kept new values,
// and a notice says that it was not stored.
TEST_F(Configuration, OkThatCouldNotBeStoredStillHoldsForThisRunAndSaysSo) {
  start();
  const std::string folder = std::filesystem::path(YprefPath(false)).parent_path();
  std::filesystem::remove_all(folder);
  testenv::writeFile(folder, "not a folder");
  app->controls().edit_tcs_host->setText("tcs1");
  app->controls().edit_tcs_port->setText("900");
  app->action_config(app->controls().button_ok);
  ASSERT_NE(client(), nullptr);
  EXPECT_EQ(client()->port(), 900);
  EXPECT_NE(log().find("ZENTA= tcs1:900"), std::string::npos);
  EXPECT_NE(log().find("the configuration holds until the program ends: dbe_tcs_host, "
                       "dbe_tcs_port, dbe_offset, dbe_elsign, dbe_parity could not be written "
                       "to '" +
                       YprefPath(false) + "'"),
            std::string::npos)
      << log();
}

// The program finishes its set-up after the jog window's first frame, and builds the
// configuration window then (or when Preferences asks for it first): built then, it shows,
// confirms and cancels as one built with the jog window does, and the set-up ends the same.
TEST_F(Configuration, AWindowBuiltAfterStartUpShowsAndDoesWhatOneBuiltAtOnceDoes) {
  const struct {
    const char* name;
    std::function<void()> store;
  } cases[] = {
      {"an instrument, moves not confirmed",
       [] {
         YprefPutInt("dbe_configuration", 2, false);
         YprefPutInt("dbe_confirmMoves", 0, false);
       }},
      {"manual, probes' patrol checked",
       [this] {
         storeManual("manual-host", 1234, 7.5, 1.0, -1.0);
         YprefPutInt("dbe_probePatrol", 1, false);
         YprefPutInt("dbe_followTarget", 0, false);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.store();
    start();
    const std::string atOnce = describe(app->window());
    const AppDelegate::MoveChecks checks = app->moveChecks();
    const auto selectable = [this] {
      return std::make_pair(app->controls().label_total->textInteractionFlags(),
                            app->controls().label_lastMove->textInteractionFlags());
    };
    const auto selectableAtOnce = selectable();
    EXPECT_EQ(selectableAtOnce.first, Qt::TextSelectableByMouse);

    launch("obsdev", AppDelegate::Start::FirstFrameFirst);
    EXPECT_EQ(app->window(), nullptr);
    EXPECT_EQ(app->controls().popup_inst, nullptr);
    app->controls().action_preferences->trigger();
    ASSERT_TRUE(app->window());
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_TRUE(app->configurationOpen());
    EXPECT_EQ(describe(app->window()), atOnce);
    EXPECT_EQ(app->moveChecks().confirmMoves, checks.confirmMoves);
    EXPECT_EQ(app->moveChecks().probePatrol, checks.probePatrol);

    // Its controls are connected: Escape cancels, and OK confirms and closes it.
    ASSERT_TRUE(waitFor([&] { return app->window()->isActiveWindow(); }));
    app->controls().edit_offset->setText(QStringLiteral("99"));
    app->controls().edit_offset->setFocus();
    QTest::keyClick(app->controls().edit_offset, Qt::Key_Escape);
    EXPECT_FALSE(app->window()->isVisible());
    EXPECT_FALSE(app->configurationOpen());
    EXPECT_EQ(describe(app->window()), atOnce);

    app->controls().action_preferences->trigger();
    app->controls().button_ok->click();
    QWidget* const built = app->window();
    EXPECT_NE(selectable(), selectableAtOnce);
    app->finishAfterFirstFrame();
    EXPECT_EQ(selectable(), selectableAtOnce);
    EXPECT_EQ(app->window(), built) << "built once";
    EXPECT_FALSE(app->window()->isVisible());
    EXPECT_FALSE(app->configurationOpen());
    EXPECT_EQ(std::string(app->serverHost()), app->configuration().host);
    EXPECT_NE(log().find("ZENTA= " + app->configuration().host + ":"), std::string::npos);
  }
}
