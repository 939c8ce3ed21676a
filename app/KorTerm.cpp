// korterm: the MCR-Server without a window, for services and tests. It drives
// the window's timer logic with a view that shows nothing, stops in order on
// SIGTERM or SIGINT and rebuilds the server on SIGHUP. It tells the service
// manager when it serves, reloads and stops and what its state is, and keeps
// the station's status file beside its lock.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/CServerShell.h"
#include "app/UCommandLine.h"
#include "common/UCodePage.h"
#include "config/CKonfigTerm.h"
#include "core/CServerObject.h"
#include "platform/Console.h"
#include "core/UStationStatus.h"
#include "platform/Instance.h"
#include "platform/ServiceNotify.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStartError = 1;
constexpr int kExitSecondInstance = 2;
constexpr int kExitUsage = 64;

constexpr char kHelp[] = R"(Usage: korterm [options] [S:<station>] [-DEBUG]

The MCR-Server without a window: polls the station's MCR card readers, books
every badge read, answers access readers and takes over settings and master
data delivered into the data directory. Every log line is also printed on
standard output.

Options:
  --program-dir DIR   the program folder, where LOCAL.INI lies (default: the
                      folder of this executable); the data directory is the
                      parent of DIR + "DATAMCR/"
  --lock-file PATH    the single-instance lock file (default:
                      /run/lock/KORTERM.lock, else in the temporary directory);
                      the station's state and counters are kept beside it in
                      the same name with ".status" (korterm-data status)
  --help              show this text
  --version           show the version

Arguments (after the options are taken out):
  S:<n>               as the first argument: serve station n instead of the
                      station number of LOCAL.INI
  -DEBUG              as the first or second argument, in any letter case:
                      trace every reader exchange into the log

Files:
  DIR/LOCAL.INI                 this machine: section Installation (station
                                number, automatic access ranges) and Ports
  DATAMCR/TEMPORIX.INI          the installation: stations and terminals
  DATAMCR/TEMPORIX.NEU          delivered settings, taken over while running
  DATAMCR/STAMM/                master data (MINI<nn>.DAT, ZPLN*.DAT, ZMOD*.DAT)
  DATAMCR/STAMM.NEU/            delivered master data, taken over while running
  DATAMCR/BUCHUNG<n>.DAT        the bookings of station n
  DATAMCR/KORTERM<n>.LOG        the log of station n

Serial ports:
  Port n of a terminal definition ("COM" n) is the device named by key COM<n>
  in section [Ports] of LOCAL.INI, for example
      [Ports]
      COM3=/dev/ttyUSB0
  and without that key /dev/ttyS<n-1>.

Signals:
  SIGTERM, SIGINT     stop in order ("MCR-Server beendet" in the log)
  SIGHUP              rebuild the server with the current settings

Exit status:
  0   stopped by SIGTERM or SIGINT
  1   the server could not be started or rebuilt, or the lock file could be
      neither opened nor created (the reason on standard error)
  2   another instance holds the lock; nothing is printed or logged
  64  wrong options
)";

// What the window would show; here only the decisions that end the program count.
class HeadlessView : public TShellView {
 public:
  void ShowErrorPanel(const std::string&) override {}
  void ShowVersionInfo() override {}
  void SetVersionPanelVisible() override {}
  void AddTrayIcon() override {}
  void RemoveTrayIcon() override {}
  void UpdateTrayIcon(bool, const std::string&) override {}
  void ShowWindow() override {}
  void HideWindow() override {}
  void SetTimerInterval(int ms) override { interval_ms = ms; }
  void StopTimer() override {}
  void RequestClose() override { close_requested = true; }

  int interval_ms = 1000;
  bool close_requested = false;
};

// A state text as one notification value: line breaks would start a new one.
std::string StatusMessage(const std::string& utf8) {
  std::string text = utf8;
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return "STATUS=" + text;
}

// The state for the service manager and the status file: the state text when
// it changes, the file every other tick.
class StationReport {
 public:
  explicit StationReport(std::string status_path) : status_path_(std::move(status_path)) {}
  ~StationReport() { RemoveStatusFile(status_path_); }
  StationReport(const StationReport&) = delete;
  StationReport& operator=(const StationReport&) = delete;

  // The server serves: once after the start and after each rebuild.
  void Ready(const TServerShell& shell) {
    platform::NotifyService("READY=1");
    sent_state_.clear();
    ticks_ = 0;
    Tick(shell);
  }
  void Tick(const TServerShell& shell) {
    if (shell.Server() == nullptr) return;
    const TStationStatus status = shell.Server()->Status();
    if (status.State != sent_state_) {
      platform::NotifyService(StatusMessage(status.State));
      sent_state_ = status.State;
    }
    if (ticks_++ % kFileEveryTicks == 0) WriteStatusFile(status_path_, status);
  }

 private:
  static constexpr int kFileEveryTicks = 2;
  std::string status_path_;
  std::string sent_state_;
  int ticks_ = 0;
};

int StartFailed(TServerShell& shell) {
  std::cerr << Cp1252ToUtf8(shell.ErrorText()) << std::endl;
  platform::NotifyService(StatusMessage(Cp1252ToUtf8(shell.ErrorText())));
  shell.Close();
  return kExitStartError;
}

bool Failed(const TServerShell& shell) {
  return shell.CurrentState() == TServerShell::State::StartError ||
         shell.CurrentState() == TServerShell::State::RestartFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const TCommandLine cl = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (!cl.Error.empty()) {
    std::cerr << "korterm: " << cl.Error << "\n(see korterm --help)\n";
    return kExitUsage;
  }
  if (cl.Help) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (cl.Version) {
    std::cout << "korterm " << MCR_VERSION << "\n";
    return kExitOk;
  }

  // A reader of standard output that goes away must not end the server.
  platform::IgnoreBrokenPipe();
  // Before any thread starts, so that only the watcher sees the signals.
  platform::SignalWatcher signals;
  const std::string lock_path =
      cl.LockFile.empty() ? platform::DefaultLockFile("KORTERM.lock") : cl.LockFile;
  std::string lock_error;
  const auto lock = platform::InstanceLock::Acquire(lock_path, &lock_error);
  if (!lock && !lock_error.empty()) {
    std::cerr << "korterm: " << lock_error << std::endl;
    return kExitStartError;
  }
  if (!lock) return kExitSecondInstance;

  const TServerOptions options{ResolveProgramDir(cl.ProgramDir), cl.Args};
  HeadlessView view;
  TServerShell shell([&options] { return CreateKorTerm(options); }, view);
  shell.Create();
  if (Failed(shell)) return StartFailed(shell);
  StationReport report(StatusFileOf(lock_path));
  report.Ready(shell);

  using Clock = std::chrono::steady_clock;
  auto next_tick = Clock::now() + std::chrono::milliseconds(view.interval_ms);
  while (!view.close_requested) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - Clock::now());
    const auto signal = signals.Wait(static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (signal == platform::SignalWatcher::Signal::Terminate) break;
    if (signal == platform::SignalWatcher::Signal::Hangup) {
      if (shell.Server() != nullptr) shell.Server()->SetRestartPending(true);
      continue;  // the next tick rebuilds
    }
    if (Clock::now() < next_tick) continue;
    const bool rebuild = shell.Server() != nullptr && shell.Server()->RestartPending();
    if (rebuild) platform::NotifyService("RELOADING=1");
    shell.Timer();
    if (Failed(shell)) return StartFailed(shell);
    if (rebuild) {
      report.Ready(shell);
    } else {
      report.Tick(shell);
    }
    next_tick = Clock::now() + std::chrono::milliseconds(view.interval_ms);
  }
  platform::NotifyService("STOPPING=1");
  shell.Close();
  return kExitOk;
}
