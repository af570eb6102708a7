#pragma once
// Tooltips that wrap. The toolkit shows a plain-text tooltip on one line however long it is, so
// a sentence of explanation runs across the screen; as rich text it is wrapped to a readable
// width. Main thread only.
#include <QString>

class QWidget;

namespace gui {

// A plain text made a tooltip that wraps: longer than kWrapAt characters it becomes an escaped
// rich-text paragraph (line breaks kept); shorter, or rich text already, it is left as it is.
QString wrappedToolTip(const QString& text);
inline constexpr int kWrapAt = 70;

// Every tooltip of the widget and its children, made to wrap.
void wrapToolTips(QWidget* root);

} // namespace gui
