/*
 * Runs the handler's threads. Each polling worker loops over its line's slots: it polls readers,
 * turns a reported card into an acknowledgement, an OnCardRead call and a deferred answer frame,
 * and probes faulty readers in the pause after each pass. Waiting frames are timed against the
 * expected length of the next exchange, so polls fill the gaps between them. The control thread
 * takes over settled settings and master data deliveries. Every event goes through Fire under the
 * one lock, exceptions from steps go to OnThreadError, and the watchdog is pinged only while every
 * line keeps finishing passes.
 */
#include "terminal/CTermHandler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "common/UHelpers.h"
#include "config/CKonfigTerm.h"

namespace {

constexpr char kStammSta[] = "STAMM.STA";
constexpr char kStammSne[] = "STAMM.SNE";
constexpr char kStammNeu[] = "STAMM.NEU";
constexpr char kTemporixNeu[] = "TEMPORIX.NEU";
constexpr char kUnknownError[] = "Unbekannter Fehler";

constexpr uint8_t kNegativeAnswer = 0x00;
constexpr uint8_t kPositivePattern = 0x90;

}  // namespace

// --- worker threads ---------------------------------------------------------

void TWorkerThread::Resume() {
  // Only the first call starts a thread; later calls find it joinable and do nothing.
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TWorkerThread::Terminate() {
  {
    // The flag is set under the wait mutex, so a Pause that has just checked its predicate is
    // already waiting when notify_all comes, and the wake-up cannot be lost.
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
  // wait_for with a predicate returns true when the flag was set, so Pause returns false on
  // termination and true after the full wait.
  return !wake_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return terminated_.load(); });
}

namespace {

using TSpan = TTermMCRThread::TSpan;
using std::chrono::milliseconds;

// Longest hold of the line by a reader that stopped answering: the request,
// then 50 empty receive calls of up to 1 ms with 10 ms pauses.
constexpr TSpan kSilentCost{20 + TTermMCR::kMissLimit * 11 + 30};
constexpr TSpan kProbeCost{20 + TTermMCRThread::kProbeMissLimit * 11 + 10};
constexpr TSpan kPassPause{TTermMCRHandler::kPassPauseMs};

}  // namespace

bool TTermMCRThread::WaitUntil(TTime t) {
  // Rounded up, so the wait never ends before t: 2.3 ms left waits 3 ms. A time already past
  // returns at once.
  const auto left = std::chrono::ceil<milliseconds>(t - Now());
  return left.count() <= 0 ? !Terminated() : Pause(static_cast<uint32_t>(left.count()));
}

void TTermMCRThread::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    Handler.ReportError(e.what());
  } catch (...) {
    Handler.ReportError(kUnknownError);
  }
}

void TTermMCRThread::Execute() {
  while (!Terminated()) {
    for (TSlot& slot : slots_) {
      if (Terminated()) break;
      // A reader with a waiting frame is not polled until that frame is sent, a faulty one is only
      // probed in PassPause, and a resting one is skipped for this pass.
      if (slot.Due != TSlot::TDue::None || slot.Reader->Faulty || Now() < slot.NotBefore) continue;
      // Frames that the coming poll would delay by more than kDueLateMs go out first.
      Guarded([&] { SendDueBefore(Cost(slot)); });
      if (Terminated()) break;
      Guarded([&] { PollSlot(slot, TTermMCR::kMissLimit); });
    }
    // Only this thread writes passes_, so a relaxed load and store is enough; PassDone reads it
    // from other lines' threads.
    passes_.store(passes_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    Handler.PassDone();
    if (Terminated() || !PassPause()) break;
  }
  // Frames still waiting go out now, without their pauses: a reported card is
  // booked and answered.
  while (TSlot* slot = NextDue()) Guarded([&] { SendDue(*slot); });
}

TTermMCRThread::TSpan TTermMCRThread::Cost(const TSlot& slot) const {
  // A reader with failed polls in a row is expected to stay silent, so its poll is charged the
  // full time-out; otherwise the line's running estimate applies.
  return slot.Reader->ErrorCount > 0 ? kSilentCost : answered_;
}

TTermMCRThread::TSlot* TTermMCRThread::NextDue() {
  TSlot* first = nullptr;
  for (TSlot& slot : slots_) {
    if (slot.Due == TSlot::TDue::None) continue;
    // Strict less keeps the earlier slot on a tie.
    if (first == nullptr || slot.DueAt < first->DueAt) first = &slot;
  }
  return first;
}

void TTermMCRThread::SendDueBefore(TSpan cost) {
  // With cost 30 ms, a frame due in 25 ms lets the poll go first (30 <= 25 + 10); one due in 15 ms
  // is waited for and sent, then the next due frame is checked the same way.
  while (TSlot* due = NextDue()) {
    // The exchange would end in time for the frame.
    if (Now() + cost <= due->DueAt + milliseconds(kDueLateMs)) return;
    // Termination cuts the wait short; the caller sends what is left.
    if (!WaitUntil(due->DueAt)) return;
    SendDue(*due);
  }
}

void TTermMCRThread::SendDue(TSlot& slot) {
  TTermMCR& reader = *slot.Reader;
  const TSlot::TDue due = slot.Due;
  // Cleared before sending: an exception from the send leaves no frame pending, so the drain loop
  // in Execute cannot repeat it forever.
  slot.Due = TSlot::TDue::None;
  if (due == TSlot::TDue::Answer) {
    TReaderCounters::Bump(reader.Counters.Allowed);
    reader.SendCommand(static_cast<uint8_t>(slot.Answer[0]), slot.Answer.substr(1));
    slot.NotBefore = Now() + kPassPause;
    return;
  }
  const int64_t rc = reader.Acknowledge(slot.Badge);
  // The reader rests as after a pass before its next poll.
  slot.NotBefore = Now() + kPassPause;
  // For a card poll, the acknowledgement's result is what counts for the fault state; PollSlot
  // skipped the count.
  Count(slot, rc);
  if (rc <= 0) return;

  bool answer = false;
  int32_t number = 0;
  // The receiver starts from no answer and number 0 and sets both; without an answer nothing more
  // is sent.
  Handler.Fire(Handler.OnCardRead, &Handler, &reader, answer, number);
  if (!answer) return;
  if (number == 0) {
    TReaderCounters::Bump(reader.Counters.Denied);
    reader.SendCommand(TTermMCR::kCmdDeny, std::string(1, static_cast<char>(kNegativeAnswer)));
    slot.NotBefore = Now() + kPassPause;
    return;
  }
  // Clamped to 1..12, so the third byte runs from 0x8A (1) to 0xF8 (12) and the % 256 never wraps:
  // number 3 gives 0x80 + 30 = 0x9E.
  if (number > 12) number = 12;
  if (number < 1) number = 1;
  slot.Answer = {static_cast<char>(TTermMCR::kCmdOutput), static_cast<char>(kPositivePattern),
                 static_cast<char>((0x80 + 10 * number) % 256)};
  // The positive answer waits 200 ms; the slot is not polled meanwhile, and on termination the
  // drain in Execute sends it at once.
  slot.DueAt = Now() + milliseconds(TTermMCRHandler::kAnswerPauseMs);
  slot.Due = TSlot::TDue::Answer;
}

void TTermMCRThread::PollSlot(TSlot& slot, int miss_limit) {
  const TTime start = Now();
  int64_t badge = 0;
  const int32_t rc = slot.Reader->PollRequest(badge, miss_limit);
  const auto took = std::chrono::ceil<milliseconds>(Now() - start);
  // Only exchanges the reader answered feed the estimate: it rises at once to a longer exchange
  // and otherwise falls by an eighth of the gap, e.g. 30 then 22 ms gives (210 + 22) / 8 = 29.
  if (rc >= 0) answered_ = std::max(took, (answered_ * 7 + took) / 8);
  if (rc == 1) {  // acknowledged after the pause, and counted then
    slot.Badge = badge;
    slot.DueAt = Now() + milliseconds(TTermMCR::kAckPauseMs);
    slot.Due = TSlot::TDue::Ack;
    return;
  }
  Count(slot, rc);
}

void TTermMCRThread::Count(TSlot& slot, int64_t rc) {
  TTermMCR& reader = *slot.Reader;
  // A success resets the run; failures count up to 3 and stay there.
  if (rc >= 0) {
    reader.ErrorCount = 0;
  } else if (reader.ErrorCount < 3) {
    ++reader.ErrorCount;
  }
  // Acts only on a change: a third failure in a row turns the reader faulty, and the first success
  // of a faulty reader, which reset ErrorCount, turns it sound. In both cases rc < 0 gives the new
  // state.
  if ((reader.ErrorCount == 3) != reader.Faulty.load()) {
    reader.Faulty = rc < 0;
    // FaultySince takes the system date-time from the handler's clock, not the steady clock used
    // for scheduling.
    reader.Counters.FaultySince.store(rc < 0 ? Handler.clock_.Now() : 0, std::memory_order_relaxed);
    // A newly faulty reader is next probed a second later.
    if (reader.Faulty) slot.NotBefore = Now() + milliseconds(kProbeEveryMs);
    Handler.Fire(Handler.OnReaderState, &Handler, &reader);
  }
}

bool TTermMCRThread::PassPause() {
  // Fixed before the probe, so the probe's time counts toward the 50 ms pause.
  const TTime end = Now() + kPassPause;
  for (TSlot& slot : slots_) {
    // Only a faulty, idle reader whose back-off has passed is probed, the first such reader in
    // list order.
    if (!slot.Reader->Faulty || slot.Due != TSlot::TDue::None || Now() < slot.NotBefore) continue;
    Guarded([&] { SendDueBefore(kProbeCost); });
    if (Terminated()) return false;
    // Set before the probe, so even a successful probe leaves the reader unpolled for a second.
    slot.NotBefore = Now() + milliseconds(kProbeEveryMs);
    Guarded([&] { PollSlot(slot, kProbeMissLimit); });
    break;  // one probe per pause
  }
  for (;;) {
    TSlot* due = NextDue();
    // Frames due before the pause ends go out in time order; a later one waits for SendDueBefore
    // in the next pass.
    const bool frame_first = due != nullptr && due->DueAt < end;
    if (!WaitUntil(frame_first ? due->DueAt : end)) return false;
    if (!frame_first) return true;
    Guarded([&] { SendDue(*due); });
  }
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
    // A step that acted runs the next at once; a step that threw counts as no action and waits for
    // the turn.
    if (again) continue;
    // The 500 ms turn; a termination request ends it at once.
    if (!Pause(TTermMCRHandler::kControlTurnMs)) return;
  }
}

bool TControlThread::Unsettled(TSettleWatch& watch, const std::string& path, const char* name) {
  // Waiting means the delivery exists and is still changing within SettleMs.
  const auto state = watch.Check(path, Handler.clock_.Ticks(), Handler.watch_.SettleMs);
  if (state != TSettleWatch::State::Waiting) return false;
  // TakeWaitNotice yields true once per delivery, so OnDeliveryWaits is not fired on each turn.
  if (watch.TakeWaitNotice()) Handler.Fire(Handler.OnDeliveryWaits, &Handler, std::string(name));
  return true;
}

bool TControlThread::Step() {
  // Settings that are still being written wait; the master data steps go on.
  const std::string settings_dir = Handler.SettingsDir();
  if (!Handler.SettingsChanged()) {
    // No pending settings: the watch is reset, so a later delivery is timed afresh.
    settings_watch_ = TSettleWatch();
  } else if (settings_dir.empty() ||
             !Unsettled(settings_watch_, settings_dir + kTemporixNeu, kTemporixNeu)) {
    // Settled, or no directory to watch: the watch is reset for the next delivery before the
    // receiver takes this one over. Unsettled settings fall through to the master data steps.
    settings_watch_ = TSettleWatch();
    Handler.Fire(Handler.OnNewSettings, &Handler);
    // Until the server is rebuilt the settings keep reporting the delivery:
    // wait for the turn instead of firing again at once.
    return !Handler.SettingsChanged();
  }
  const std::string dir = Handler.StationDir();
  if (dir.empty()) return false;
  // Leftovers of a previous hand-over are removed before STAMM.NEU is taken over, one per step.
  for (const char* leftover : {kStammSta, kStammSne}) {
    const std::string path = dir + leftover;
    if (PathExists(path, false)) {
      DeleteTree(path);
      // One that cannot be deleted is tried again at the next turn.
      return !PathExists(path, false);
    }
  }
  const std::string delivered = dir + kStammNeu;
  // An absent STAMM.NEU is not Waiting, so it falls through to the existence check.
  if (Unsettled(stamm_watch_, delivered, kStammNeu)) return false;
  if (PathExists(delivered, false)) {
    stamm_watch_ = TSettleWatch();
    Handler.Fire(Handler.OnNewStamm, &Handler);
    // True only when the receiver removed the delivery; otherwise the next turn fires again after
    // the pause.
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
  // The control thread ends first, so no settings or master data take-over runs while the lines
  // shut down.
  control_thread_->Terminate();
  control_thread_->Join();
  control_thread_.reset();
  // All lines are asked first, so they finish their last polls side by side.
  for (auto& worker : polling_threads_) worker->Terminate();
  for (auto& worker : polling_threads_) worker->Join();
  polling_threads_.clear();
  // Readers go last because the slots of the joined workers point at them.
  readers_.clear();
}

void TTermMCRHandler::AddReader(int32_t TermIndex, int32_t PortNo, uint8_t Address) {
  auto reader = std::make_unique<TTermMCR>(TermIndex, PortNo, Address, line_, clock_);
  // Traces go through RelayLog, so they reach OnReaderLog under the lock.
  reader->OnLog = [this](TTerm* sender, const std::string& text) { RelayLog(sender, text); };
  TTermMCRThread* worker = nullptr;
  // A port's worker is found by a linear search; a new port number appends one.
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

void TTermMCRHandler::SetWatchdog(uint32_t interval_ms, std::function<void()> ping) {
  watchdog_interval_ms_ = interval_ms;
  watchdog_ping_ = std::move(ping);
  last_ping_ = clock_.Ticks() - interval_ms;  // the first pass pings at once
}

void TTermMCRHandler::PassDone() {
  // Without a ping set, the pollers skip the lock entirely.
  if (!watchdog_ping_) return;
  std::lock_guard<std::mutex> hold(watchdog_mutex_);
  if (clock_.Ticks() - last_ping_ < watchdog_interval_ms_) return;
  // Every line must have finished a pass since the last ping.
  passes_at_ping_.resize(polling_threads_.size(), 0);
  for (size_t i = 0; i < polling_threads_.size(); ++i)
    if (polling_threads_[i]->Passes() <= passes_at_ping_[i]) return;
  for (size_t i = 0; i < polling_threads_.size(); ++i)
    passes_at_ping_[i] = polling_threads_[i]->Passes();
  last_ping_ = clock_.Ticks();
  // Called with watchdog_mutex_ held but never lock_, so an event receiver running on another line
  // does not delay it.
  watchdog_ping_();
}

void TTermMCRHandler::RelayLog(TTerm* reader, const std::string& text) {
  // One lock for all lines keeps traces of different lines from running inside the receiver at the
  // same time.
  Fire(OnReaderLog, reader, text);
}

void TTermMCRHandler::ReportError(const std::string& text) noexcept {
  try {
    // Fire passes on the receiver's exception; it is dropped below.
    Fire(OnThreadError, this, text);
  } catch (...) {
    // The receiver of last resort failed as well; the thread goes on regardless.
  }
}

bool TTermMCRHandler::SettingsChanged() const {
  // A watch function, when given, replaces the process-wide settings.
  if (watch_.SettingsChanged) return watch_.SettingsChanged();
  return KonfigTerm != nullptr && KonfigTerm->SettingsChanged();
}

std::string TTermMCRHandler::StationDir() const {
  if (!watch_.StationDir.empty()) return watch_.StationDir;
  return KonfigTerm != nullptr ? KonfigTerm->StationDir : std::string();
}

std::string TTermMCRHandler::SettingsDir() const {
  // With a watch directory set, settings and master data are looked for in the same directory.
  if (!watch_.StationDir.empty()) return watch_.StationDir;
  return KonfigTerm != nullptr ? KonfigTerm->DataDir : std::string();
}
