// Included first into every test source of the Windows build: the few POSIX
// calls the shared test sources use to make fixtures, in terms of the Windows C
// runtime, so that one test source serves both platforms. Permission bits map to
// the read-only attribute only; cases that need more are excluded by name
// (tests/WindowsExcluded.cmake).
#pragma once

#ifdef __cplusplus
#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// The Win32 headers' names for their own functions would rename the platform layer's.
#undef DeleteFile
#undef ReplaceFile

inline int mkdir(const char* path, int /*mode*/) { return ::_mkdir(path); }
// Without symbolic links to tell apart, lstat is stat.
inline int lstat(const char* path, struct stat* st) { return ::stat(path, st); }

// Symbolic links as Windows makes them; directories need to be named as such.
inline int symlink(const char* target, const char* link) {
  const DWORD attrs = ::GetFileAttributesA(target);
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  return ::CreateSymbolicLinkA(link, target, flags) ? 0 : -1;
}
#endif
