/*
 * Builds the version panel's text from the version numbers compiled in and from the modification
 * time of the program file, which is read from the file system each time it is asked for.
 */
#include "app/UVersionText.h"

#include "common/UDateTime.h"
#include "platform/File.h"

#if !defined(MCR_VERSION_MAJOR) || !defined(MCR_VERSION_MINOR) || !defined(MCR_VERSION_RELEASE) || \
    !defined(MCR_VERSION_BUILD)
// Without numbers from the build, the version line reads "0.0    (Build 0.0)".
#define MCR_VERSION_MAJOR 0
#define MCR_VERSION_MINOR 0
#define MCR_VERSION_RELEASE 0
#define MCR_VERSION_BUILD 0
#endif

TFileVersion ProgramVersion() {
  return {MCR_VERSION_MAJOR, MCR_VERSION_MINOR, MCR_VERSION_RELEASE, MCR_VERSION_BUILD};
}

std::string VersionText(const TFileVersion& version, const std::string& file_time) {
  return std::to_string(version.Major) + "." + std::to_string(version.Minor) + "    (Build " +
         std::to_string(version.Release) + "." + std::to_string(version.Build) + ")  " + file_time;
}

std::string FileTimeText(const std::string& path) {
  platform::DirEntry entry;
  // An empty path or a failed lookup gives an empty time rather than an error.
  if (path.empty() || platform::FindEntry(path, &entry) != platform::kErrNone) return {};
  return FormatDateTimeText(DateTimeFromUnix(entry.mtime_sec, entry.mtime_nsec));
}
