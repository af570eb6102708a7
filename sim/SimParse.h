#pragma once
// Reading what the simulator is given, command arguments and command-line options alike: whole
// words as numbers, and texts split into fields.
#include <string>
#include <vector>

// The whole word as a finite number; false when anything follows the number or it is out of
// range.
bool simNumber(const std::string& word, double* out);
// The whole word as a decimal integer from lo to hi; false when anything follows it.
bool simInteger(const std::string& word, long lo, long hi, long* out);
// The fields of text between separators: "a,,b" gives "a", "" and "b"; "" gives one empty field.
std::vector<std::string> simSplit(const std::string& text, char separator);
