// The command language of the reader emulator, one command per line:
//
//   card <addr> <badge>      the next poll of <addr> reports <badge>, once
//   repeat <addr> <badge>    every poll of <addr> reports <badge> until removed
//   remove <addr>            polls of <addr> report nothing
//   silent <addr> on|off     <addr> does not answer at all
//   badsum <addr> on|off     <addr> answers with a wrong checksum
//   noise <hex bytes>        send these bytes at once, e.g. "noise 1b 00 ff"
//   flood on|off             send noise bytes without end, one per byte time
//   wait <addr> [<n>]        read no further commands until <addr> got n more requests (1)
//   sleep <ms>               read no further commands for <ms> milliseconds
//   quit                     end
//
// Addresses are 1..255, badges 0..4294967295 (or negative, as the server reads
// them). Blank lines and lines starting with "#" are ignored.
#pragma once

#include <cstdint>
#include <string>

namespace mcrsim {

struct Command {
  enum class Kind { None, Card, Repeat, Remove, Silent, BadSum, Noise, Flood, Wait, Sleep, Quit };
  Kind kind = Kind::None;  // None: blank line or comment
  uint8_t address = 0;
  uint32_t badge = 0;
  bool on = false;
  uint32_t count = 0;      // wait: requests; sleep: milliseconds
  std::string bytes;       // noise
};

// Parses one line. Answers false with a message in *error for a bad line.
bool ParseCommand(const std::string& line, Command* command, std::string* error);

}  // namespace mcrsim
