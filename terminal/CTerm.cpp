/*
 * Holds a reader's identity and turns raw exchange bytes into readable trace text for OnLog.
 */
#include "terminal/CTerm.h"

TTerm::TTerm(int32_t term_index, int32_t port_no, uint8_t address)
    : TermIndex(term_index), PortNo(port_no), Address(address) {}

std::string TTerm::ToPrintable(const std::string& Text) {
  std::string out;
  out.reserve(Text.size() * 2);
  // Tracks an open quote, so a run of printable bytes shares one pair: 41 42 0D gives 'AB'#13.
  bool quoted = false;
  for (char ch : Text) {
    auto c = static_cast<uint8_t>(ch);
    if (c >= 0x20 && c <= 0x7F) {
      if (!quoted) out += '\'';
      quoted = true;
      out += ch;
    } else {
      if (quoted) out += '\'';
      quoted = false;
      out += '#';
      out += std::to_string(c);
    }
  }
  if (quoted) out += '\'';
  return out;
}

void TTerm::LogText(const std::string& Text) {
  if (OnLog) OnLog(this, ToPrintable(Text));
}
