#pragma once
// The check of a class's error table: each code of `known` gives exactly its text, and each
// code of `unknown` gives no text at all (nullptr), so that a caller can fall back to the next
// table down.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace testenv {

template <class ErrorString>
void expectCodeTexts(ErrorString errorString,
                     std::initializer_list<std::pair<int32_t, const char*>> known,
                     std::initializer_list<int32_t> unknown) {
  for (const auto& [code, text] : known) {
    SCOPED_TRACE(code);
    const char* got = errorString(code);
    EXPECT_NE(got, nullptr);
    if (got) {
      EXPECT_STREQ(got, text);
    }
  }
  for (int32_t code : unknown) {
    SCOPED_TRACE(code);
    EXPECT_EQ(errorString(code), nullptr);
  }
}

} // namespace testenv
