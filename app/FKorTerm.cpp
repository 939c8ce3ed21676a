/*
 * Builds the Qt window that carries out the shell's decisions. The constructor makes the panels,
 * timer, menu and tray icon, and the TShellView overrides turn each shell call into widget, timer
 * or icon changes. Timer ticks, menu actions, tray activations, key presses, minimising and left
 * clicks on the panels all end in the shell's Timer or AboutClick, so only the shell changes
 * state. closed_ lets the teardown in closeEvent or the destructor run once. no_tray_ is set the
 * first time AddTrayIcon finds no notification area and moves icon, title, showing and hiding onto
 * the minimised window.
 */
#include "app/FKorTerm.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <cstdio>
#include <utility>

#include "common/UCodePage.h"
#include "common/UTexts.h"
#include "core/UStationStatus.h"

namespace {

// A system text (Windows-1252) as Qt takes it.
QString Ui(const std::string& text) { return QString::fromStdString(Cp1252ToUtf8(text)); }

// A file name as the file system spells it.
QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Bold and italic go together: 24 px bold italic for the painted title, 13 px plain for the
// labels; Liberation Sans is the fallback family when Arial is missing.
QFont ArialFont(int pixels, bool bold_italic) {
  QFont font;
  font.setFamilies({"Arial", "Liberation Sans"});
  font.setPixelSize(pixels);
  font.setBold(bold_italic);
  font.setItalic(bold_italic);
  return font;
}

const QColor kSilver(0xC0, 0xC0, 0xC0);

}  // namespace

// shell_ gets *this as its view; it is declared after options_, so the options already exist when
// it is built.
TFormKorTerm::TFormKorTerm(TServerFactory factory, TFormOptions options, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      options_(std::move(options)),
      shell_(std::move(factory), *this) {
  setObjectName("FormKorTerm");
  setWindowTitle(Ui(TServerShell::kCaption));
  setFixedSize(kWidth, kHeight);
  setFont(ArialFont(24, true));
  setFocusPolicy(Qt::StrongFocus);

  ImageKOR = QPixmap(":/pictures/splash.png");
  IconOK = QPixmap(":/pictures/ok.png");
  AppIcon = QPixmap(":/pictures/korterm-tray.png");
  setWindowIcon(QIcon(AppIcon));

  // The version and error panels share the spot 24,134; ShowErrorPanel raises the error panel
  // above the other.
  PnlVersion = NewPanel(24, 134, 377, 55);
  PnlVersion->setObjectName("PnlVersion");
  LblProgram = NewLabel(PnlVersion, 6, 4, "Programm");
  LblExeName = NewLabel(PnlVersion, 101, 4, QString());
  LblVers = NewLabel(PnlVersion, 6, 19, "Version");
  LblVersion = NewLabel(PnlVersion, 101, 19, "0.0");
  LblPfad = NewLabel(PnlVersion, 6, 35, "Datenpfad");
  LblDataPath = NewLabel(PnlVersion, 101, 35, QString());
  for (QLabel* label : {LblProgram, LblExeName, LblVers, LblVersion, LblPfad, LblDataPath}) {
    label->setAutoFillBackground(true);
    QPalette pal = label->palette();
    pal.setColor(QPalette::Window, kSilver);
    label->setPalette(pal);
  }

  PnlError = NewPanel(24, 134, 377, 54);
  PnlError->setObjectName("PnlError");
  LblError = NewLabel(PnlError, 40, 2, QString());
  LblError->setWordWrap(true);
  LblError->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // A fixed box inside the 54-pixel-high panel, so long errors wrap instead of widening the label.
  LblError->setFixedSize(329, 48);
  {
    QPalette pal = LblError->palette();
    pal.setColor(QPalette::WindowText, Qt::red);
    LblError->setPalette(pal);
  }
  IconError = new QLabel(PnlError);
  IconError->setObjectName("IconError");
  IconError->setGeometry(5, 2, 32, 32);
  // UpdateTrayIcon takes its fault picture from this label's pixmap.
  IconError->setPixmap(QPixmap(":/pictures/fault.png"));
  IconError->installEventFilter(this);
  IconError->hide();

  Timer = new QTimer(this);
  // Matches the splash interval Create sets; SetTimerInterval restarts the timer only when the
  // interval differs.
  Timer->setInterval(2000);
  connect(Timer, &QTimer::timeout, this, &TFormKorTerm::TimerTimer);

  // The menu is a window of its own; it belongs to this object, not to the window.
  TaskbarPopup = new QMenu();
  TaskbarPopup->setObjectName("TaskbarPopup");
  ItemAbout = TaskbarPopup->addAction("Info...");
  ItemStatus = TaskbarPopup->addAction("Status...");
  TaskbarPopup->addSeparator();
  ItemLogbuch = TaskbarPopup->addAction(Ui(texts::kOpenLog));
  TaskbarPopup->addSeparator();
  ItemExit = TaskbarPopup->addAction("MCR-Server b&eenden");
  connect(ItemAbout, &QAction::triggered, this, &TFormKorTerm::ItemAboutClick);
  connect(ItemStatus, &QAction::triggered, this, &TFormKorTerm::ItemStatusClick);
  connect(ItemLogbuch, &QAction::triggered, this, &TFormKorTerm::ItemLogbuchClick);
  // Made at the first "Status..." click and deleted by the destructor.
  StatusView = nullptr;
  connect(ItemExit, &QAction::triggered, this, &TFormKorTerm::ItemExitClick);

  TrayIcon = new QSystemTrayIcon(this);
  TrayIcon->setContextMenu(TaskbarPopup);
  connect(TrayIcon, &QSystemTrayIcon::activated, this, &TFormKorTerm::TrayActivated);
}

TFormKorTerm::~TFormKorTerm() {
  // A window destroyed without closing still tears its server down first.
  if (!closed_) {
    closed_ = true;
    shell_.Close();
  }
  // The menu is unhooked from the icon before it is deleted; the icon, a child of this widget,
  // lives on until QWidget's destructor.
  TrayIcon->setContextMenu(nullptr);
  delete TaskbarPopup;
  delete StatusView;
}

QFrame* TFormKorTerm::NewPanel(int x, int y, int w, int h) {
  auto* panel = new QFrame(this);
  panel->setGeometry(x, y, w, h);
  // A lowered outer and a raised inner edge.
  panel->setFrameStyle(QFrame::Box | QFrame::Sunken);
  panel->setLineWidth(1);
  panel->setMidLineWidth(0);
  panel->setAutoFillBackground(true);
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, kSilver);
  panel->setPalette(pal);
  // Left clicks on the panel reach eventFilter and become a timer step.
  panel->installEventFilter(this);
  panel->hide();
  return panel;
}

QLabel* TFormKorTerm::NewLabel(QWidget* parent, int x, int y, const QString& text) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(ArialFont(13, false));
  label->move(x, y);
  // Fits the label to its text; ShowVersionInfo repeats this after setting new texts.
  label->adjustSize();
  label->installEventFilter(this);
  return label;
}

void TFormKorTerm::FormCreate() {
  shell_.Create();
  // A running timer is not restarted, so the interval Create set keeps its countdown.
  if (shell_.CurrentState() != TServerShell::State::Closing && !Timer->isActive()) Timer->start();
  if (QScreen* scr = screen()) {
    QRect area = scr->geometry();
    // Centred on the screen: on 1920 x 1080 the window goes to (1920 - 434) / 2 = 743, (1080 -
    // 200) / 2 = 440.
    move(area.left() + (area.width() - kWidth) / 2, area.top() + (area.height() - kHeight) / 2);
  }
}

void TFormKorTerm::TimerTimer() { shell_.Timer(); }

void TFormKorTerm::ItemAboutClick() { shell_.AboutClick(); }

void TFormKorTerm::ItemStatusClick() {
  TServerObject* server = shell_.Server();
  // Without a server, as after Close, the click does nothing.
  if (server == nullptr) return;
  if (StatusView == nullptr) {
    // A window of its own, like the menu: it belongs to this object.
    StatusView = new QPlainTextEdit();
    StatusView->setObjectName("StatusView");
    StatusView->setReadOnly(true);
    StatusView->setLineWrapMode(QPlainTextEdit::NoWrap);
    StatusView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    StatusView->resize(900, 240);
  }
  StatusView->setWindowTitle(Ui(TServerShell::kCaption) + " - Status");
  // A snapshot at the click; a later click refreshes the same window.
  StatusView->setPlainText(QString::fromStdString(StatusTable(server->Status())));
  StatusView->show();
  StatusView->raise();
  StatusView->activateWindow();
}

void TFormKorTerm::ItemLogbuchClick() {
  std::string path = options_.LogFile ? options_.LogFile() : std::string();
  // No log function or no log yet: nothing is opened.
  if (path.empty()) return;
  if (options_.OpenFile) {
    options_.OpenFile(path);
  } else {
    // The desktop's program for the file; no command line is put together.
    QDesktopServices::openUrl(QUrl::fromLocalFile(PathText(path)));
  }
}

void TFormKorTerm::ItemExitClick() { shell_.ExitClick(); }

void TFormKorTerm::RequestRestart() {
  // Only a flag: the shell's next Timer call tears the server down and builds a new one.
  if (TServerObject* server = shell_.Server()) server->SetRestartPending(true);
}

void TFormKorTerm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, ImageKOR);
  painter.setFont(font());
  painter.setPen(Qt::black);
  // The text sits on the splash picture from 32,144; PaintText switches from the starting text
  // once the splash is done.
  painter.drawText(QRect(32, 144, kWidth - 32, kHeight - 144), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                   Ui(shell_.PaintText()));
}

void TFormKorTerm::keyPressEvent(QKeyEvent* event) {
  // Any key that gives a character sends the window away, as a minimising would.
  if (!event->text().isEmpty()) {
    event->accept();
    TimerTimer();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TFormKorTerm::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    // Read before Close, because ErrorText is empty once the server is freed.
    ended_by_error_ = !shell_.ErrorText().empty();
    shell_.Close();
    TrayIcon->hide();
    // Emitted once, after the server's teardown.
    emit Closed();
  }
  event->accept();
}

void TFormKorTerm::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only what the person does on the desktop counts; our own calls are not spontaneous.
  if (event->type() != QEvent::WindowStateChange || !event->spontaneous() || closed_) return;
  auto* change = static_cast<QWindowStateChangeEvent*>(event);
  bool was_minimised = change->oldState() & Qt::WindowMinimized;
  bool minimised = windowState() & Qt::WindowMinimized;
  // In tray mode the step hides the window again.
  if (minimised && !was_minimised) {
    TimerTimer();
  } else if (was_minimised && !minimised) {
    // Restoring the stand-in window is its way to the version panel.
    if (no_tray_)
      ItemAboutClick();
    else
      TimerTimer();
  }
}

void TFormKorTerm::contextMenuEvent(QContextMenuEvent* event) {
  if (no_tray_ && !closed_) {
    PopupAt(event->globalPos());
    event->accept();
    return;
  }
  QWidget::contextMenuEvent(event);
}

bool TFormKorTerm::eventFilter(QObject* watched, QEvent* event) {
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr) return QWidget::eventFilter(watched, event);
  bool left = false;
  if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
      event->type() == QEvent::MouseButtonDblClick)
    left = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
  // Only left-button presses, releases and double-clicks are handled here; everything else passes
  // on.
  if (!left) return QWidget::eventFilter(watched, event);
  // The error icon takes clicks without doing anything, as the pictures do.
  if (widget == IconError) return true;
  // A step runs only for a release inside the visible widget; presses and double-clicks are
  // swallowed, so a press released outside does nothing.
  if (event->type() == QEvent::MouseButtonRelease && widget->isVisible() &&
      widget->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
    TimerTimer();
  return true;
}

void TFormKorTerm::TrayActivated(QSystemTrayIcon::ActivationReason reason) {
  if (closed_) return;
  // A double-click on the icon opens the version panel as "Info..." does.
  if (reason == QSystemTrayIcon::DoubleClick) {
    ItemAboutClick();
  } else if (reason == QSystemTrayIcon::Context) {
    // The menu comes up at the cursor by itself; the window makes way for it.
    hide();
  }
}

void TFormKorTerm::PopupAt(const QPoint& global_pos) {
  TaskbarPopup->popup(global_pos);
  TaskbarPopup->activateWindow();
}

void TFormKorTerm::ShowErrorPanel(const std::string& text) {
  std::string shown;
  // Carriage returns are dropped, so CR LF line ends become single line breaks in the label.
  for (char c : text)
    if (c != '\r') shown += c;
  IconError->show();
  LblError->setText(Ui(shown));
  PnlError->show();
  PnlError->raise();
}

void TFormKorTerm::ShowVersionInfo() {
  // Without a DataDir function the label stays empty.
  LblDataPath->setText(PathText(options_.DataDir ? options_.DataDir() : std::string()));
  LblExeName->setText(PathText(options_.ProgramPath));
  LblVersion->setText(Ui(options_.VersionText));
  for (QLabel* label : {LblDataPath, LblExeName, LblVersion}) label->adjustSize();
}

void TFormKorTerm::SetVersionPanelVisible() { PnlVersion->show(); }

void TFormKorTerm::AddTrayIcon() {
  // A TrayAvailable function in the options overrides the desktop's answer.
  bool available = options_.TrayAvailable ? options_.TrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
  if (available) {
    TrayIcon->setIcon(QIcon(AppIcon));
    TrayIcon->setToolTip(Ui(TServerShell::kCaption));
    TrayIcon->show();
    return;
  }
  // The notice is given only the first time.
  if (!no_tray_) {
    no_tray_ = true;
    std::string note = "korterm-tray: no notification area on this desktop; the window stays minimised instead";
    if (options_.Notice)
      options_.Notice(note);
    else
      std::fprintf(stderr, "%s\n", note.c_str());
  }
}

void TFormKorTerm::RemoveTrayIcon() { TrayIcon->hide(); }

void TFormKorTerm::UpdateTrayIcon(bool fault, const std::string& tip) {
  QIcon icon(fault ? IconError->pixmap() : IconOK);
  setWindowIcon(icon);
  if (no_tray_) {
    setWindowTitle(Ui(tip));
  } else {
    TrayIcon->setIcon(icon);
    TrayIcon->setToolTip(Ui(tip));
  }
}

void TFormKorTerm::ShowWindow() {
  if (no_tray_)
    showNormal();
  else
    show();
  raise();
  activateWindow();
}

void TFormKorTerm::HideWindow() {
  if (no_tray_)
    showMinimized();
  else
    hide();
}

void TFormKorTerm::SetTimerInterval(int ms) {
  // As a window timer does: the same interval again leaves a running timer alone.
  if (!Timer->isActive() || Timer->interval() != ms) Timer->start(ms);
}

void TFormKorTerm::StopTimer() { Timer->stop(); }

void TFormKorTerm::RequestClose() {
  // Queued, so close() runs after the current shell call has returned, and closeEvent's
  // shell_.Close never runs inside Timer.
  QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}
