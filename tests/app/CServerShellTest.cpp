/*
 * Drives TServerShell through a recording view and a factory of FakeServer objects, which write
 * into one shared event list. This lets each test check the order of view calls and of server
 * creation and destruction together. Ticks are simulated by calling Timer directly, and the view
 * records the interval it was asked for. The tests therefore walk the state machine through
 * splash, tray, info, start error, failed rebuild and closing without real time passing.
 */
#include "app/CServerShell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/FakeServer.h"

namespace {

// Turns each view call into a text event; the timer calls only set `interval` and never appear in
// the event list.
class RecordingView : public TShellView {
 public:
  void ShowErrorPanel(const std::string& text) override { Add("error " + text); }
  void ShowVersionInfo() override { Add("version"); }
  void SetVersionPanelVisible() override { Add("version panel"); }
  void AddTrayIcon() override { Add("icon add"); }
  void RemoveTrayIcon() override { Add("icon remove"); }
  void UpdateTrayIcon(bool fault, const std::string& tip) override {
    Add(std::string(fault ? "icon fault " : "icon ok ") + tip);
  }
  void ShowWindow() override { Add("show"); }
  void HideWindow() override { Add("hide"); }
  void SetTimerInterval(int ms) override { interval = ms; }
  void StopTimer() override { interval = 0; }
  void RequestClose() override { Add("close"); }

  void Add(const std::string& e) { events->push_back(e); }
  std::vector<std::string>* events = nullptr;
  // -1 until the shell sets a timer, and 0 after StopTimer.
  int interval = -1;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() {
    view_.events = &events_;
    shell_ = std::make_unique<TServerShell>(
        [this] {
          std::string error = errors_.empty() ? "" : errors_.front();
          if (!errors_.empty()) errors_.erase(errors_.begin());
          auto server = std::make_unique<FakeServer>(error, &events_, ++created_);
          last_ = server.get();
          events_.push_back("create " + std::to_string(created_));
          return server;
        },
        view_);
  }
  // Answers the events since the last call and empties the list, so each expectation sees only
  // what one step caused.
  std::vector<std::string> Take() { return std::exchange(events_, {}); }

  std::vector<std::string> events_;
  std::vector<std::string> errors_;  // start errors of the next servers, in order
  RecordingView view_;
  std::unique_ptr<TServerShell> shell_;
  FakeServer* last_ = nullptr;
  int created_ = 0;
};

TEST_F(ShellTest, SplashThenTrayWithFaultIconFollowingTheReaders) {
  shell_->Create();
  EXPECT_EQ(Take(), (std::vector<std::string>{"create 1", "version"}));
  EXPECT_EQ(view_.interval, 2000);
  EXPECT_FALSE(last_->RestartPending());
  EXPECT_EQ(shell_->PaintText(), "Starte MCR-Server...");

  shell_->Timer();
  EXPECT_EQ(Take(), (std::vector<std::string>{"icon add", "hide", "version panel"}));
  EXPECT_EQ(view_.interval, 1000);
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::Tray);
  EXPECT_EQ(shell_->PaintText(), "MCR-Server");

  shell_->Timer();
  EXPECT_EQ(Take(), std::vector<std::string>{"hide"});  // no change, no icon update

  last_->faults_ = 1;
  last_->state_text_ = "Terminal \"S1T2 Tor\" gest\xF6rt";
  shell_->Timer();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "hide", "icon fault Temporix 32 - MCR-Server (Terminal \"S1T2 Tor\" gest\xF6rt)"}));
  shell_->Timer();
  EXPECT_EQ(Take(), std::vector<std::string>{"hide"});

  // Tor recovers while Halle fails: still one fault, and the tip names Halle.
  last_->state_text_ = "Terminal \"S1T3 Halle\" gest\xF6rt";
  shell_->Timer();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "hide", "icon fault Temporix 32 - MCR-Server (Terminal \"S1T3 Halle\" gest\xF6rt)"}));

  // With no faults left, the icon goes back to the plain tip.
  last_->faults_ = 0;
  shell_->Timer();
  EXPECT_EQ(Take(), (std::vector<std::string>{"hide", "icon ok Temporix 32 - MCR-Server"}));
}

TEST_F(ShellTest, FaultTipIsCutTo63Characters) {
  shell_->Create();
  shell_->Timer();
  last_->faults_ = 2;
  last_->state_text_ = "Terminal \"S12T10 Ein sehr langer Terminalname am Haupteingang\" gest\xF6rt";
  shell_->Timer();
  std::string tip = shell_->FaultTip();
  // The fixed title, " (" and as much of the state text as fits make exactly 63 characters.
  EXPECT_EQ(tip.size(), 63u);
  EXPECT_EQ(tip, std::string("Temporix 32 - MCR-Server (Terminal \"S12T10 Ein sehr langer Term"));
}

TEST_F(ShellTest, StartErrorShowsFiveSecondsThenCloses) {
  errors_ = {"Fehler beim Starten des Temporix 32 - MCR-Server:\r\nKeine MCR-Leser Definiert"};
  shell_->Create();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "create 1", "error Fehler beim Starten des Temporix 32 - MCR-Server:\r\nKeine MCR-Leser Definiert"}));
  EXPECT_EQ(view_.interval, 5000);
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::StartError);
  EXPECT_TRUE(last_->RestartPending());  // never cleared after a failed start

  shell_->Timer();  // five seconds later, or a click / key press
  EXPECT_EQ(Take(), std::vector<std::string>{"close"});
  EXPECT_EQ(view_.interval, 0);
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::Closing);
  shell_->Close();
  EXPECT_EQ(Take(), std::vector<std::string>{"destroy 1"});  // no icon was ever added
}

TEST_F(ShellTest, RebuildDestroysTheOldServerFirstAndKeepsTheIcon) {
  shell_->Create();
  shell_->Timer();
  last_->faults_ = 1;
  shell_->Timer();
  Take();

  last_->SetRestartPending(true);
  shell_->Timer();
  // The old server is destroyed before the factory runs, so two servers never exist at once.
  EXPECT_EQ(Take(), (std::vector<std::string>{"hide", "destroy 1", "create 2"}));
  EXPECT_FALSE(last_->RestartPending());
  EXPECT_TRUE(shell_->FaultShown());  // survives the rebuild

  shell_->Timer();  // the new server has no fault: back to OK
  EXPECT_EQ(Take(), (std::vector<std::string>{"hide", "icon ok Temporix 32 - MCR-Server"}));
}

TEST_F(ShellTest, FailedRebuildEndsTheProgramAtTheNextTick) {
  shell_->Create();
  shell_->Timer();
  Take();
  // The server built by the rebuild takes this start error.
  errors_ = {"Fehler beim Starten des Temporix 32 - MCR-Server:\r\nComport 3 konnte nicht ge\xF6" "ffnet werden!"};
  last_->SetRestartPending(true);
  shell_->Timer();
  EXPECT_EQ(Take(), (std::vector<std::string>{
                        "hide", "destroy 1", "create 2",
                        "error Fehler beim Starten des Temporix 32 - MCR-Server:\r\nComport 3 konnte nicht ge\xF6" "ffnet werden!"}));
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::RestartFailed);
  EXPECT_EQ(view_.interval, 5000);
  shell_->Timer();
  EXPECT_EQ(Take(), std::vector<std::string>{"close"});
  shell_->Close();
  // The icon added at the first tray tick is removed only at Close, after the failed server has
  // been destroyed.
  EXPECT_EQ(Take(), (std::vector<std::string>{"destroy 2", "icon remove"}));
}

TEST_F(ShellTest, InfoAfterAFailedRebuildShowsTheErrorUntilTheEnd) {
  shell_->Create();
  shell_->Timer();
  errors_ = {"Keine MCR-Leser Definiert"};
  last_->SetRestartPending(true);
  shell_->Timer();
  Take();
  // Info keeps RestartFailed and its 5 s interval, so the next tick closes instead of returning to
  // the tray.
  shell_->AboutClick();
  EXPECT_EQ(Take(), std::vector<std::string>{"show"});
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::RestartFailed);
  EXPECT_EQ(view_.interval, 5000);
  shell_->Timer();
  EXPECT_EQ(Take(), std::vector<std::string>{"close"});
}

TEST_F(ShellTest, InfoShowsTheWindowUntilTheNextTick) {
  shell_->Create();
  shell_->Timer();
  Take();
  shell_->AboutClick();
  EXPECT_EQ(Take(), std::vector<std::string>{"show"});
  // Info stays up for one 5 s tick.
  EXPECT_EQ(view_.interval, 5000);
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::Info);
  shell_->Timer();
  EXPECT_EQ(Take(), std::vector<std::string>{"hide"});
  EXPECT_EQ(view_.interval, 1000);
  EXPECT_EQ(shell_->CurrentState(), TServerShell::State::Tray);
}

TEST_F(ShellTest, ExitRemovesTheIconAndTearsTheServerDown) {
  shell_->Create();
  shell_->Timer();
  Take();
  shell_->ExitClick();
  // Exit removes the icon and asks the view to close at once; the server goes only in Close.
  EXPECT_EQ(Take(), (std::vector<std::string>{"icon remove", "close"}));
  shell_->Close();
  EXPECT_EQ(Take(), std::vector<std::string>{"destroy 1"});
  EXPECT_EQ(shell_->Server(), nullptr);
  shell_->Timer();  // a late tick reaches no server
  EXPECT_TRUE(Take().empty());
}

}  // namespace
