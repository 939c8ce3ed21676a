// The programs' command line. Options beginning with "--" are ours and are taken
// out first; what remains keeps the system's own rules ("S:" n as the first
// argument, "-DEBUG" as the first or second).
#pragma once

#include <string>
#include <vector>

struct TCommandLine {
  std::string ProgramDir;          // --program-dir DIR: where LOCAL.INI lies; empty = the executable's folder
  std::string LockFile;            // --lock-file PATH: the single-instance lock; empty = default
  bool Help = false;               // --help
  bool Version = false;            // --version
  std::vector<std::string> Args;   // the system's arguments, in order
  std::string Error;               // an unknown option or one without its value
};

TCommandLine ParseCommandLine(const std::vector<std::string>& argv);
