#pragma once
// What the status, move and end-to-end tests share: a started application whose notices are
// recorded instead of shown, and helpers that confirm a manual configuration and read what the
// jog window shows.
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppFixture.h"
#include "FakeZenta.h"
#include "Logger.h"
#include "Screen.h"
#include "TestEnv.h"
#include "VelkIO.h"

// Every notice the application asks for, with its text, time and level.
class RecordingNotices : public screen::NoticeOpener {
public:
  struct Opened {
    std::string message;
    std::string title;
    int32_t time;
    int32_t level;
  };
  void openNotice(const char* message, const char* title, int32_t time, int32_t level) override {
    std::lock_guard<std::mutex> lock(mutex);
    opened.push_back({message ? message : "", title ? title : "", time, level});
  }
  std::vector<Opened> all() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    opened.clear();
  }

private:
  mutable std::mutex mutex;
  std::vector<Opened> opened;
};

class JogFixture : public StartedApp {
protected:
  std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();

  void SetUp() override {
    previousOpener = screen::noticeOpener();
    screen::installNoticeOpener(notices);
    StartedApp::SetUp();
  }
  void TearDown() override {
    StartedApp::TearDown();
    screen::installNoticeOpener(previousOpener);
  }

  // Fills the manual configuration, presses "OK" (which also runs one status update) and waits
  // until that update has been shown.
  void confirm(const std::string& host, int port, double offset = 0.0, double elsign = 1.0,
               double parity = 1.0) {
    app->controls().popup_inst->setCurrentIndex(0);
    app->controls().edit_tcs_host->setText(QString::fromStdString(host));
    app->controls().edit_tcs_port->setText(QString::number(port));
    app->controls().edit_offset->setText(QString::number(offset, 'f', 3));
    app->controls().popup_elsign->setCurrentIndex(elsign < 0 ? 0 : 1);
    app->controls().popup_parity->setCurrentIndex(parity < 0 ? 0 : 1);
    app->action_config(app->controls().button_ok);
    settle();
  }

  // Presses Update and waits until what it read has been shown.
  void update() {
    app->action_update(app->controls().button_update);
    settle();
  }

  std::string readouts() const {
    return app->controls().edit_elev->text().toStdString() + " " +
           app->controls().edit_para->text().toStdString() + " " +
           app->controls().edit_pa->text().toStdString();
  }

  // Lines of the application log holding the given text.
  int logLinesWith(const std::string& text) const {
    if (!appLog) return 0;
    appLog->sync();
    const std::string log = testenv::readFile(appLog->logfile());
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
      ++n;
    return n;
  }

  std::shared_ptr<VelkIO> client() const { return app->currentClient(); }

  // Opens the configuration window (ending any hold), waits until the server has no connection
  // open and the client has let go, and closes the window again.
  void endHoldsOn(const FakeZenta& server, std::chrono::milliseconds serverWait) {
    app->action_config(app->controls().action_preferences);
    ASSERT_TRUE(server.waitForNoOpenConnections(serverWait));
    // A press whose last exchange failed lost its socket then, but holds its reference until
    // its hold ends: the server's side alone does not tell that the press has let go.
    ASSERT_TRUE(AppFixture::waitFor([&] { return !client() || client()->count() == 0; }, 3000));
    app->window()->close();
  }

private:
  std::shared_ptr<screen::NoticeOpener> previousOpener;
};

// The image a compass view shows.
inline QImage shownImage(const QLabel* view) {
  return view->pixmap().toImage();
}

// The colour of the image at a point given with the origin at the bottom left, y upward.
inline QColor colourAt(const QImage& image, double x, double y) {
  return image.pixelColor(static_cast<int>(std::floor(x)),
                          static_cast<int>(std::floor(image.height() - y)));
}

// A pixel that is (nearly) fully the given opaque colour.
inline bool isColour(const QColor& c, const QColor& want) {
  return c.alpha() > 200 && std::abs(c.red() - want.red()) < 40 &&
         std::abs(c.green() - want.green()) < 40 && std::abs(c.blue() - want.blue()) < 40;
}

// Standard output or error captured for one test without swallowing a failure's reason: the test
// framework prints failures to standard output as they happen, so what was captured is written
// back to its stream when the capture ends, and a capture that an ASSERT left running ends with
// the scope.
class CapturedOutput {
public:
  enum Stream { Stdout, Stderr };
  explicit CapturedOutput(Stream stream) : stream_(stream) {
    if (stream_ == Stdout)
      testing::internal::CaptureStdout();
    else
      testing::internal::CaptureStderr();
  }
  ~CapturedOutput() { text(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  // Ends the capture (the first time) and gives what was written meanwhile.
  const std::string& text() {
    if (capturing_) {
      capturing_ = false;
      text_ = stream_ == Stdout ? testing::internal::GetCapturedStdout()
                                : testing::internal::GetCapturedStderr();
      FILE* to = stream_ == Stdout ? stdout : stderr;
      std::fwrite(text_.data(), 1, text_.size(), to);
      std::fflush(to);
    }
    return text_;
  }

private:
  Stream stream_;
  bool capturing_ = true;
  std::string text_;
};
