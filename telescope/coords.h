#pragma once
// Coordinate helpers of the telescope client: sexagesimal texts and precession.

#include <cstddef>

// Right ascension x (hours) as " HH:MM:SS.S" (a leading blank) into buf of `size` bytes
// (16 hold every value below 100 h); an absurd value is cut at size - 1, never overrun.
char* YalphaToText(char* buf, size_t size, double x);
// Declination x (degrees) as "+DD:MM:SS.S" or "-DD:MM:SS.S", sized as YalphaToText.
char* YdeltaToText(char* buf, size_t size, double x);
// Carries (alpha hours, delta degrees) from equinox `from` to equinox `to` (years), with
// Newcomb's precession angles referred to 1900.
void Yprecess(double* alphaOut, double* deltaOut, double alpha, double delta, double from,
              double to);
