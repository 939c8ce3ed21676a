/*
 * Runs the program's start, tray life and rebuilds as one state machine. Create builds the server
 * through the factory and picks Splash or StartError. Each later Timer call then moves the state
 * on, and AboutClick, ExitClick and Close answer the user and the window's end. The shell owns the
 * server, and every visible effect goes through the view. Close leaves the state at Closing, after
 * which Timer returns at once.
 */
#include "app/CServerShell.h"

#include <utility>

TServerShell::TServerShell(TServerFactory factory, TShellView& view)
    : factory_(std::move(factory)), view_(view) {}

// The view may already be gone: only the server is torn down here.
TServerShell::~TServerShell() { server_.reset(); }

// Empty both when there is no server (before Create, after Close) and when the server reports no
// error; Timer reads empty as no error.
std::string TServerShell::ErrorText() const { return server_ ? server_->ErrorText() : std::string(); }

std::string TServerShell::PaintText() const {
  return splash_done_ ? std::string(kShortTitle) : "Starte " + std::string(kShortTitle) + "...";
}

std::string TServerShell::FaultTip() const {
  // The caption has 24 characters, so caption, " (" and ")" take 27, and a state text of up to 36
  // characters fits whole; a longer one loses its end and the closing parenthesis.
  std::string tip = std::string(kCaption) + " (" + (server_ ? server_->GetStateText() : "") + ")";
  return tip.substr(0, kMaxTip);
}

void TServerShell::Create() {
  server_ = factory_();
  // A failed start shows only as a non-empty ErrorText of the new object.
  if (!server_->ErrorText().empty()) {
    state_ = State::StartError;
    view_.ShowErrorPanel(server_->ErrorText());
    // With splash_done_ still false, this Timer call only sets 5000 ms and marks the splash done,
    // so the error stays up five seconds and the next tick closes.
    Timer();
  } else {
    state_ = State::Splash;
    server_->SetRestartPending(false);
    view_.ShowVersionInfo();
    view_.SetTimerInterval(2000);
  }
}

void TServerShell::Timer() {
  if (state_ == State::Closing) return;
  if (!ErrorText().empty()) {
    // The error branch closes only on its second tick; the first keeps the panel up for another
    // 5000 ms.
    if (splash_done_) {
      state_ = State::Closing;
      view_.StopTimer();
      view_.RequestClose();
    } else {
      view_.SetTimerInterval(5000);
      splash_done_ = true;
    }
    return;
  }
  if (!splash_done_) {
    view_.AddTrayIcon();
    // Recorded so ExitClick and Close remove the icon only once.
    icon_added_ = true;
    view_.HideWindow();
    view_.SetTimerInterval(1000);
    splash_done_ = true;
    view_.SetVersionPanelVisible();
    state_ = State::Tray;
    return;
  }
  // Every later tick hides the window again, so an Info window opened for 5000 ms goes away at the
  // next tick and the state falls back to Tray.
  view_.HideWindow();
  view_.SetTimerInterval(1000);
  state_ = State::Tray;
  if (!server_) return;
  if (server_->RestartPending()) {
    // The old server is torn down completely before the new one starts.
    server_.reset();
    server_ = factory_();
    // On failure the next tick sees the error with splash_done_ true and closes the program.
    if (!server_->ErrorText().empty()) {
      state_ = State::RestartFailed;
      view_.ShowErrorPanel(server_->ErrorText());
      view_.SetTimerInterval(5000);
    } else {
      // Cleared on the new object, so the next tick does not take it for another rebuild request.
      server_->SetRestartPending(false);
    }
    return;
  }
  // The tip follows the state text too: another reader may be the faulty one now.
  const bool fault = server_->FaultCount() > 0;
  const std::string tip = fault ? FaultTip() : std::string(kCaption);
  // The view is called only on a change, not on every one-second tick.
  if (fault != fault_shown_ || tip != tip_shown_) {
    fault_shown_ = fault;
    tip_shown_ = tip;
    view_.UpdateTrayIcon(fault, tip);
  }
}

void TServerShell::AboutClick() {
  if (state_ == State::RestartFailed) {
    // The failed rebuild's error panel; the program still ends at the next tick.
    view_.SetTimerInterval(5000);
    view_.ShowWindow();
    return;
  }
  // From Splash, StartError or Closing the click is ignored.
  if (state_ != State::Tray && state_ != State::Info) return;
  state_ = State::Info;
  view_.SetTimerInterval(5000);
  view_.ShowWindow();
}

void TServerShell::ExitClick() {
  if (icon_added_) {
    view_.RemoveTrayIcon();
    icon_added_ = false;
  }
  view_.RequestClose();
}

void TServerShell::Close() {
  // Skipped when Timer's closing path has already stopped the timer.
  if (state_ != State::Closing) view_.StopTimer();
  state_ = State::Closing;
  // A second Close does nothing more: the state is already Closing, the server is gone and the
  // icon flag is cleared.
  server_.reset();
  if (icon_added_) {
    view_.RemoveTrayIcon();
    icon_added_ = false;
  }
}
