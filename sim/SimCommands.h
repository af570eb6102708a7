#pragma once
// The command language of the simulated information server: one command line in, one reply
// line out. Queries answer in the formats the client parses; commands whose reply the client
// ignores answer "OK"; an unknown or malformed command answers a line beginning "ERR".
#include <string>
#include <string_view>

class SimTelescope;

// The first word of a command line (what the fault options name), e.g. "gpaer3".
std::string simCommandWord(std::string_view line);
// Runs one command line (without its line feed) and returns the reply (without one). Waits
// block the caller up to their wait time.
std::string simExecute(SimTelescope& telescope, std::string_view line);
