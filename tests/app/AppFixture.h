#pragma once
// A jog window application started offscreen in a world of its own. Each test gets fresh HOME,
// XDG and shared-root folders (so per-user defaults, the application folder, logs and the shared
// preference file never meet another test's), a recording desktop opener, and no notices left
// over. Call launch() in the test (after preparing files, if any), or derive from StartedApp.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "AppState.h"
#include "Configuration.h"
#include "Desktop.h"
#include "Notice.h"
#include "TestEnv.h"
#include "bundle.h"
#include "prefs.h"

class AppFixture : public ::testing::Test {
protected:
  // Folders of this test's world.
  std::string world;
  std::string home;
  std::string configHome;
  std::string dataHome;
  std::string stateHome;
  std::string sharedRoot;

  std::unique_ptr<AppDelegate> app;
  // Every URL the application asked the desktop to open, in order.
  std::vector<QUrl> opened;
  // What the stand-in desktop answers: false plays a machine without a launcher.
  bool desktopOpens = true;

  void SetUp() override {
    world = testenv::freshDir("world");
    home = world + "/home";
    configHome = home + "/.config";
    dataHome = home + "/.local/share";
    stateHome = home + "/.local/state";
    sharedRoot = world + "/shared/Library";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
    setenv("SKYJOGGER_SHARED_ROOT", sharedRoot.c_str(), 1);
    // The per-user defaults are one object per process: start each test without the keys the
    // application reads.
    namespace s = jog::settings;
    for (const std::string& key :
         {s::windowFrame.key, s::configuration.key, s::host.key, s::port.key, s::offset.key,
          s::elsign.key, s::parity.key, s::nightVision.key, s::compassMarks.key, s::alwaysOnTop.key,
          s::compassMotion.key, s::maxStep.key, s::maxTotal.key, s::confirmMoves.key})
      UserDefaults::standardUserDefaults().removeObjectForKey(key);
    for (int index = 0; index < 8; ++index)
      UserDefaults::standardUserDefaults().removeObjectForKey(s::step(index).key);
    previousOpener = gui::setDesktopOpener([this](const QUrl& url) {
      opened.push_back(url);
      return desktopOpens;
    });
  }

  void TearDown() override {
    quit();
    closeAllNotices();
    gui::setDesktopOpener(previousOpener);
  }

  // Builds the delegate with its windows (all of its set-up at once, unless told to leave what
  // the first frame does not need for later as the program does) and runs start-up as the given
  // login name.
  void launch(const std::string& login = "observer",
              AppDelegate::Start start = AppDelegate::Start::AllAtOnce) {
    quit();
    YclearProcessState();
    app = std::make_unique<AppDelegate>(nullptr, start);
    app->setLoginNameSource([login] { return login; });
    app->applicationDidFinishLaunching(nullptr);
  }

  // Ends the delegate (its windows go with it) and clears the process-wide state.
  void quit() {
    app.reset();
    YclearProcessState();
  }

  // The application folder of either set-up in this world.
  std::string appFolderOf(bool shared) const {
    return (shared ? sharedRoot + "/Application Support/" : dataHome + "/") + YbundleExecutable();
  }

public:
  // Processes events until cond holds or the time is up; true when it held.
  static bool waitFor(const std::function<bool()>& cond, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
      if (t.elapsed() > timeoutMs) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      QThread::msleep(2);
    }
    return true;
  }

  // Waits until the window has carried out every exchange it queued and shown the results (the
  // window never waits for the server itself).
  void settle(int timeoutMs = 15000) {
    ASSERT_TRUE(waitFor([this] { return app->linkIdle(); }, timeoutMs)) << "the link is still busy";
    // What the last result posted in turn (a failure's notice goes through the logger's post)
    // is shown too, so that a test clearing the notices next does not see it arrive later.
    QCoreApplication::processEvents();
  }

  // Closes every notice and lets the timer drop them, so the next test cascades from the start.
  static void closeAllNotices() {
    for (const auto& n : Notice::notices())
      n->close();
    Notice::fireTimer();
    QCoreApplication::processEvents();
  }

private:
  DesktopOpener previousOpener;
};

// An application started by the default login name, with the default instrument list installed.
class StartedApp : public AppFixture {
protected:
  void SetUp() override {
    AppFixture::SetUp();
    launch();
  }
};
