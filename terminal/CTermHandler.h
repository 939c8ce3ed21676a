// The reader handler: owns the station's MCR readers and the worker threads.
// One polling worker per serial line polls that line's readers in turn, counts
// failed polls into the fault state and answers card reads; separate lines are
// served side by side. The control thread watches the station directory for
// delivered settings and master data. Everything that leaves the
// handler goes through its events, each called with the one lock held, so the
// receivers never run at the same time.
//
// Failure: nothing here throws. An exception that escapes a poll, an event
// receiver or a step of the control thread is handed to OnThreadError and the
// thread goes on; failed polls only drive the fault counting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/UDelivery.h"
#include "terminal/CTermMCR.h"
#include "terminal/USerial.h"

class TTermMCRHandler;

// A worker thread that is created suspended. Resume runs Execute on a thread
// of its own; Terminate asks it to end and wakes every pause at once.
class TWorkerThread {
 public:
  explicit TWorkerThread(TTermMCRHandler& handler) : Handler(handler) {}
  // Join must have been called (the handler does so before freeing a thread).
  virtual ~TWorkerThread() = default;
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  void Resume();
  void Terminate();
  // Waits for the thread's end; returns at once for a thread never resumed.
  void Join();
  bool Terminated() const { return terminated_.load(); }

  TTermMCRHandler& Handler;

 protected:
  virtual void Execute() = 0;
  // Waits `ms` milliseconds; false (at once) when termination was requested.
  bool Pause(uint32_t ms);

 private:
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::mutex wait_mutex_;           // guards nothing but the wake-up below
  std::condition_variable wake_;    // notified by Terminate
};

// Polls the readers of one serial line in list order, 50 ms after each pass,
// and is the only thread that touches its line. While a reader waits for its
// acknowledgement or its positive answer, the line's other readers are polled,
// and the waiting frame goes out at its time. A reader reported faulty is
// asked only about once a second, with a short time-out, inside the pass pause.
class TTermMCRThread : public TWorkerThread {
 public:
  static constexpr uint32_t kProbeEveryMs = 1000;  // a faulty reader's back-off
  static constexpr int kProbeMissLimit = 3;        // its time-out: empty receive calls
  static constexpr uint32_t kDueLateMs = 10;       // a waiting frame may go out this late
  // The worker's own timing runs on the same clock as its pauses.
  using TTime = std::chrono::steady_clock::time_point;
  using TSpan = std::chrono::milliseconds;

  TTermMCRThread(TTermMCRHandler& handler, int32_t port_no)
      : TWorkerThread(handler), PortNo(port_no) {}

  // Only before Resume.
  void Add(TTermMCR* reader) {
    TSlot slot;
    slot.Reader = reader;
    slots_.push_back(slot);
  }

  const int32_t PortNo;

  // Passes finished so far; read by any thread.
  uint64_t Passes() const { return passes_.load(std::memory_order_relaxed); }

 protected:
  void Execute() override;

 private:
  // A reader of the line and the frame it waits for.
  struct TSlot {
    enum class TDue { None, Ack, Answer };
    TTermMCR* Reader = nullptr;
    TDue Due = TDue::None;
    TTime DueAt{};       // when the frame goes out
    int64_t Badge = 0;   // Ack: the reported card
    std::string Answer;  // Answer: command letter and data
    TTime NotBefore{};   // no poll before: rest after an answer, back-off
  };

  static TTime Now() { return std::chrono::steady_clock::now(); }
  // Waits until `t`; false (at once) when termination was requested.
  bool WaitUntil(TTime t);
  // Runs one step; an escaped exception goes to OnThreadError.
  void Guarded(const std::function<void()>& step);
  // How long an exchange with the reader may hold the line.
  TSpan Cost(const TSlot& slot) const;
  // The waiting frame due first, or null.
  TSlot* NextDue();
  // Sends the waiting frames that an exchange of `cost` ms starting now would
  // delay beyond their time, each at its time.
  void SendDueBefore(TSpan cost);
  void SendDue(TSlot& slot);
  void PollSlot(TSlot& slot, int miss_limit);
  // Fault counting of one poll result; reports a change of the fault state.
  void Count(TSlot& slot, int64_t rc);
  // The pause after a pass: a faulty reader's probe, waiting frames at their
  // time. False when termination was requested.
  bool PassPause();

  std::vector<TSlot> slots_;  // fixed once running; the handler owns the readers
  TSpan answered_{30};  // estimated length of an answered exchange on this line
  std::atomic<uint64_t> passes_{0};
};

// Every 500 ms: delivered settings, leftovers of a master data hand-over,
// delivered master data. A delivery is taken over once it has settled.
class TControlThread : public TWorkerThread {
 public:
  using TWorkerThread::TWorkerThread;

 protected:
  void Execute() override;

 private:
  // One step of the turn. True when it acted and its cause is gone, so the
  // next turn follows at once; false means pause for the turn.
  bool Step();
  // True while the delivery at `path` exists but has not settled; says so
  // once per delivery when it keeps changing.
  bool Unsettled(TSettleWatch& watch, const std::string& path, const char* name);

  TSettleWatch settings_watch_;  // TEMPORIX.NEU
  TSettleWatch stamm_watch_;     // STAMM.NEU
};

// Where the control thread looks for deliveries. Empty members mean the
// process-wide settings: KonfigTerm->SettingsChanged() and its StationDir
// (TEMPORIX.NEU in its DataDir, the same directory).
struct TDeliveryWatch {
  std::function<bool()> SettingsChanged;
  std::string StationDir;  // ends with the separator
  uint32_t SettleMs = kDeliverySettleMs;  // a delivery must stay unchanged this long
};

class TTermMCRHandler {
 public:
  using TCardReadEvent =
      std::function<void(TTermMCRHandler* Sender, TTermMCR* Reader, bool& Answer, int32_t& Number)>;
  using TReaderStateEvent = std::function<void(TTermMCRHandler* Sender, TTermMCR* Reader)>;
  using TReaderLogEvent = std::function<void(TTerm* Reader, const std::string& Text)>;
  using TNotifyEvent = std::function<void(TTermMCRHandler* Sender)>;
  using TErrorEvent = std::function<void(TTermMCRHandler* Sender, const std::string& Text)>;

  static constexpr uint32_t kPassPauseMs = 50;      // after each pass over a line's readers
  static constexpr uint32_t kAnswerPauseMs = 200;   // before the positive answer
  static constexpr uint32_t kControlTurnMs = 500;   // the control thread's turn when idle

  // `line` is a seam for tests: the readers talk through it instead of the
  // process-wide SerialConnection.
  explicit TTermMCRHandler(TDeliveryWatch watch = {}, TSerialLine* line = nullptr,
                           platform::Clock& clock = platform::SystemClock());
  // Ends the threads (each line finishes the poll under way and sends its
  // waiting frames at once, so a reported card is booked and answered), then
  // frees the readers.
  ~TTermMCRHandler();
  TTermMCRHandler(const TTermMCRHandler&) = delete;
  TTermMCRHandler& operator=(const TTermMCRHandler&) = delete;

  // Only before Start: the list does not change while the threads run. The
  // first reader of a port number brings that line's polling worker.
  void AddReader(int32_t TermIndex, int32_t PortNo, uint8_t Address);
  int32_t ReaderCount() const { return static_cast<int32_t>(readers_.size()); }
  TTermMCR* Readers(int32_t Index) const { return readers_.at(static_cast<size_t>(Index)).get(); }
  // Resumes the polling workers, then the control thread.
  void Start();

  // Runs `action` with the lock held (for lines written from another thread
  // while the workers run).
  void WithLock(const std::function<void()>& action);

  // The watchdog's sign of life. Before Start: `ping` is then called from a
  // polling worker at most every `interval_ms`, and only after every line's
  // worker has finished a pass since the last call, so one that hangs or is
  // held up stops the pings. Not under the lock; `ping` must not block.
  void SetWatchdog(uint32_t interval_ms, std::function<void()> ping);

  // Set before Start; called with the lock held.
  TCardReadEvent OnCardRead;
  TReaderStateEvent OnReaderState;
  TReaderLogEvent OnReaderLog;
  TNotifyEvent OnNewSettings;
  TNotifyEvent OnNewStamm;
  // An exception escaped a poll, an event receiver or a control step; the
  // receiver logs it.
  TErrorEvent OnThreadError;
  // A delivery (its file or directory name) is still being written; its take-
  // over waits. Once per delivery.
  TErrorEvent OnDeliveryWaits;

 private:
  friend class TTermMCRThread;
  friend class TControlThread;

  // Calls `event` with the lock held. An exception from the receiver is passed
  // on to the caller after the lock is released.
  template <typename Event, typename... Args>
  void Fire(const Event& event, Args&&... args) {
    if (!event) return;
    std::lock_guard<std::mutex> hold(lock_);
    event(std::forward<Args>(args)...);
  }
  // Hands an escaped exception's text to OnThreadError; never throws.
  void ReportError(const std::string& text) noexcept;
  // The trace relay, every reader's OnLog.
  void RelayLog(TTerm* reader, const std::string& text);
  // A polling thread finished a pass: pings the watchdog when it is due.
  void PassDone();
  bool SettingsChanged() const;
  std::string StationDir() const;
  std::string SettingsDir() const;

  // The one lock. Held during every event call and nowhere else; it guards
  // what the receivers touch (the server's log, data files, booking writer).
  std::mutex lock_;
  TDeliveryWatch watch_;
  TSerialLine* line_;
  platform::Clock& clock_;
  std::unique_ptr<TControlThread> control_thread_;
  std::vector<std::unique_ptr<TTermMCR>> readers_;  // fixed once the threads run
  // One per port number, in the order of the lines' first readers.
  std::vector<std::unique_ptr<TTermMCRThread>> polling_threads_;

  // The watchdog; its own small lock, never held while a receiver runs.
  std::mutex watchdog_mutex_;
  std::function<void()> watchdog_ping_;
  uint32_t watchdog_interval_ms_ = 0;
  uint32_t last_ping_ = 0;                // ticks of the last ping      (watchdog_mutex_)
  std::vector<uint64_t> passes_at_ping_;  // each poller's passes then   (watchdog_mutex_)
};
