// Shared test fixtures: temporary directories with real files.
#pragma once

#include <string>

namespace testing_support {

// A fresh directory under the temporary directory, removed with everything in it
// when the object goes. Path() ends with the separator.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

// Whole-file helpers; they fail the current test on error.
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
// Sets the modification time of a file (seconds since 1970 UTC).
void SetFileTime(const std::string& path, long long unix_sec);

// Tests run as root in CI, where permission bits alone stop nothing. The test
// main drops the capabilities that bypass them, so read-only directories and
// files fail for the tests as they would for the service user.
void DropPermissionOverrides();

#ifdef _WIN32
// Another program's open handle on a file that shares nothing, the way Windows
// keeps a file from everyone else: until Release (or the end of the object) the
// file can be neither read, written, renamed nor deleted. Its attributes and
// time-stamps stay reachable, as for every handle that asks for no data.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(const std::string& path);  // fails the current test on error
  ~ExclusiveHold();
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

  bool Held() const;
  void Release();

 private:
  void* handle_;
};
#endif

}  // namespace testing_support
