// korterm-tray: the MCR-Server with its splash and notification-area icon.
#include <string>

#include "app/UTrayProgram.h"
#include "config/CKonfigTerm.h"

int main(int argc, char** argv) {
  TTrayProgram program;
  program.CreateServer = [](const TServerOptions& options) { return CreateKorTerm(options); };
  // Empty while no configuration is loaded.
  program.DataDir = [] { return KonfigTerm ? KonfigTerm->DataDir : std::string(); };
  program.LogFile = [] {
    // No log without a configuration or with a station number of 0 or less; station 3 gives
    // StationDir + "KORTERM3.LOG".
    if (!KonfigTerm || KonfigTerm->StationNo <= 0) return std::string();
    return KonfigTerm->StationDir + "KORTERM" + std::to_string(KonfigTerm->StationNo) + ".LOG";
  };
  return RunTrayProgram(argc, argv, program);
}
