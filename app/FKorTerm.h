// The program's window on Qt: a borderless 434 x 200 splash with the starting
// text, the version and error panels, and the notification-area icon with its
// menu. What happens when is decided by the shell controller (CServerShell);
// this class carries it out on the screen.
//
// Without a notification area on the desktop the window stands in for the
// icon: it stays minimised, its title and icon follow the readers' state, a
// right click on it brings the menu up and restoring it shows the version panel.
#pragma once

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "app/CServerShell.h"

// What the window needs from the program around it. Every function may be left
// empty; the defaults are noted.
struct TFormOptions {
  std::string ProgramPath;                           // full path of the program file
  std::string VersionText;                           // the version line of the version panel
  std::function<std::string()> DataDir;              // the running server's data directory
  std::function<std::string()> LogFile;              // the station's log; empty = none yet
  std::function<void(const std::string&)> OpenFile;  // default: the desktop's program for the file
  std::function<bool()> TrayAvailable;               // default: asks the desktop
  std::function<void(const std::string&)> Notice;    // default: a line on standard error
};

class TFormKorTerm : public QWidget, public TShellView {
  Q_OBJECT

 public:
  static constexpr int kWidth = 434;
  static constexpr int kHeight = 200;

  TFormKorTerm(TServerFactory factory, TFormOptions options, QWidget* parent = nullptr);
  ~TFormKorTerm() override;

  // Creates the server (its whole start) and arms the splash or the start error.
  // The caller shows the window afterwards, once the event loop is about to run.
  void FormCreate();
  // One step of the window's state machine, as the timer runs it.
  void TimerTimer();
  void ItemAboutClick();
  // "Status...": the state and every reader's counters as a table in a window
  // of its own, taken at the moment of the click.
  void ItemStatusClick();
  void ItemLogbuchClick();
  void ItemExitClick();
  // SIGHUP: the server is rebuilt at the next tick, as after new settings.
  void RequestRestart();

  TServerShell& Shell() { return shell_; }
  // True when the window closed while a start error or a failed rebuild stood.
  bool EndedByError() const { return ended_by_error_; }
  // False when the desktop had no notification area and the window stands in for it.
  bool UsesTrayIcon() const { return !no_tray_; }

  // The components.
  QPixmap ImageKOR;
  QPixmap IconOK;
  QPixmap AppIcon;
  QFrame* PnlVersion;
  QLabel* LblProgram;
  QLabel* LblExeName;
  QLabel* LblVers;
  QLabel* LblVersion;
  QLabel* LblPfad;
  QLabel* LblDataPath;
  QFrame* PnlError;
  QLabel* LblError;
  QLabel* IconError;
  QTimer* Timer;
  QMenu* TaskbarPopup;
  QAction* ItemAbout;
  QAction* ItemStatus;
  QAction* ItemLogbuch;
  QPlainTextEdit* StatusView;  // the window of "Status...", made at the first click
  QAction* ItemExit;
  QSystemTrayIcon* TrayIcon;

 signals:
  // The window has closed and the server is torn down: the program may end.
  void Closed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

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

  QFrame* NewPanel(int x, int y, int w, int h);
  QLabel* NewLabel(QWidget* parent, int x, int y, const QString& text);
  void TrayActivated(QSystemTrayIcon::ActivationReason reason);
  void PopupAt(const QPoint& global_pos);

  TFormOptions options_;
  TServerShell shell_;
  bool no_tray_ = false;
  bool ended_by_error_ = false;
  bool closed_ = false;
};
