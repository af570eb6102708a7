/*
 * Carries work to the application's thread through Qt's event loop, either returning at once or
 * blocking until the work has run.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool gui::isMainThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

void gui::postToMain(std::function<void()> work, QObject* context) {
  if (!work) return;
  if (!context) context = QCoreApplication::instance();
  if (!context) return;
  QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

void gui::runOnMainAndWait(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !work) return;
  // A blocking queued call to the caller's own thread would deadlock, so there the work is called
  // directly.
  if (QThread::currentThread() == app->thread()) {
    work();
    return;
  }
  QMetaObject::invokeMethod(
      app, [&work] { work(); }, Qt::BlockingQueuedConnection);
}
