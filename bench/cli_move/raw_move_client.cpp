// The baseline of cli_move_vs_raw: a fresh process that connects to 127.0.0.1:PORT and makes
// the four exchanges of one move ("telel", "telpa", the probe drag, the offset), each reply
// read through a buffer, then exits. Exit 0 when all four replies came.
#include <cstdint>
#include <cstdlib>

#include "RawClient.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  RawClient raw;
  double el = 0, pa = 0;
  const bool ok = raw.connect(static_cast<uint16_t>(std::atoi(argv[1])), /*noDelay=*/false) &&
                  raw.exchange("telel\n", &el) && raw.exchange("telpa\n", &pa) &&
                  raw.exchange("gpaer3 1.73 -1.00\n") && raw.exchange("aeg -1.73 1.00\n");
  return ok ? 0 : 1;
}
