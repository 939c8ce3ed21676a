/*
 * Converts text between Windows-1252 and UTF-8 one character at a time. Bytes below 0x80 and from
 * 0xA0 up keep their value as code point, and only 0x80..0x9F go through kHigh. The reverse
 * direction decodes each UTF-8 sequence and searches the same table.
 */
#include "common/UCodePage.h"

#include <cstdint>

#include "platform/Path.h"

namespace {

// Code points of the bytes 0x80..0x9F; the rest of the page equals Latin-1.
const uint16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                            0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Writes one to three bytes; every code point passed here comes from a single byte or from kHigh,
// all below 0x10000, so no four-byte form is needed.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int ByteOf(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) return 0x80 + i;
  }
  return '?';
}

}  // namespace

std::string Cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : b);
  }
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length; a continuation byte, or a byte from 0xF8 up, as
    // lead gives 0 and becomes a single "?".
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + static_cast<size_t>(len) > text.size()) {
      out += '?';
      ++i;
      continue;
    }
    // E.g. C3 A9: the lead's bits give 0x03, then (0x03 << 6) | 0x29 gives 0xE9, written as byte
    // 0xE9.
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      auto cb = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((cb & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cb & 0x3F);
    }
    // Only the lead byte is skipped, so the bytes after it are read again as possible leads.
    if (!ok) {
      out += '?';
      ++i;
      continue;
    }
    out += static_cast<char>(ByteOf(cp));
    i += static_cast<size_t>(len);
  }
  return out;
}

std::string FileNameText(const std::string& path) {
  return platform::FileNamesAreUtf8() ? Utf8ToCp1252(path) : path;
}
