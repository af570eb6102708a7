#pragma once
#include <string_view>

// Copies text into a caller-sized buffer, always NUL-terminated: ASCII is cut at size - 1,
// any other text is copied whole or not at all (the empty string).
char* YstringToBuffer(std::string_view text, char* buffer, int size);
