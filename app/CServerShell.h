// The timer logic of the program window, independent of any user interface: it
// owns the server object, runs once a second, rebuilds the server when new
// settings ask for it, and follows the readers' fault state. The headless
// program and the tray window both drive it; a view carries out what it decides.
//
// States: Splash -> Tray (<-> Info), or StartError -> Closing; a failed rebuild
// in Tray -> RestartFailed -> Closing. Nothing here throws.
#pragma once

#include <memory>
#include <string>

#include "core/CServerObject.h"

// What the window shows; every call comes from the thread that drives the shell.
class TShellView {
 public:
  virtual ~TShellView() = default;
  // The error panel with its icon and the text.
  virtual void ShowErrorPanel(const std::string& text) = 0;
  // The version panel of a started server (program, version, data directory).
  virtual void ShowVersionInfo() = 0;
  virtual void SetVersionPanelVisible() = 0;
  virtual void AddTrayIcon() = 0;
  virtual void RemoveTrayIcon() = 0;
  // The icon's picture and tip: the fault picture when `fault`, else the OK picture.
  virtual void UpdateTrayIcon(bool fault, const std::string& tip) = 0;
  virtual void ShowWindow() = 0;
  virtual void HideWindow() = 0;
  virtual void SetTimerInterval(int ms) = 0;
  virtual void StopTimer() = 0;
  // Ends the program through Close() of the shell.
  virtual void RequestClose() = 0;
};

class TServerShell {
 public:
  enum class State { Splash, StartError, Tray, Info, RestartFailed, Closing };

  static constexpr char kCaption[] = "Temporix 32 - MCR-Server";
  static constexpr char kShortTitle[] = "MCR-Server";
  static constexpr size_t kMaxTip = 63;

  TServerShell(TServerFactory factory, TShellView& view);
  ~TServerShell();
  TServerShell(const TServerShell&) = delete;
  TServerShell& operator=(const TServerShell&) = delete;

  // Creates the server object (its construction runs the whole start) and arms
  // the splash, or the start error display.
  void Create();
  // One run of the window's timer (also run by clicks on a visible panel and key presses).
  void Timer();
  // "Info...": the window with the version panel for five seconds; after a failed
  // rebuild, the window with the error panel until the program ends.
  void AboutClick();
  // "MCR-Server beenden": removes the icon and closes.
  void ExitClick();
  // The window closes: frees the server (its teardown) and stops the timer.
  void Close();

  State CurrentState() const { return state_; }
  bool SplashDone() const { return splash_done_; }
  bool FaultShown() const { return fault_shown_; }
  TServerObject* Server() const { return server_.get(); }
  // The error of the start or of the last rebuild; empty when there is none.
  std::string ErrorText() const;
  // The painted text: "Starte MCR-Server..." during the splash, then "MCR-Server".
  std::string PaintText() const;
  // The tip of the icon in the fault state, cut to 63 characters.
  std::string FaultTip() const;

 private:
  TServerFactory factory_;
  TShellView& view_;
  std::unique_ptr<TServerObject> server_;
  State state_ = State::Splash;
  bool splash_done_ = false;
  bool fault_shown_ = false;
  std::string tip_shown_ = kCaption;
  bool icon_added_ = false;
};
