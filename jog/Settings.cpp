/*
 * Holds the tests that setting declarations use to accept or refuse a value, and builds the
 * setting of each configuration's step.
 */
#include "Settings.h"

#include <cmath>

namespace jog {

bool isConfigurationIndex(const int32_t& index) {
  return index >= 0;
}

bool isPort(const int32_t& port) {
  return port <= 65535;
}

bool isUnitSign(const double& sign) {
  return sign == 1 || sign == -1;
}

// NaN fails this comparison, so it is refused like 0.
bool isPositive(const double& value) {
  return value > 0;
}

bool isRefreshSeconds(const int32_t& seconds) {
  return seconds >= 1 && seconds <= 86400;
}

bool isPositiveOrUnset(const double& value) {
  return value >= 0;
}

bool isUnitSignOrUnset(const double& sign) {
  return sign == 0 || isUnitSign(sign);
}

// Index 2 gives the key "dbe_step_2".
Setting<double> settings::step(int index) {
  return {.key = "dbe_step_" + std::to_string(index),
          .fallback = kDefaultStep,
          .accepts = isPositive,
          .acceptsText = "a number above 0"};
}

} // namespace jog
