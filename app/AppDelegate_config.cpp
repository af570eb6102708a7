// The telescope configuration: loading the chosen configuration into the controller and the
// configuration window, and the actions of the configuration controls.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QWidget>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "AppDelegate.h"
#include "AppState.h"
#include "Controls.h"
#include "Logger.h"
#include "VelkIO.h"
#include "prefs.h"
#include "text.h"

namespace {

// Where the digits of a text field's number begin: after leading blanks and an optional sign,
// which *negative reports. Both readers below start the same way, so a field reads alike as an
// int and as a double.
size_t digitsStart(std::string_view text, bool* negative) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n'))
    ++i;
  *negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) *negative = text[i++] == '-';
  return i;
}

// Reads a leading decimal integer the way a text field's intValue does: leading blanks and a
// sign are allowed, reading stops at the first other character, no digits give 0, and a value
// beyond 32 bits is held at the nearest end instead of wrapping.
int32_t leadingInt(std::string_view text) {
  bool negative = false;
  size_t i = digitsStart(text, &negative);
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<long long>(INT32_MAX) + 1)
      value = static_cast<long long>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Reads a leading decimal number as a text field's doubleValue does, independent of the
// process locale (Qt sets it from the environment, where the decimal mark may be a comma).
// Only plain decimal notation counts, so "nan" or "inf" read as 0 rather than poisoning every
// angle computed from the value.
double leadingDouble(std::string_view text) {
  bool negative = false;
  size_t i = digitsStart(text, &negative);
  const size_t numberStart = i;
  auto digits = [&] {
    size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      ++i, ++n;
    return n;
  };
  size_t n = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    n += digits();
  }
  if (n == 0) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      i = j;
      digits();
    }
  }
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data() + numberStart, text.data() + i, value);
  (void)end;
  if (ec != std::errc()) return 0.0;
  return negative ? -value : value;
}

// The number an instrument-list entry holds, read as the list's readers expect: numbers as they
// are, a boolean as 0 or 1, a text by its leading number; anything else (or no entry) is 0.
double plistDouble(const PlistValue* v) {
  if (!v) return 0.0;
  if (const double* r = v->real()) return std::isfinite(*r) ? *r : 0.0;
  if (const int64_t* i = v->integer()) return static_cast<double>(*i);
  if (const bool* b = v->boolean()) return *b ? 1.0 : 0.0;
  if (const std::string* s = v->string()) return leadingDouble(*s);
  return 0.0;
}

int32_t plistInt(const PlistValue* v) {
  if (!v) return 0;
  if (const int64_t* i = v->integer()) {
    if (*i > INT32_MAX) return INT32_MAX;
    if (*i < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(*i);
  }
  if (const std::string* s = v->string()) return leadingInt(*s);
  const double d = plistDouble(v);
  if (d >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (d <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// The element of the instrument list that configuration index names, or nullptr when the
// index names none (the manual configuration, or an index left over from a longer list).
const PlistValue* instrumentAt(const std::optional<PlistValue>& instruments, int index) {
  if (index < 1 || !instruments) return nullptr;
  const PlistArray* list = instruments->array();
  if (!list || static_cast<size_t>(index) > list->size()) return nullptr;
  return &(*list)[static_cast<size_t>(index) - 1];
}

// Item 1 stands for +1, item 0 for -1; a value that is not below 0 (or not a number) is +1.
int signItem(double value) {
  return value < 0 ? 0 : 1;
}
double signOf(const QComboBox* popup) {
  return popup && popup->currentIndex() != 0 ? 1.0 : -1.0;
}

} // namespace

void AppDelegate::setupConfig() {
  int index = YprefGetInt("dbe_configuration", 0, sharedSetup);
  const PlistValue* element = instrumentAt(instruments, index);
  // An index that names no element of the list (entries removed from instruments.xml since it
  // was stored) falls back to the manual configuration. The stored index is left as it is, so
  // the choice comes back if the list does.
  if (!element) index = 0;

  if (popup_inst) popup_inst->setCurrentIndex(index);

  if (index < 1) {
    YprefGetCString("dbe_tcs_host", "localhost", host, sizeof host, sharedSetup);
    port = YprefGetInt("dbe_tcs_port", 5801, sharedSetup);
    offset = YprefGetDouble("dbe_offset", -120.0, sharedSetup);
    elsign = YprefGetDouble("dbe_elsign", -1.0, sharedSetup);
    parity = YprefGetDouble("dbe_parity", 1.0, sharedSetup);
  } else {
    // A missing or non-text "tcsHost" leaves the host empty (no server named); a longer one
    // follows the store's copy rule, so nothing is ever written past the field.
    const PlistValue* h = element->find("tcsHost");
    const std::string* hostText = h ? h->string() : nullptr;
    YstringToBuffer(hostText ? std::string_view(*hostText) : std::string_view(), host, sizeof host);
    port = plistInt(element->find("tcsPort"));
    offset = plistDouble(element->find("offset"));
    elsign = plistDouble(element->find("elevationSign"));
    parity = plistDouble(element->find("parity"));
  }

  if (edit_tcs_host) edit_tcs_host->setText(QString::fromUtf8(host));
  if (edit_tcs_port) edit_tcs_port->setText(QString::asprintf("%d", port));
  if (edit_offset) edit_offset->setText(QString::asprintf("%.1f", offset));
  if (popup_elsign) popup_elsign->setCurrentIndex(signItem(elsign));
  if (popup_parity) popup_parity->setCurrentIndex(signItem(parity));

  const bool manual = index == 0;
  for (QWidget* control : std::initializer_list<QWidget*>{edit_tcs_host, edit_tcs_port, edit_offset,
                                                          popup_elsign, popup_parity})
    YcontrolSetEnabled(control, manual);
}

void AppDelegate::action_config(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));

  if (sender && sender == popup_inst) {
    YprefPutInt("dbe_configuration", popup_inst->currentIndex(), sharedSetup);
    setupConfig();
    return;
  }

  const QString title = senderTitle(sender);
  if (title.startsWith(QStringLiteral("Pref"))) {
    if (QWidget* w = window()) {
      w->show();
      w->raise();
      w->activateWindow();
    }
    prefOpen = true;
    return;
  }
  if (title != QStringLiteral("OK")) return;

  if (popup_inst && popup_inst->currentIndex() == 0) {
    YcontrolGetString(edit_tcs_host, host, sizeof host);
    YprefPutCString("dbe_tcs_host", host, sharedSetup);
    port = leadingInt(edit_tcs_port ? edit_tcs_port->text().toStdString() : std::string());
    YprefPutInt("dbe_tcs_port", port, sharedSetup);
    offset = leadingDouble(edit_offset ? edit_offset->text().toStdString() : std::string());
    YprefPutDouble("dbe_offset", offset, sharedSetup);
    elsign = signOf(popup_elsign);
    YprefPutDouble("dbe_elsign", elsign, sharedSetup);
    parity = signOf(popup_parity);
    YprefPutDouble("dbe_parity", parity, sharedSetup);
  }

  char line[256];
  std::snprintf(line, sizeof line, "ZENTA= %s:%d", host, port);
  if (appLog) appLog->append(line);

  if (gpWindow) {
    gpWindow->setWindowTitle(QStringLiteral("%1/%2").arg(
        QStringLiteral("Skyjogger"), popup_inst ? popup_inst->currentText() : QString()));
    gpWindow->show();
    gpWindow->raise();
    gpWindow->activateWindow();
  }

  // The old client goes out of the controller here; a move still working with it holds its own
  // reference and closes it when its hold ends (it notices the replacement at its next pause).
  std::shared_ptr<VelkIO> replacement;
  prefOpen = false;
  if (port > 0) replacement = std::make_shared<VelkIO>(host, port, true);
  std::shared_ptr<VelkIO> old;
  {
    std::lock_guard<std::mutex> lock(tcsLock);
    old = std::move(tcs);
    tcs = std::move(replacement);
  }
  old.reset();

  if (QWidget* w = window()) w->hide();

  action_update(nullptr);
}

void AppDelegate::action_cancel(QObject* sender) {
  std::fprintf(stderr, "%s:%p\n", __func__, static_cast<void*>(sender));
  // Nothing is stored: the window shows the stored configuration again, and closing it ends the
  // editing as the close button does.
  setupConfig();
  if (QWidget* w = window()) w->close();
}
