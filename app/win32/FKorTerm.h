// The program's window on Win32: a borderless 434 x 200 splash with the starting
// text, the version and error panels, and the notification-area icon with its
// menu. What happens when is decided by the shell controller (CServerShell);
// this class carries it out with the window, the shell's icon and a timer.
// The pictures come from the program's resources (app/win32/korterm-tray.rc).
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>

#include "app/CServerShell.h"

// What the window needs from the program around it.
struct TFormOptions {
  std::string ProgramPath;               // full path of the program file
  std::string VersionText;               // the version line of the version panel
  std::function<std::string()> DataDir;  // the running server's data directory
  std::function<std::string()> LogFile;  // the station's log; empty = none yet
};

class TFormKorTerm : public TShellView {
 public:
  static constexpr int kWidth = 434;
  static constexpr int kHeight = 200;
  // The notification-area callback message of the window.
  static constexpr UINT kTrayMessage = 0x0401;
  // Menu item ids.
  enum : UINT { kItemAbout = 101, kItemLogbuch = 102, kItemExit = 103 };

  TFormKorTerm(TServerFactory factory, TFormOptions options);
  ~TFormKorTerm() override;
  TFormKorTerm(const TFormKorTerm&) = delete;
  TFormKorTerm& operator=(const TFormKorTerm&) = delete;

  // Makes the window and its components; false when the window cannot be made.
  bool Make(HINSTANCE instance);
  // Creates the server (its whole start) and arms the splash or the start error.
  // The caller shows the window afterwards, once the message loop is about to run.
  void FormCreate();
  void Show();
  void TimerTimer();
  void ItemAboutClick();
  void ItemLogbuchClick();
  void ItemExitClick();

  HWND Handle() const { return form_; }
  TServerShell& Shell() { return shell_; }
  // True when the window closed while a start error or a failed rebuild stood.
  bool EndedByError() const { return ended_by_error_; }

 private:
  // TShellView
  void ShowErrorPanel(const std::string& text) override;
  void ShowVersionInfo() override;
  void SetVersionPanelVisible() override;
  void AddTrayIcon() override;
  void RemoveTrayIcon() override;
  void UpdateTrayIcon(bool fault, const std::string& tip) override;
  void ShowWindow() override;
  void HideWindow() override;
  void SetTimerInterval(int ms) override;
  void StopTimer() override;
  void RequestClose() override;

  static LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT OnPanelMessage(HWND panel, UINT msg, WPARAM wparam, LPARAM lparam);
  void Paint();
  void PopupMenu();
  void Closing();
  void SetTip(const std::string& tip);
  HWND NewPanel(int x, int y, int w, int h);
  HWND NewLabel(HWND parent, int x, int y, int w, int h, const std::string& text);
  void SetLabel(HWND label, const std::string& text);

  TFormOptions options_;
  TServerShell shell_;
  HINSTANCE instance_ = nullptr;
  HWND form_ = nullptr;
  // The components.
  HWND PnlVersion = nullptr;
  HWND LblProgram = nullptr;
  HWND LblExeName = nullptr;
  HWND LblVers = nullptr;
  HWND LblVersion = nullptr;
  HWND LblPfad = nullptr;
  HWND LblDataPath = nullptr;
  HWND PnlError = nullptr;
  HWND LblError = nullptr;
  HWND IconError = nullptr;
  HMENU TaskbarPopup = nullptr;
  HBITMAP ImageKOR = nullptr;
  HICON IconOK = nullptr;
  HICON IconFault = nullptr;
  HICON IconFaultLarge = nullptr;
  HICON AppIcon = nullptr;       // small, for the notification area
  HICON AppIconLarge = nullptr;
  HFONT title_font_ = nullptr;
  HFONT label_font_ = nullptr;
  HBRUSH silver_ = nullptr;
  NOTIFYICONDATAW TrayData{};
  UINT taskbar_created_ = 0;  // the shell's message after the taskbar was (re)made
  bool icon_added_ = false;
  int interval_ms_ = 0;       // 0 = the timer is stopped
  bool closed_ = false;
  bool ended_by_error_ = false;
};
