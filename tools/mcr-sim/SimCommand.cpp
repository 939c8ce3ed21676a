/*
 * Parses one line of the reader emulator's script into a Command. The line is split into
 * blank-separated words; the first word selects the command, and the rest are checked for count
 * and range. Each call starts from a fresh Command, and kind is set only after every check has
 * passed. So a blank line, a comment and a rejected line all leave kind None, and only the return
 * value and *error tell a rejected line apart.
 */
#include "tools/mcr-sim/SimCommand.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace mcrsim {
namespace {

// The whole string must be a number in `base` within lo..hi. Overflow reported by strtoll through
// errno fails, and so does any trailing character, e.g. "12x", or "300" as an address.
bool ToNumber(const std::string& s, int base, long long lo, long long hi, long long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

bool ParseCommand(const std::string& line, Command* command, std::string* error) {
  *command = Command{};
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  // '#' counts only as the first character of the first word. So "#card 1 5" is skipped, but "card
  // 1 5 #x" fails because of the extra word.
  if (words.empty() || words[0][0] == '#') return true;

  const std::string& verb = words[0];
  auto fail = [&](const std::string& usage) {
    *error = "usage: " + usage;
    return false;
  };
  auto address = [&](const std::string& s) {
    long long v;
    if (!ToNumber(s, 10, 1, 255, &v)) return false;
    command->address = static_cast<uint8_t>(v);
    return true;
  };
  auto on_off = [&](const std::string& s) {
    if (s != "on" && s != "off") return false;
    command->on = s == "on";
    return true;
  };

  if (verb == "card" || verb == "repeat") {
    long long v;
    if (words.size() != 3 || !address(words[1]) ||
        !ToNumber(words[2], 10, -2147483648LL, 4294967295LL, &v))
      return fail(verb + " <addr> <badge>");
    command->kind = verb == "card" ? Command::Kind::Card : Command::Kind::Repeat;
    // Badges from -2147483648 to 4294967295 are accepted, and the cast stores a negative one as
    // its 32-bit pattern, so -1 becomes 4294967295.
    command->badge = static_cast<uint32_t>(v);
  } else if (verb == "remove") {
    if (words.size() != 2 || !address(words[1])) return fail("remove <addr>");
    command->kind = Command::Kind::Remove;
  } else if (verb == "silent" || verb == "badsum") {
    if (words.size() != 3 || !address(words[1]) || !on_off(words[2]))
      return fail(verb + " <addr> on|off");
    command->kind = verb == "silent" ? Command::Kind::Silent : Command::Kind::BadSum;
  } else if (verb == "noise") {
    if (words.size() < 2) return fail("noise <hex bytes>");
    for (size_t i = 1; i < words.size(); ++i) {
      long long v;
      // Each byte is one or two hex digits, so "1b" and "f" pass while "0x1b" and "100" fail.
      if (words[i].size() > 2 || !ToNumber(words[i], 16, 0, 255, &v)) return fail("noise <hex bytes>");
      command->bytes += static_cast<char>(v);
    }
    command->kind = Command::Kind::Noise;
  } else if (verb == "flood") {
    if (words.size() != 2 || !on_off(words[1])) return fail("flood on|off");
    command->kind = Command::Kind::Flood;
  } else if (verb == "wait") {
    // Without a count, wait waits for one more request.
    long long v = 1;
    if (words.size() < 2 || words.size() > 3 || !address(words[1]) ||
        (words.size() == 3 && !ToNumber(words[2], 10, 1, 1000000, &v)))
      return fail("wait <addr> [<n>]");
    command->kind = Command::Kind::Wait;
    command->count = static_cast<uint32_t>(v);
  } else if (verb == "sleep") {
    long long v;
    // At most 86400000 ms, which is one day.
    if (words.size() != 2 || !ToNumber(words[1], 10, 0, 86400000, &v)) return fail("sleep <ms>");
    command->kind = Command::Kind::Sleep;
    command->count = static_cast<uint32_t>(v);
  } else if (verb == "quit") {
    if (words.size() != 1) return fail("quit");
    command->kind = Command::Kind::Quit;
  } else {
    *error = "unknown command '" + verb + "'";
    return false;
  }
  return true;
}

}  // namespace mcrsim
