/*
 * POSIX versions of the shared fixtures. TempDir makes a unique directory with mkdtemp under
 * TMPDIR or /tmp and, when it goes, makes the tree writable again before removing it. The file
 * helpers report failures through the test framework instead of returning errors.
 * DropPermissionOverrides clears root's permission-bypassing capabilities from the process's
 * effective set.
 */
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testing_support {

TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string templ = base + "/mcrtest.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  // The trailing slash lets operator/ append a bare name.
  path_ = std::string(buf.data()) + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again so read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped: chmod follows them and would change their targets, which may lie outside
    // the directory.
    if (!it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  ::chmod(path_.c_str(), 0755);
  // The error_code overloads keep the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so a dangling link still counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void SetFileTime(const std::string& path, long long unix_sec) {
  struct timespec times[2];
  times[0].tv_sec = unix_sec;
  times[0].tv_nsec = 0;
  // Access time and modification time get the same value.
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) ADD_FAILURE() << "utimensat " << path;
}

void DropPermissionOverrides() {
  // Only a process running as root has anything to drop. A failed capget leaves the capabilities
  // as they are.
  if (::geteuid() != 0) return;
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0) return;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_LINUX_IMMUTABLE}) {
    // Capabilities are bits in two 32-bit words: cap / 32 picks the word and cap % 32 the bit, so
    // capability 33 would clear bit 1 of data[1]. Only the effective set is changed.
    data[cap / 32].effective &= ~(1u << (cap % 32));
  }
  ::syscall(SYS_capset, &header, data);
}

}  // namespace testing_support
