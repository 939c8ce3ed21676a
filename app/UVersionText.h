// The version line of the version panel: "1.0    (Build 1.1)  dd.mm.yyyy hh:nn:ss",
// the program's version numbers followed by the modification time of its file.
#pragma once

#include <cstdint>
#include <string>

// The four numbers of a file version, most significant first.
struct TFileVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
};

// The numbers this program was built with; all 0 when the build gave none.
TFileVersion ProgramVersion();

// "Major.Minor    (Build Release.Build)  " followed by `file_time`.
std::string VersionText(const TFileVersion& version, const std::string& file_time);

// "dd.mm.yyyy hh:nn:ss" of the file's last modification; empty when it cannot be read.
std::string FileTimeText(const std::string& path);
