// What the program shell sees of the server object: the start error, the request
// to be rebuilt, the number of faulty readers and the text that names the first
// faulty terminal. The shell reads these once a second without taking any lock,
// so implementations keep RestartPending and FaultCount in atomic variables.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/UStationStatus.h"

class TServerObject {
 public:
  virtual ~TServerObject() = default;

  // Empty when the start succeeded; otherwise the start error as shown to a person.
  virtual std::string ErrorText() const = 0;
  virtual bool RestartPending() const = 0;
  virtual void SetRestartPending(bool pending) = 0;
  virtual int32_t FaultCount() const = 0;
  virtual std::string GetStateText() const = 0;
  // The state text and every reader's counters, for the status file and the
  // window's status table; empty for a server without readers.
  virtual TStationStatus Status() const { return {}; }
};

// Builds and starts a new server object; its start outcome is in ErrorText.
using TServerFactory = std::function<std::unique_ptr<TServerObject>()>;

// What a program gives the server at each start.
struct TServerOptions {
  std::string ProgramDir;          // folder of LOCAL.INI; the data directory is its parent + "DATAMCR/"
  std::vector<std::string> Args;   // the system's arguments: "S:" n first, "-DEBUG" first or second
};

// True when "-DEBUG", in any letter case, is the first or second system argument:
// the reader trace then goes to the log.
bool HasDebugSwitch(const std::vector<std::string>& args);

// Builds and starts the MCR-Server; defined with the server object.
std::unique_ptr<TServerObject> CreateKorTerm(const TServerOptions& options);
