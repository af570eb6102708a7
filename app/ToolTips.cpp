/*
 * Turns long plain tooltips into rich text, singly or across a widget tree, setting only those
 * that change.
 */
#include "ToolTips.h"

#include <QTextDocument>
#include <QWidget>

QString gui::wrappedToolTip(const QString& text) {
  if (text.size() <= kWrapAt || Qt::mightBeRichText(text)) return text;
  // Escaping comes first; done after the replacement, it would turn the inserted break tags into
  // visible text.
  QString html = text.toHtmlEscaped();
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return QStringLiteral("<p>%1</p>").arg(html);
}

void gui::wrapToolTips(QWidget* root) {
  if (!root) return;
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    const QString tip = w->toolTip();
    const QString wrapped = wrappedToolTip(tip);
    if (wrapped != tip) w->setToolTip(wrapped);
  }
}
