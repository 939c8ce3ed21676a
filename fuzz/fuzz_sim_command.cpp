// The emulator's command language: any text, line by line, as mcr-sim reads it
// from standard input or a script; accepted commands drive an emulator whose
// receiver then takes the same bytes as requests from the line.
// Property: an accepted command, written out again, parses to the same command.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tools/mcr-sim/SimCommand.h"
#include "tools/mcr-sim/SimEmulator.h"

namespace {

// Turns a parsed command back into a line that ParseCommand accepts, for the round trip. A card at
// address 2 with badge 4711 becomes "card 2 4711", and noise bytes 0x1F 0xA0 become "noise 1f a0":
// each byte is two lowercase hex digits, high half first. Flood carries no address and Quit no
// arguments. None gives an empty line, but the caller skips None before writing.
std::string Written(const mcrsim::Command& c) {
  const std::string a = std::to_string(c.address);
  const char* on = c.on ? " on" : " off";
  switch (c.kind) {
    case mcrsim::Command::Kind::Card: return "card " + a + " " + std::to_string(c.badge);
    case mcrsim::Command::Kind::Repeat: return "repeat " + a + " " + std::to_string(c.badge);
    case mcrsim::Command::Kind::Remove: return "remove " + a;
    case mcrsim::Command::Kind::Silent: return "silent " + a + on;
    case mcrsim::Command::Kind::BadSum: return "badsum " + a + on;
    case mcrsim::Command::Kind::Flood: return std::string("flood") + on;
    case mcrsim::Command::Kind::Wait: return "wait " + a + " " + std::to_string(c.count);
    case mcrsim::Command::Kind::Sleep: return "sleep " + std::to_string(c.count);
    case mcrsim::Command::Kind::Quit: return "quit";
    case mcrsim::Command::Kind::Noise: {
      std::string s = "noise";
      static const char kHex[] = "0123456789abcdef";
      for (unsigned char b : c.bytes) s += std::string(" ") + kHex[b >> 4] + kHex[b & 15];
      return s;
    }
    case mcrsim::Command::Kind::None: break;
  }
  return "";
}

// Compares every field, including those the kind does not use, so both parses must leave unused
// fields at the same values.
bool Same(const mcrsim::Command& a, const mcrsim::Command& b) {
  return a.kind == b.kind && a.address == b.address && a.badge == b.badge && a.on == b.on &&
         a.count == b.count && a.bytes == b.bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  mcrsim::Emulator emulator({1, 2, 3});
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    mcrsim::Command command;
    std::string error;
    // A rejected line must come with a message; it then drives nothing.
    if (!mcrsim::ParseCommand(line, &command, &error)) {
      if (error.empty()) fuzz::Fail("a rejected command without a message");
      continue;
    }
    // A line accepted without a command has nothing to write back or drive.
    if (command.kind == mcrsim::Command::Kind::None) continue;
    mcrsim::Command again;
    if (!mcrsim::ParseCommand(Written(command), &again, &error) || !Same(command, again)) {
      fuzz::Fail("an accepted command does not read back");
    }
    // Only commands that change the emulator's readers are applied; Wait, Sleep, Flood and Quit
    // are only parsed and checked.
    switch (command.kind) {
      case mcrsim::Command::Kind::Card:
      case mcrsim::Command::Kind::Repeat:
        emulator.Present(command.address, command.badge,
                         command.kind == mcrsim::Command::Kind::Repeat);
        break;
      case mcrsim::Command::Kind::Remove: emulator.Remove(command.address); break;
      case mcrsim::Command::Kind::Silent: emulator.SetSilent(command.address, command.on); break;
      case mcrsim::Command::Kind::BadSum:
        emulator.SetBadChecksum(command.address, command.on);
        break;
      case mcrsim::Command::Kind::Noise: emulator.Inject(command.bytes); break;
      default: break;
    }
  }
  // The whole input then goes in again as raw bytes from the line, so the receiver parses the same
  // text as requests. What it takes and outputs is dropped, because this part checks no property.
  emulator.Feed(text);
  emulator.TakeRequests();
  emulator.TakeOutput();
  return 0;
}
