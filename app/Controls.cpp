/*
 * Each call hands a lambda to the main thread and blocks until it has run, which is why the
 * lambdas can capture the caller's locals by reference.
 */
#include "Controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <string>

#include "MainThread.h"
#include "text.h"

namespace {
QString stringValue(const QWidget* control) {
  if (auto* e = qobject_cast<const QLineEdit*>(control)) return e->text();
  if (auto* c = qobject_cast<const QComboBox*>(control)) return c->currentText();
  if (auto* b = qobject_cast<const QAbstractButton*>(control)) return b->text();
  if (auto* l = qobject_cast<const QLabel*>(control)) return l->text();
  return {};
}
} // namespace

char* YcontrolGetString(QWidget* control, char* buffer, int size) {
  std::string text;
  // The guard turns null if the widget is destroyed before the main thread gets to the lambda;
  // text then stays empty.
  QPointer<QWidget> guarded(control);
  gui::runOnMainAndWait([&] {
    if (guarded) text = stringValue(guarded).toStdString();
  });
  return YstringToBuffer(text, buffer, size);
}

void YcontrolSetEnabled(QWidget* control, bool enabled) {
  QPointer<QWidget> guarded(control);
  gui::runOnMainAndWait([&] {
    if (guarded) guarded->setEnabled(enabled);
  });
}
