// Small helpers shared by the fuzz targets: a private temporary directory per
// process (removed at exit) and whole-file writes.
// The directory lies in memory (/dev/shm) unless TMPDIR names another place: the
// code under test syncs what it writes, and on a disk every execution would wait
// for its syncs and write-backs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/UHelpers.h"

namespace fuzz {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    const bool chosen = base != nullptr && *base != '\0';
    std::string pattern = std::string(chosen ? base : "/dev/shm") + "/mcr-fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      if (chosen) std::abort();
      pattern = "/tmp/mcr-fuzz.XXXXXX";  // no writable /dev/shm here
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
    }
    path_ = pattern + "/";
  }
  ~TempDir() { DeleteTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The process's temporary directory, made at first use.
inline const std::string& Dir() {
  static TempDir dir;
  return dir.Path();
}

// Unbuffered stdio: a stream's buffer would be a fresh 8 KiB allocation per call,
// which the address sanitizer fills and quarantines on every execution.
inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::setvbuf(f, nullptr, _IONBF, 0);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) std::abort();
}

// Fails the run: the fuzzer keeps the input that led here.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "fuzz property violated: %s\n", what);
  std::abort();
}

}  // namespace fuzz
