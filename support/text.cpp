#include "text.h"

#include <algorithm>
#include <cstring>

char* YstringToBuffer(std::string_view text, char* buffer, int size) {
  // A buffer that cannot even hold the terminating NUL is left untouched.
  if (!buffer || size <= 0) return buffer;
  const size_t room = static_cast<size_t>(size) - 1;
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  size_t n = 0;
  if (ascii) {
    n = std::min(text.size(), room);
  } else if (text.size() <= room) {
    n = text.size(); // never cut inside a multi-byte character: whole or nothing
  }
  if (n > 0) std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}
