/*
 * Looks a code up among the jog messages first and falls back to the telescope link's messages.
 */
#include "Errors.h"

#include "VelkIO.h"
#include "text.h"

namespace jog {

namespace {
constexpr YcodeText kJogTexts[] = {JOG_ERRORS(TCPIP_CODE_TEXT)};
} // namespace

const char* errorString(int32_t code) {
  const char* text = YtextOfCode(kJogTexts, code);
  return text ? text : VelkIO::errorString(code);
}

} // namespace jog
