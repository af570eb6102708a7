#include "WindowFrame.h"

#include <QByteArray>
#include <QWidget>

#include "prefs.h"

void YrestoreWindowFrame(QWidget* window, const char* name) {
  if (!window || !name) return;
  const auto saved = UserDefaults::standardUserDefaults().stringForKey(name);
  if (!saved || saved->empty()) return;
  // restoreGeometry refuses data it does not recognise and leaves the window alone.
  window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*saved)));
}

void YsaveWindowFrame(QWidget* window, const char* name) {
  if (!window || !name || !window->isVisible()) return;
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  defaults.setString(window->saveGeometry().toBase64().toStdString(), name);
  defaults.synchronize();
}
