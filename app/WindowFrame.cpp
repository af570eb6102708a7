#include "WindowFrame.h"

#include <QByteArray>
#include <QWidget>

void YrestoreWindowFrame(QWidget* window, const Setting<std::string>& frame) {
  if (!window) return;
  const std::string saved = frame.get();
  if (saved.empty()) return;
  // restoreGeometry refuses data it does not recognise and leaves the window alone.
  window->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(saved)));
}

void YsaveWindowFrame(QWidget* window, const Setting<std::string>& frame) {
  if (!window || !window->isVisible()) return;
  frame.remember(window->saveGeometry().toBase64().toStdString());
}
