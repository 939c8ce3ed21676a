/*
 * Carries out the shell controller's decisions with plain Win32: Make loads the icons, bitmap and
 * fonts, registers two window classes, and builds the hidden borderless form, two silver panels
 * with static labels, the tray menu and the tray icon record. FormProc and PanelProc find the
 * object through GWLP_USERDATA, set from the create parameter, and hand messages to OnMessage and
 * OnPanelMessage. Clicks, keys, minimize or restore and the window timer all go to TimerTimer,
 * which passes them on to the shell until closed_ is set. The shell calls back through the
 * TShellView overrides to show panels, switch the icon and tip, and set the timer. Closing runs
 * once, from WM_CLOSE, a confirmed session end or the destructor.
 */
#include "app/win32/FKorTerm.h"

#include <algorithm>
#include <utility>

#include "app/win32/TrayResources.h"
#include "common/UTexts.h"
#include "platform/Win32Text.h"

namespace {

constexpr wchar_t kFormClass[] = L"TFormKorTerm";
constexpr wchar_t kPanelClass[] = L"TKorTermPanel";
constexpr UINT_PTR kTimerId = 1;
constexpr COLORREF kSilver = RGB(0xC0, 0xC0, 0xC0);
constexpr COLORREF kRed = RGB(0xFF, 0x00, 0x00);

std::wstring W(const std::string& text) { return platform::win32::Wide(text); }

HFONT ArialFont(int pixels, bool bold_italic) {
  // A negative height asks for a character height of that many pixels rather than a cell height;
  // the flag sets bold and italic together.
  return ::CreateFontW(-pixels, 0, 0, 0, bold_italic ? FW_BOLD : FW_NORMAL, bold_italic ? TRUE : FALSE, FALSE,
                       FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Arial");
}

HICON LoadIconSized(HINSTANCE instance, int id, int size) {
  // Loads the image closest to the given size; a failed load leaves null, which the destructor
  // skips.
  return static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(id), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
}

}  // namespace

TFormKorTerm::TFormKorTerm(TServerFactory factory, TFormOptions options)
    : options_(std::move(options)), shell_(std::move(factory), *this) {}

TFormKorTerm::~TFormKorTerm() {
  // A window destroyed without closing still tears its server down first.
  Closing();
  // The window goes before its classes, since a class cannot be unregistered while a window of it
  // exists.
  if (form_ != nullptr) ::DestroyWindow(form_);
  if (instance_ != nullptr) {
    ::UnregisterClassW(kFormClass, instance_);
    ::UnregisterClassW(kPanelClass, instance_);
  }
  if (TaskbarPopup != nullptr) ::DestroyMenu(TaskbarPopup);
  for (HICON icon : {IconOK, IconFault, IconFaultLarge, AppIcon, AppIconLarge})
    if (icon != nullptr) ::DestroyIcon(icon);
  for (HGDIOBJ object : {static_cast<HGDIOBJ>(ImageKOR), static_cast<HGDIOBJ>(title_font_),
                         static_cast<HGDIOBJ>(label_font_), static_cast<HGDIOBJ>(silver_)})
    if (object != nullptr) ::DeleteObject(object);
}

bool TFormKorTerm::Make(HINSTANCE instance) {
  instance_ = instance;
  // Small icons follow the system's small-icon size; the large ones are fixed at 32 pixels.
  const int small = ::GetSystemMetrics(SM_CXSMICON);
  AppIcon = LoadIconSized(instance, MCR_ICON_APP, small);
  AppIconLarge = LoadIconSized(instance, MCR_ICON_APP, 32);
  IconOK = LoadIconSized(instance, MCR_ICON_OK, small);
  IconFault = LoadIconSized(instance, MCR_ICON_FAULT, small);
  IconFaultLarge = LoadIconSized(instance, MCR_ICON_FAULT, 32);
  ImageKOR = static_cast<HBITMAP>(::LoadImageW(instance, MAKEINTRESOURCEW(MCR_BITMAP_SPLASH), IMAGE_BITMAP, 0, 0,
                                                LR_DEFAULTCOLOR));
  title_font_ = ArialFont(24, true);
  label_font_ = ArialFont(13, false);
  silver_ = ::CreateSolidBrush(kSilver);

  WNDCLASSEXW form_class{};
  form_class.cbSize = sizeof(form_class);
  form_class.lpfnWndProc = FormProc;
  form_class.hInstance = instance;
  // The large class icon is used for task switching and the small one for the caption and taskbar.
  form_class.hIcon = AppIconLarge;
  form_class.hIconSm = AppIcon;
  form_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
  form_class.hbrBackground = ::GetSysColorBrush(COLOR_BACKGROUND);
  form_class.lpszClassName = kFormClass;
  WNDCLASSEXW panel_class{};
  panel_class.cbSize = sizeof(panel_class);
  panel_class.lpfnWndProc = PanelProc;
  panel_class.hInstance = instance;
  panel_class.hCursor = form_class.hCursor;
  panel_class.lpszClassName = kPanelClass;
  if (::RegisterClassExW(&form_class) == 0 || ::RegisterClassExW(&panel_class) == 0) return false;

  // Centred on the screen; without a border the client area is the whole window.
  const int x = (::GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int y = (::GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  // Passing this lets FormProc find the object at WM_NCCREATE; WS_POPUP without WS_VISIBLE keeps
  // the form hidden until Show.
  form_ = ::CreateWindowExW(0, kFormClass, W(TServerShell::kCaption).c_str(), WS_POPUP | WS_CLIPCHILDREN, x, y,
                            kWidth, kHeight, nullptr, nullptr, instance, this);
  if (form_ == nullptr) return false;

  // Both panels sit at the same place and start hidden; only one is meant to be seen, and
  // ShowErrorPanel raises the error panel to the top.
  PnlVersion = NewPanel(24, 134, 377, 55);
  // Width 0 means the label takes the size of its text.
  LblProgram = NewLabel(PnlVersion, 6, 4, 0, 0, "Programm");
  LblExeName = NewLabel(PnlVersion, 101, 4, 0, 0, "");
  LblVers = NewLabel(PnlVersion, 6, 19, 0, 0, "Version");
  LblVersion = NewLabel(PnlVersion, 101, 19, 0, 0, "0.0");
  LblPfad = NewLabel(PnlVersion, 6, 35, 0, 0, "Datenpfad");
  LblDataPath = NewLabel(PnlVersion, 101, 35, 0, 0, "");

  PnlError = NewPanel(24, 134, 377, 54);
  // A fixed 329 x 48 area, so a long error text wraps instead of growing.
  LblError = NewLabel(PnlError, 40, 2, 329, 48, "");
  // The error icon takes clicks without doing anything, as the pictures do.
  IconError = ::CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | SS_ICON | SS_NOTIFY, 5, 2, 32, 32, PnlError,
                                nullptr, instance, nullptr);
  ::SendMessageW(IconError, STM_SETICON, reinterpret_cast<WPARAM>(IconFaultLarge), 0);

  // The item ids come back through WM_COMMAND in OnMessage.
  TaskbarPopup = ::CreatePopupMenu();
  ::AppendMenuW(TaskbarPopup, MF_STRING, kItemAbout, L"Info...");
  ::AppendMenuW(TaskbarPopup, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(TaskbarPopup, MF_STRING, kItemLogbuch, W(texts::kOpenLog).c_str());
  ::AppendMenuW(TaskbarPopup, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(TaskbarPopup, MF_STRING, kItemExit, L"MCR-Server b&eenden");

  // The icon record in its first layout: a tip of at most 63 characters.
  TrayData.cbSize = NOTIFYICONDATAW_V1_SIZE;
  // Tray mouse events come to this window as kTrayMessage, with the mouse message in lparam.
  TrayData.hWnd = form_;
  // hWnd and uID together name the icon for later modify and delete calls.
  TrayData.uID = 1;
  TrayData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  TrayData.uCallbackMessage = kTrayMessage;
  // The application icon shows until UpdateTrayIcon switches to the OK or fault icon.
  TrayData.hIcon = AppIcon;
  SetTip(TServerShell::kCaption);
  // A failed registration gives 0, which OnMessage checks before comparing.
  taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
  return true;
}

HWND TFormKorTerm::NewPanel(int x, int y, int w, int h) {
  // Panels are created hidden; this is passed for PanelProc.
  return ::CreateWindowExW(0, kPanelClass, nullptr, WS_CHILD, x, y, w, h, form_, nullptr, instance_, this);
}

HWND TFormKorTerm::NewLabel(HWND parent, int x, int y, int w, int h, const std::string& text) {
  // A label of fixed size wraps its words; the others take the size of their text.
  HWND label = ::CreateWindowExW(0, L"STATIC", nullptr, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOTIFY, x, y, w, h,
                                 parent, nullptr, instance_, nullptr);
  ::SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(label_font_), FALSE);
  if (w == 0)
    SetLabel(label, text);
  else
    ::SetWindowTextW(label, W(text).c_str());
  return label;
}

// Measured in label_font_ because a device context from GetDC does not carry the label's font; if
// GetDC fails, the size stays 0 x 0 and the label shrinks to nothing.
void TFormKorTerm::SetLabel(HWND label, const std::string& text) {
  const std::wstring wide = W(text);
  ::SetWindowTextW(label, wide.c_str());
  SIZE size{0, 0};
  if (HDC dc = ::GetDC(label)) {
    HGDIOBJ old = ::SelectObject(dc, label_font_);
    ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(label, dc);
  }
  ::SetWindowPos(label, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Make has to have run, since the shell's calls back into this class use the handles it creates.
void TFormKorTerm::FormCreate() { shell_.Create(); }

void TFormKorTerm::Show() {
  ::ShowWindow(form_, SW_SHOW);
  ::UpdateWindow(form_);
  ::SetForegroundWindow(form_);
}

void TFormKorTerm::TimerTimer() {
  // Once closed_ is set, ticks, keys and clicks no longer reach the shell.
  if (!closed_) shell_.Timer();
}

void TFormKorTerm::ItemAboutClick() {
  if (!closed_) shell_.AboutClick();
}

void TFormKorTerm::ItemLogbuchClick() {
  // No LogFile function or an empty path means there is no log to open, and the item does nothing.
  const std::string path = options_.LogFile ? options_.LogFile() : std::string();
  if (path.empty()) return;
  // The program the user has associated with the file; its answer is ignored.
  ::ShellExecuteW(form_, L"open", W(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void TFormKorTerm::ItemExitClick() {
  if (!closed_) shell_.ExitClick();
}

// The window closes: the server is torn down and the icon removed, once.
void TFormKorTerm::Closing() {
  if (closed_) return;
  closed_ = true;
  // Read before shell_.Close(), so it reflects the state while the window was still open.
  ended_by_error_ = !shell_.ErrorText().empty();
  shell_.Close();
  RemoveTrayIcon();
  // Removing the icon and stopping the timer here means a later destructor call finds nothing left
  // to do.
  StopTimer();
}

LRESULT CALLBACK TFormKorTerm::FormProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE is the first message carrying the CREATESTRUCT; messages sent before it find no
  // pointer and go to DefWindowProc.
  if (msg == WM_NCCREATE) {
    auto* form = static_cast<TFormKorTerm*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
    // Set here so that handlers running during creation already see the handle, before
    // CreateWindowExW returns.
    form->form_ = hwnd;
  }
  auto* form = reinterpret_cast<TFormKorTerm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  // WM_NCDESTROY is the last message: the pointer is cleared for anything later, but this message
  // still reaches OnMessage.
  if (msg == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
  return form->OnMessage(hwnd, msg, wparam, lparam);
}

LRESULT TFormKorTerm::OnMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT:
      Paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;  // the splash picture covers the whole window
    case WM_TIMER:
      // Only this class's own timer id is acted on.
      if (wparam == kTimerId) TimerTimer();
      return 0;
    case WM_CHAR:
      // Any key that gives a character sends the window away.
      TimerTimer();
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are used by the system, so they are masked off
      // before comparing.
      if ((wparam & 0xFFF0) == SC_MINIMIZE || (wparam & 0xFFF0) == SC_RESTORE) {
        TimerTimer();
        return 0;
      }
      break;
    case kTrayMessage:
      // With the first-layout icon record, lparam holds the mouse message itself.
      if (static_cast<UINT>(lparam) == WM_LBUTTONDBLCLK) {
        ItemAboutClick();
      } else if (static_cast<UINT>(lparam) == WM_RBUTTONUP) {
        PopupMenu();
      }
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case kItemAbout:
          ItemAboutClick();
          return 0;
        case kItemLogbuch:
          ItemLogbuchClick();
          return 0;
        case kItemExit:
          ItemExitClick();
          return 0;
        default:
          break;
      }
      break;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      // The session ends: the process is ended once this returns, so stop in order now.
      if (wparam != 0) Closing();
      return 0;
    case WM_CLOSE:
      Closing();
      ::DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // Cleared so that StopTimer, RequestClose and the destructor skip the dead handle.
      form_ = nullptr;
      ::PostQuitMessage(0);
      return 0;
    default:
      // The nonzero check stops a failed registration from matching message 0, which PopupMenu
      // posts.
      if (msg == taskbar_created_ && taskbar_created_ != 0) {
        // The taskbar was made anew (its program restarted): the icon goes back in.
        if (icon_added_) ::Shell_NotifyIconW(NIM_ADD, &TrayData);
        return 0;
      }
      break;
  }
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT CALLBACK TFormKorTerm::PanelProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* form = reinterpret_cast<TFormKorTerm*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (form == nullptr) return ::DefWindowProcW(hwnd, msg, wparam, lparam);
  return form->OnPanelMessage(hwnd, msg, wparam, lparam);
}

LRESULT TFormKorTerm::OnPanelMessage(HWND panel, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_PAINT: {
      // Silver, with a lowered outer and a raised inner edge.
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(panel, &ps);
      RECT rect;
      ::GetClientRect(panel, &rect);
      ::FillRect(dc, &rect, silver_);
      ::DrawEdge(dc, &rect, BDR_SUNKENOUTER | BDR_RAISEDINNER, BF_RECT);
      ::EndPaint(panel, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(dc, reinterpret_cast<HWND>(lparam) == LblError ? kRed : RGB(0, 0, 0));
      ::SetBkColor(dc, kSilver);
      return reinterpret_cast<LRESULT>(silver_);
    }
    case WM_LBUTTONUP:
      // A click on a visible panel runs the window's timer logic.
      TimerTimer();
      return 0;
    case WM_COMMAND:
      // SS_NOTIFY labels report clicks as STN_CLICKED; clicks on the error icon are ignored.
      if (HIWORD(wparam) == STN_CLICKED && reinterpret_cast<HWND>(lparam) != IconError) TimerTimer();
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(panel, msg, wparam, lparam);
}

void TFormKorTerm::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(form_, &ps);
  // The bitmap is copied at full window size from its top-left corner; without it, the system
  // background fills the window.
  if (ImageKOR != nullptr) {
    HDC picture = ::CreateCompatibleDC(dc);
    HGDIOBJ old = ::SelectObject(picture, ImageKOR);
    ::BitBlt(dc, 0, 0, kWidth, kHeight, picture, 0, 0, SRCCOPY);
    ::SelectObject(picture, old);
    ::DeleteDC(picture);
  } else {
    RECT rect{0, 0, kWidth, kHeight};
    ::FillRect(dc, &rect, ::GetSysColorBrush(COLOR_BACKGROUND));
  }
  // The text without a background of its own, in the window's font.
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
  HGDIOBJ old_font = ::SelectObject(dc, title_font_);
  // Drawn at (32, 144), the area the panels cover when one of them is shown.
  const std::wstring text = W(shell_.PaintText());
  ::TextOutW(dc, 32, 144, text.c_str(), static_cast<int>(text.size()));
  ::SelectObject(dc, old_font);
  ::EndPaint(form_, &ps);
}

void TFormKorTerm::PopupMenu() {
  // No menu after closing, since its items would act on a closed shell.
  if (closed_) return;
  ::ShowWindow(form_, SW_HIDE);
  POINT at{0, 0};
  ::GetCursorPos(&at);
  // In the foreground, so that the menu goes away when the user clicks elsewhere.
  ::SetForegroundWindow(form_);
  ::TrackPopupMenu(TaskbarPopup, TPM_RIGHTBUTTON, at.x, at.y, 0, form_, nullptr);
  ::PostMessageW(form_, WM_NULL, 0, 0);
}

void TFormKorTerm::SetTip(const std::string& tip) {
  // n never exceeds kMaxTip, and the terminating null is written at szTip[n].
  const std::wstring wide = W(tip.substr(0, TServerShell::kMaxTip));
  const size_t n = std::min(wide.size(), static_cast<size_t>(TServerShell::kMaxTip));
  wide.copy(TrayData.szTip, n);
  TrayData.szTip[n] = L'\0';
}

// Raised above the version panel, which occupies the same place.
void TFormKorTerm::ShowErrorPanel(const std::string& text) {
  ::ShowWindow(IconError, SW_SHOW);
  ::SetWindowTextW(LblError, W(text).c_str());
  ::ShowWindow(PnlError, SW_SHOW);
  ::SetWindowPos(PnlError, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TFormKorTerm::ShowVersionInfo() {
  // Each label is resized to its new text.
  SetLabel(LblDataPath, options_.DataDir ? options_.DataDir() : std::string());
  SetLabel(LblExeName, options_.ProgramPath);
  SetLabel(LblVersion, options_.VersionText);
}

void TFormKorTerm::SetVersionPanelVisible() { ::ShowWindow(PnlVersion, SW_SHOW); }

void TFormKorTerm::AddTrayIcon() {
  // icon_added_ keeps adds and deletes paired and tells the taskbar re-creation handler whether to
  // add the icon again.
  if (icon_added_) return;
  icon_added_ = true;
  ::Shell_NotifyIconW(NIM_ADD, &TrayData);
}

void TFormKorTerm::RemoveTrayIcon() {
  if (!icon_added_) return;
  icon_added_ = false;
  ::Shell_NotifyIconW(NIM_DELETE, &TrayData);
}

void TFormKorTerm::UpdateTrayIcon(bool fault, const std::string& tip) {
  // The tray icon and the window's small icon both follow the state.
  TrayData.hIcon = fault ? IconFault : IconOK;
  SetTip(tip);
  ::SendMessageW(form_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(TrayData.hIcon));
  // While the icon is not shown, the change waits in TrayData for the next NIM_ADD.
  if (icon_added_) ::Shell_NotifyIconW(NIM_MODIFY, &TrayData);
}

void TFormKorTerm::ShowWindow() {
  ::ShowWindow(form_, SW_SHOW);
  ::SetForegroundWindow(form_);
}

void TFormKorTerm::HideWindow() { ::ShowWindow(form_, SW_HIDE); }

void TFormKorTerm::SetTimerInterval(int ms) {
  // As a window timer of the class library does: the same interval again leaves a running timer alone.
  if (interval_ms_ == ms) return;
  // For example, SetTimerInterval(500) called twice leaves the first timer running; SetTimer with
  // the same id replaces an existing timer's interval.
  interval_ms_ = ms;
  ::SetTimer(form_, kTimerId, static_cast<UINT>(ms), nullptr);
}

void TFormKorTerm::StopTimer() {
  // Resetting to 0 lets the next SetTimerInterval start the timer again, even with the old
  // interval.
  if (interval_ms_ == 0) return;
  interval_ms_ = 0;
  if (form_ != nullptr) ::KillTimer(form_, kTimerId);
}

void TFormKorTerm::RequestClose() {
  // Posted, so the close happens after the current message returns; WM_CLOSE then runs Closing.
  if (form_ != nullptr) ::PostMessageW(form_, WM_CLOSE, 0, 0);
}
