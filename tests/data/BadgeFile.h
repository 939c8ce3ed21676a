// A small indexed record type for tests and benchmarks: 632-byte text records
// keyed by a badge number, ordered like the mini master data (records in use by
// ascending badge, then the rest; the same record number compares equal).
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/UHelpers.h"
#include "data/CFile.h"

namespace testing_support {

struct BadgeRecord {
  int32_t RecNr;
  int32_t Badge;
  uint8_t Used;
  uint8_t Pad[3];
};
static_assert(sizeof(BadgeRecord) == 12);

inline constexpr int32_t kBadgeRecSize = 632;

// The stored form: "%4d%10d%1d", the text `fill` up to column 630, CR LF.
inline std::string BadgeText(int32_t rec_nr, int32_t badge, bool used, const std::string& fill = "") {
  char head[32];
  std::snprintf(head, sizeof head, "%4d%10d%1d", static_cast<int>(rec_nr), static_cast<int>(badge),
                used ? 1 : 0);
  std::string line = std::string(head) + fill;
  line.resize(kBadgeRecSize - 2, ' ');
  return line + "\r\n";
}

class TBadgeFile : public TIndexedFile {
 public:
  explicit TBadgeFile(const std::string& path, platform::Clock& clock = platform::SystemClock(),
                      int32_t cache_size = 1)
      : TIndexedFile(path, "BADGE", "DAT", 1, cache_size, clock) {
    MinRec = 1;
    MaxRec = 9999;
    RecSize = DiskRecSize = kBadgeRecSize;
    UserRecSize = sizeof(BadgeRecord);
    OnInitRecord = [](TFile&, void*, void* user, int32_t, int32_t, int32_t rec_no) {
      auto* rec = static_cast<BadgeRecord*>(user);
      rec->RecNr = rec_no;
      rec->Badge = 0;
      rec->Used = 0;
    };
  }

  // Selects the data file and takes its records as the addressable ones.
  void Measure() {
    SelectFile(0, 0, 0);
    MaxRec = std::max(FileSizeOf(FileName, true) / kBadgeRecSize - 1, 0);
  }
  // Measures the data file and loads (or rebuilds) the index.
  void Open() {
    Measure();
    Reload(FileName, false);
  }

  void DecodeRecord(const void* raw, void* user, int32_t, int32_t, int32_t) override {
    ++Decodes;
    const auto* p = static_cast<const char*>(raw);
    if (p[kBadgeRecSize - 2] != '\r' || p[kBadgeRecSize - 1] != '\n' || p[3] < '0' || p[3] > '9') {
      throw Exception("Ungueltiges Testformat");
    }
    BadgeRecord rec{};
    rec.RecNr = Number(p, 4);
    rec.Badge = Number(p + 4, 10);
    rec.Used = p[14] == '1' ? 1 : 0;
    std::memcpy(user, &rec, sizeof rec);
  }

  void EncodeRecord(void* raw, const void* user, int32_t, int32_t, int32_t) override {
    const auto* rec = static_cast<const BadgeRecord*>(user);
    std::string text = BadgeText(rec->RecNr, rec->Badge, rec->Used != 0);
    std::memcpy(raw, text.data(), text.size());
  }

  int16_t CompareKeys(const void* rec_p, const void* key_p, int32_t) override {
    const auto* rec = static_cast<const BadgeRecord*>(rec_p);
    const auto* key = static_cast<const BadgeRecord*>(key_p);
    if (rec->RecNr == key->RecNr) return 0;
    if (rec->Used && !key->Used) return -1;
    if (!rec->Used && key->Used) return 1;
    if (key->Badge < rec->Badge) return 1;
    if (key->Badge > rec->Badge) return -1;
    return 0;
  }

  int Decodes = 0;

 private:
  // A right-aligned decimal field; blanks before an optional minus sign.
  static int32_t Number(const char* p, int width) {
    int64_t value = 0;
    bool negative = false;
    for (int i = 0; i < width; ++i) {
      if (p[i] == '-') {
        negative = true;
      } else if (p[i] >= '0' && p[i] <= '9') {
        value = value * 10 + (p[i] - '0');
      }
    }
    return static_cast<int32_t>(negative ? -value : value);
  }
};

}  // namespace testing_support
