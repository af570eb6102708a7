// The jog window's saved frame, and the end of the program when its last window closes.
#include <algorithm>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include <gtest/gtest.h>

#include "AppFixture.h"
#include "TestEnv.h"
#include "WindowFrame.h"

namespace {

using Frame = AppFixture;

bool frameSaved() {
  return UserDefaults::standardUserDefaults().stringForKey("dbe_windowFrame").has_value();
}

TEST_F(Frame, SavedOnClosingTheVisibleJogWindowAndRestoredAtTheNextStart) {
  launch();
  QMainWindow* jog = app->controls().gpWindow;
  jog->show();
  // A frame the layout allows, larger than its least size, so that it is the one asked for.
  const QSize least = jog->minimumSizeHint();
  const QRect frame(130, 140, std::max(470, least.width() + 30),
                    std::max(350, least.height() + 30));
  jog->setGeometry(frame);
  ASSERT_TRUE(waitFor([&] { return jog->geometry() == frame; })) << jog->geometry().height();
  jog->close();
  ASSERT_TRUE(frameSaved());
  // Written out at once, not at the end of the program.
  EXPECT_NE(testenv::readFile(UserDefaults::standardUserDefaults().path()).find("dbe_windowFrame"),
            std::string::npos);

  launch(); // the next start
  EXPECT_EQ(app->controls().gpWindow->geometry(), frame);
}

TEST_F(Frame, NotSavedForAHiddenJogWindow) {
  launch();
  ASSERT_FALSE(app->controls().gpWindow->isVisible());
  app->controls().gpWindow->close();
  app->windowWillClose(app->controls().gpWindow);
  EXPECT_FALSE(frameSaved());
}

TEST_F(Frame, NothingSavedKeepsTheLayoutsFrame) {
  launch();
  const QSize layoutSize = app->controls().gpWindow->size();
  launch();
  EXPECT_EQ(app->controls().gpWindow->size(), layoutSize);
}

TEST_F(Frame, UnusableSavedFrameLeavesTheWindowAlone) {
  UserDefaults::standardUserDefaults().setString("bm90IGEgZnJhbWU=", "dbe_windowFrame");
  launch();
  EXPECT_TRUE(app->controls().gpWindow->size().isValid());
  EXPECT_FALSE(app->controls().gpWindow->isVisible());
}

TEST_F(Frame, ClosingTheConfigurationWindowSavesNoFrame) {
  launch();
  app->controls().gpWindow->show();
  app->window()->show();
  app->window()->close();
  EXPECT_FALSE(frameSaved());
}

using Lifecycle = AppFixture;

TEST_F(Lifecycle, ClosingTheLastWindowEndsTheProgram) {
  launch();
  EXPECT_TRUE(app->applicationShouldTerminateAfterLastWindowClosed(qApp));
  EXPECT_TRUE(app->applicationShouldTerminate(qApp));
  AppFixture::closeAllNotices();
  const bool before = QApplication::quitOnLastWindowClosed();
  QApplication::setQuitOnLastWindowClosed(
      app->applicationShouldTerminateAfterLastWindowClosed(qApp));
  app->controls().gpWindow->show();
  bool frameWasSaved = false;
  QTimer::singleShot(0, [&] {
    app->controls().gpWindow->close();
    frameWasSaved = frameSaved();
  });
  // A program that does not end would be stopped by this with another code.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(5000);
  const int code = QApplication::exec();
  QApplication::setQuitOnLastWindowClosed(before);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(frameWasSaved);
}

TEST_F(Lifecycle, QuitFromTheMenuEndsTheProgramClosingTheJogWindowFirst) {
  launch();
  AppFixture::closeAllNotices();
  app->controls().gpWindow->show();
  ASSERT_TRUE(waitFor([&] { return app->controls().gpWindow->isVisible(); }));
  QTimer::singleShot(0, [&] { app->controls().action_quit->trigger(); });
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
  guard.start(5000);
  const int code = QApplication::exec();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(app->controls().gpWindow->isVisible());
  // The windows are closed on the way out, so the frame is kept as for a close.
  EXPECT_TRUE(frameSaved());
}

} // namespace
