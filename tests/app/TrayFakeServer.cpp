/*
 * Builds the tray program with a server whose behaviour comes from files in the program folder.
 * CreateServer stores that folder in a file-scope variable and then constructs a FakeServer, so
 * the server and the DataDir and LogFile lambdas all use the folder from the latest CreateServer
 * call; before the first call they use an empty folder text. Each server takes the next number
 * from a counter and appends its creation and destruction to fake-events.log. It reads
 * fake-error.txt once, when it is built, and rereads fake-fault.txt on every fault or state query.
 */
#include "tests/app/TrayFakeServer.h"

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/CKonfigTerm.h"

namespace {

std::string g_program_dir;
int g_servers = 0;

// Reads the whole file as bytes and strips every trailing CR and LF, so a file ending in "\r\n"
// gives the same text as one without. If the file cannot be opened it returns false and leaves
// text untouched.
bool ReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return true;
}

// Opens the log in append mode on each call, so the lines of successive servers collect in one
// file in call order.
void Record(const std::string& line) {
  std::ofstream out(g_program_dir + "fake-events.log", std::ios::app | std::ios::binary);
  out << line << "\n";
}

class FakeServer : public TServerObject {
 public:
  // The counter is pre-incremented, so the first server is number 1. A missing fake-error.txt
  // leaves error_ as it was default-constructed.
  FakeServer() : id_(++g_servers) {
    Record("create " + std::to_string(id_));
    ReadText(g_program_dir + "fake-error.txt", &error_);
  }
  ~FakeServer() override { Record("destroy " + std::to_string(id_)); }
  std::string ErrorText() const override { return error_; }
  bool RestartPending() const override { return restart_; }
  void SetRestartPending(bool pending) override { restart_ = pending; }
  // A reader counts as faulty exactly while fake-fault.txt can be opened, even when it is empty.
  // The file is reread on every call, so a test can make or clear a fault while the server runs.
  int32_t FaultCount() const override {
    std::string text;
    return ReadText(g_program_dir + "fake-fault.txt", &text) ? 1 : 0;
  }
  std::string GetStateText() const override {
    std::string text;
    ReadText(g_program_dir + "fake-fault.txt", &text);
    return text;
  }

 private:
  int id_;
  std::string error_;
  // Starts true, so a new server reports a pending restart until SetRestartPending clears it.
  std::atomic<bool> restart_{true};
};

}  // namespace

TTrayProgram FakeTrayProgram() {
  TTrayProgram program;
  program.Name = "korterm-tray-fake";
  program.CreateServer = [](const TServerOptions& options) -> std::unique_ptr<TServerObject> {
    // Stored before construction because the FakeServer constructor reads fake-error.txt from this
    // folder.
    g_program_dir = options.ProgramDir;
    return std::make_unique<FakeServer>();
  };
  program.DataDir = [] { return DataDirFor(g_program_dir); };
  program.LogFile = [] { return DataDirFor(g_program_dir) + "KORTERM1.LOG"; };
  return program;
}
