// The tray program around its window: command line, single-instance guard,
// termination signals, the application object and its event loop. The real
// program and the test program differ only in the server they build.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/CServerObject.h"

class TFormKorTerm;

struct TTrayProgram {
  std::string Name = "korterm-tray";  // in --help, --version and messages
  // Builds and starts a server; called at the start and at every rebuild.
  std::function<std::unique_ptr<TServerObject>(const TServerOptions&)> CreateServer;
  // The running server's data directory and the station's log file (empty = none).
  std::function<std::string()> DataDir;
  std::function<std::string()> LogFile;
  // Called with the window once it is shown, before the event loop runs (for tests).
  std::function<void(TFormKorTerm&)> Started;
};

// Runs the program to its end and gives its exit status: 0 after an ordinary end
// (also for a second instance, which ends at once without a word), 1 when a start
// error, a failed rebuild or a lock file that cannot be opened ended it, 2 for a wrong command line.
int RunTrayProgram(int argc, char** argv, const TTrayProgram& program);
