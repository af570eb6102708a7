#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Copies text into a caller-sized buffer, always NUL-terminated: ASCII is cut at size - 1,
// any other text is copied whole or not at all (the empty string).
char* YstringToBuffer(std::string_view text, char* buffer, int size);

// One row of a class's table of error codes and their messages.
struct YcodeText {
  int32_t code;
  const char* text;
};
// The message of code in the table, or nullptr.
template <size_t N> const char* YtextOfCode(const YcodeText (&table)[N], int32_t code) {
  for (const YcodeText& row : table)
    if (row.code == code) return row.text;
  return nullptr;
}
