// Pieces shared by the record file engine's sources; not for other units.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "common/UErrors.h"
#include "platform/File.h"

namespace cfile_internal {

inline constexpr char kReadError[] = "Fehler beim Lesen";
inline constexpr char kWriteError[] = "Fehler beim Schreiben";
inline constexpr char kBackupFailed[] = "Backuperzeugung fehlgeschlagen";

// `name` with its extension (from the last point of the last path part) replaced
// by `ext`, which includes the point; appended when there is none.
std::string ChangeFileExt(const std::string& name, const std::string& ext);

// ASCII letters upper-cased; other bytes unchanged.
std::string UpperCase(const std::string& s);

// The directory part of a file name, without the trailing separator.
std::string DirectoryOf(const std::string& name);

inline uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void StoreLE32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

// Writes all bytes; a short write is the engine's write error.
inline void WriteAll(platform::File& file, const void* data, size_t length) {
  size_t written = 0;
  file.Write(data, length, &written);
  if (written < length) throw EInOutError(0, kWriteError);
}

// Raises a nesting count for the life of the object.
class Counted {
 public:
  explicit Counted(int32_t& count) : count_(count) { ++count_; }
  ~Counted() { --count_; }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;

 private:
  int32_t& count_;
};

}  // namespace cfile_internal
