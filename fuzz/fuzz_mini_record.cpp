// A stored master data record in either form: 632 bytes, the text line when they
// end in CR LF, else the binary image. The first byte of the input chooses the
// form of an input shorter than a record (padded with blanks or zeros).
// Property: a record that decodes and encodes again decodes to the same fields,
// in both forms.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "common/UErrors.h"
#include "data/CMinistamm.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool Decodes(const std::string& raw, MiniRecord* rec) {
  try {
    DecodeMiniRecord(raw.data(), rec);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// A name as the text form can hold it: zero bytes become blanks, blanks around
// it are not kept.
std::string TextName(const MiniText& name) {
  std::string s = MiniTextOf(name);
  for (char& c : s) {
    if (c == '\0') c = ' ';
  }
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

bool SameFields(const MiniRecord& a, const MiniRecord& b) {
  // Used and Changed are flags: any byte other than 0 means set.
  return a.RecNr == b.RecNr && a.AuswNr == b.AuswNr && (a.Used != 0) == (b.Used != 0) &&
         (a.Changed != 0) == (b.Changed != 0) && TextName(a.Name) == TextName(b.Name) &&
         std::memcmp(a.InfoVal, b.InfoVal, sizeof a.InfoVal) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool text = (data[0] & 1) != 0;
  if (raw.size() < kMiniRecSize) {
    raw.resize(kMiniRecSize, text ? ' ' : '\0');
    if (text) raw.replace(kMiniRecSize - 2, 2, "\r\n");
  }
  raw.resize(kMiniRecSize);
  IsMiniTextForm(raw.data());

  MiniRecord rec{};
  if (!Decodes(raw, &rec)) return 0;
  for (bool ascii : {true, false}) {
    std::string again(kMiniRecSize, '\0');
    try {
      EncodeMiniRecord(rec, ascii, again.data());
    } catch (const Exception&) {
      continue;  // a value outside what the form can hold: refused, not stored
    }
    MiniRecord back{};
    if (!Decodes(again, &back)) fuzz::Fail("an encoded record does not decode");
    if (!SameFields(rec, back)) fuzz::Fail("a record changed on its way through the file");
  }
  return 0;
}
