#include "terminal/CTermHandler.h"

#include <chrono>
#include <exception>
#include <utility>

#include "common/UHelpers.h"
#include "config/CKonfigTerm.h"

namespace {

constexpr char kStammSta[] = "STAMM.STA";
constexpr char kStammSne[] = "STAMM.SNE";
constexpr char kStammNeu[] = "STAMM.NEU";
constexpr char kUnknownError[] = "Unbekannter Fehler";

constexpr uint8_t kNegativeAnswer = 0x00;
constexpr uint8_t kPositivePattern = 0x90;

}  // namespace

// --- worker threads ---------------------------------------------------------

void TWorkerThread::Resume() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TWorkerThread::Terminate() {
  {
    std::lock_guard<std::mutex> hold(wait_mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

void TWorkerThread::Join() {
  if (thread_.joinable()) thread_.join();
}

bool TWorkerThread::Pause(uint32_t ms) {
  std::unique_lock<std::mutex> hold(wait_mutex_);
  return !wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

void TTermMCRThread::Execute() {
  for (;;) {
    if (Terminated()) return;
    for (TTermMCR* reader : readers_) {
      if (Terminated()) return;
      try {
        PollReader(*reader);
      } catch (const std::exception& e) {
        Handler.ReportError(e.what());
      } catch (...) {
        Handler.ReportError(kUnknownError);
      }
    }
    if (!Pause(TTermMCRHandler::kPassPauseMs)) return;
  }
}

void TTermMCRThread::PollReader(TTermMCR& reader) {
  const int64_t rc = reader.Poll();
  if (rc >= 0) {
    reader.ErrorCount = 0;
  } else if (reader.ErrorCount < 3) {
    ++reader.ErrorCount;
  }
  if ((reader.ErrorCount == 3) != reader.Faulty.load()) {
    reader.Faulty = rc < 0;
    Handler.Fire(Handler.OnReaderState, &Handler, &reader);
  }
  if (rc <= 0) return;

  bool answer = false;
  int32_t number = 0;
  Handler.Fire(Handler.OnCardRead, &Handler, &reader, answer, number);
  if (!answer) return;
  if (number == 0) {
    reader.SendCommand(TTermMCR::kCmdDeny, std::string(1, static_cast<char>(kNegativeAnswer)));
    return;
  }
  if (number > 12) number = 12;
  if (number < 1) number = 1;
  // A termination request cuts the pause short; the answer still goes out, so
  // a booked read is never left unanswered.
  Pause(TTermMCRHandler::kAnswerPauseMs);
  const std::string data = {static_cast<char>(kPositivePattern),
                            static_cast<char>((0x80 + 10 * number) % 256)};
  reader.SendCommand(TTermMCR::kCmdOutput, data);
}

void TControlThread::Execute() {
  while (!Terminated()) {
    bool again = false;
    try {
      again = Step();
    } catch (const std::exception& e) {
      Handler.ReportError(e.what());
    } catch (...) {
      Handler.ReportError(kUnknownError);
    }
    if (again) continue;
    // The 500 ms turn; a termination request ends it at once.
    if (!Pause(TTermMCRHandler::kControlTurnMs)) return;
  }
}

bool TControlThread::Step() {
  if (Handler.SettingsChanged()) {
    Handler.Fire(Handler.OnNewSettings, &Handler);
    // Until the server is rebuilt the settings keep reporting the delivery:
    // wait for the turn instead of firing again at once.
    return !Handler.SettingsChanged();
  }
  const std::string dir = Handler.StationDir();
  if (dir.empty()) return false;
  for (const char* leftover : {kStammSta, kStammSne}) {
    const std::string path = dir + leftover;
    if (PathExists(path, false)) {
      DeleteTree(path);
      // One that cannot be deleted is tried again at the next turn.
      return !PathExists(path, false);
    }
  }
  const std::string delivered = dir + kStammNeu;
  if (PathExists(delivered, false)) {
    Handler.Fire(Handler.OnNewStamm, &Handler);
    return !PathExists(delivered, false);
  }
  return false;
}

// --- handler ------------------------------------------------------------------

TTermMCRHandler::TTermMCRHandler(TDeliveryWatch watch, TSerialLine* line, platform::Clock& clock)
    : watch_(std::move(watch)),
      line_(line),
      clock_(clock),
      control_thread_(std::make_unique<TControlThread>(*this)) {}

TTermMCRHandler::~TTermMCRHandler() {
  control_thread_->Terminate();
  control_thread_->Join();
  control_thread_.reset();
  // All lines are asked first, so they finish their last polls side by side.
  for (auto& worker : polling_threads_) worker->Terminate();
  for (auto& worker : polling_threads_) worker->Join();
  polling_threads_.clear();
  readers_.clear();
}

void TTermMCRHandler::AddReader(int32_t TermIndex, int32_t PortNo, uint8_t Address) {
  auto reader = std::make_unique<TTermMCR>(TermIndex, PortNo, Address, line_, clock_);
  reader->OnLog = [this](TTerm* sender, const std::string& text) { RelayLog(sender, text); };
  TTermMCRThread* worker = nullptr;
  for (auto& w : polling_threads_)
    if (w->PortNo == PortNo) worker = w.get();
  if (worker == nullptr) {
    polling_threads_.push_back(std::make_unique<TTermMCRThread>(*this, PortNo));
    worker = polling_threads_.back().get();
  }
  worker->Add(reader.get());
  readers_.push_back(std::move(reader));
}

void TTermMCRHandler::Start() {
  for (auto& worker : polling_threads_) worker->Resume();
  control_thread_->Resume();
}

void TTermMCRHandler::WithLock(const std::function<void()>& action) {
  std::lock_guard<std::mutex> hold(lock_);
  action();
}

void TTermMCRHandler::RelayLog(TTerm* reader, const std::string& text) {
  Fire(OnReaderLog, reader, text);
}

void TTermMCRHandler::ReportError(const std::string& text) noexcept {
  try {
    Fire(OnThreadError, this, text);
  } catch (...) {
    // The receiver of last resort failed as well; the thread goes on regardless.
  }
}

bool TTermMCRHandler::SettingsChanged() const {
  if (watch_.SettingsChanged) return watch_.SettingsChanged();
  return KonfigTerm != nullptr && KonfigTerm->SettingsChanged();
}

std::string TTermMCRHandler::StationDir() const {
  if (!watch_.StationDir.empty()) return watch_.StationDir;
  return KonfigTerm != nullptr ? KonfigTerm->StationDir : std::string();
}
