// The tray window on the offscreen platform: what each state shows, the texts,
// the places and sizes, the icon's picture and tip, the menu, and the clicks and
// key presses that run the timer step.
#include "app/FKorTerm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tests/app/FakeServer.h"

// Allocations that libraries under Qt keep until the end (fontconfig, libdbus).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
// Qt is not built with the thread sanitizer, which therefore cannot see the
// locks of Qt's own threads (the image conversion pool); see tsan-qt.supp.
extern "C" const char* __tsan_default_suppressions() {
  // Suppresses race reports inside the three Qt libraries only; races in the code under test are
  // still reported.
  return "race:libQt6Core.so\nrace:libQt6Gui.so\nrace:libQt6Widgets.so\n";
}

namespace {

// Creates the one QApplication on first use and never deletes it, so every test in the process
// shares it. The offscreen platform lets widgets be built, painted and grabbed without a display.
QApplication* App() {
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Static because QApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "test_tray";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return app;
}


// The start error as the server hands it over, with CR LF and one byte above 0x7F.
const char kErrorText[] = "Fehler beim Starten des Temporix 32 - MCR-Server:\r\nComport 3 konnte nicht ge\xF6" "ffnet werden!";
// What the error label is expected to show for kErrorText: the CR dropped and that byte re-encoded
// as two UTF-8 bytes.
const char kErrorShown[] = "Fehler beim Starten des Temporix 32 - MCR-Server:\nComport 3 konnte nicht ge\xC3\xB6" "ffnet werden!";

class FormTest : public ::testing::Test {
 protected:
  // Builds the form with fixed paths and with hooks that read or record fixture members. Each test
  // can therefore change the log file or tray availability and inspect the opened files and
  // notices afterwards.
  FormTest() {
    App();
    TFormOptions options;
    options.ProgramPath = "/opt/temporix/bin/korterm-tray";
    options.VersionText = "1.0    (Build 1.1)  24.12.2024 13:45:07";
    options.DataDir = [] { return std::string("/opt/temporix/DATAMCR/"); };
    options.LogFile = [this] { return log_file_; };
    options.OpenFile = [this](const std::string& path) { opened_.push_back(path); };
    options.TrayAvailable = [this] { return tray_available_; };
    options.Notice = [this](const std::string& text) { notices_.push_back(text); };
    // Unlike the shell test, this factory records no "create" event; created_ and last_ tell how
    // many servers were built and which one is current.
    form_ = std::make_unique<TFormKorTerm>(
        [this] {
          std::string error = errors_.empty() ? "" : errors_.front();
          if (!errors_.empty()) errors_.erase(errors_.begin());
          // Every server starts with this state text, which the fault tip shows once faults_ is
          // set.
          auto server = std::make_unique<FakeServer>(error, &events_, ++created_,
                                                     "Terminal \"S1T2 Tor\" gest\xF6rt");
          last_ = server.get();
          return server;
        },
        options);
    // Counts Closed signals. The close request runs queued, so tests call Settle before reading
    // this.
    QObject::connect(form_.get(), &TFormKorTerm::Closed, [this] { ++closed_; });
  }

 public:

  // Creates the server and shows the window, as the program does before its loop.
  void Start() {
    form_->FormCreate();
    form_->show();
  }
  // Lets queued calls (the close request) run.
  void Settle() { QCoreApplication::processEvents(); }
  // Press and release at the widget's centre, sent straight to that widget, so it receives the
  // click without hit testing or the event loop.
  void Click(QWidget* widget) {
    QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QPointF global = widget->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
  }
  // Sent to the form itself; the text decides whether the key counts, as
  // KeyWithoutCharacterDoesNothing shows.
  void Key(int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(form_.get(), &press);
  }

 protected:
  // Counts dark pixels of the painted window in a rectangle.
  int DarkPixels(const QRect& area) {
    // Grabs a fresh rendering on each call, so the count reflects panels hidden just before. A
    // pixel counts as dark below gray level 60.
    QImage image = form_->grab().toImage();
    int dark = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (qGray(image.pixel(x, y)) < 60) ++dark;
    return dark;
  }

  std::vector<std::string> events_;
  std::vector<std::string> errors_;
  std::vector<std::string> opened_;
  std::vector<std::string> notices_;
  std::string log_file_ = "/opt/temporix/DATAMCR/KORTERM3.LOG";
  // Read by TrayAvailable, which decides between a tray icon and the minimised window.
  bool tray_available_ = true;
  int created_ = 0;
  FakeServer* last_ = nullptr;
  std::unique_ptr<TFormKorTerm> form_;
  int closed_ = 0;
};

TEST_F(FormTest, ComponentsHaveTheirPlacesSizesAndTexts) {
  EXPECT_EQ(form_->size(), QSize(434, 200));
  EXPECT_TRUE(form_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(form_->windowTitle(), "Temporix 32 - MCR-Server");
  QFontInfo font(form_->font());
  // Either family passes, whichever the platform supplies.
  EXPECT_TRUE(font.family() == "Arial" || font.family() == "Liberation Sans") << font.family().toStdString();
  EXPECT_EQ(form_->font().pixelSize(), 24);
  EXPECT_TRUE(font.bold());
  EXPECT_TRUE(font.italic());

  EXPECT_EQ(form_->ImageKOR.size(), QSize(434, 200));
  EXPECT_EQ(form_->IconOK.size(), QSize(32, 32));
  EXPECT_EQ(form_->IconError->pixmap().size(), QSize(32, 32));
  EXPECT_FALSE(form_->AppIcon.isNull());

  EXPECT_EQ(form_->PnlVersion->geometry(), QRect(24, 134, 377, 55));
  EXPECT_EQ(form_->PnlError->geometry(), QRect(24, 134, 377, 54));
  EXPECT_EQ(form_->LblError->geometry(), QRect(40, 2, 329, 48));
  EXPECT_EQ(form_->IconError->geometry(), QRect(5, 2, 32, 32));
  EXPECT_TRUE(form_->LblError->wordWrap());
  EXPECT_EQ(form_->LblError->palette().color(QPalette::WindowText), QColor(Qt::red));

  struct Row {
    QLabel* label;
    QPoint pos;
    const char* text;
  };
  // Each caption and value pair sits in PnlVersion in 13 px type; before Start the values read "",
  // "0.0" and "".
  for (const Row& row : {Row{form_->LblProgram, {6, 4}, "Programm"}, Row{form_->LblExeName, {101, 4}, ""},
                         Row{form_->LblVers, {6, 19}, "Version"}, Row{form_->LblVersion, {101, 19}, "0.0"},
                         Row{form_->LblPfad, {6, 35}, "Datenpfad"}, Row{form_->LblDataPath, {101, 35}, ""}}) {
    EXPECT_EQ(row.label->pos(), row.pos) << row.text;
    EXPECT_EQ(row.label->text(), row.text);
    EXPECT_EQ(row.label->font().pixelSize(), 13);
    EXPECT_EQ(row.label->parentWidget(), form_->PnlVersion);
  }
  EXPECT_EQ(form_->LblError->parentWidget(), form_->PnlError);
  EXPECT_EQ(form_->IconError->parentWidget(), form_->PnlError);
}

TEST_F(FormTest, WindowIsCentredOnTheScreen) {
  Start();
  QRect screen = form_->screen()->geometry();
  // Integer halves of the spare space on each axis.
  EXPECT_EQ(form_->x() - screen.left(), (screen.width() - 434) / 2);
  EXPECT_EQ(form_->y() - screen.top(), (screen.height() - 200) / 2);
  EXPECT_EQ(form_->size(), QSize(434, 200));
}

TEST_F(FormTest, MenuHoldsTheFourItemsInOrder) {
  QList<QAction*> items = form_->TaskbarPopup->actions();
  // Six actions: the four items and two separators.
  ASSERT_EQ(items.size(), 6);
  EXPECT_EQ(items[0], form_->ItemAbout);
  EXPECT_EQ(items[0]->text(), "Info...");
  EXPECT_EQ(items[1], form_->ItemStatus);
  EXPECT_EQ(items[1]->text(), "Status...");
  EXPECT_TRUE(items[2]->isSeparator());
  EXPECT_EQ(items[3], form_->ItemLogbuch);
  EXPECT_EQ(items[3]->text().toStdString(), "\xC3\x96" "ffne Logbuch...");
  EXPECT_TRUE(items[4]->isSeparator());
  EXPECT_EQ(items[5], form_->ItemExit);
  EXPECT_EQ(items[5]->text(), "MCR-Server b&eenden");
  EXPECT_EQ(form_->TrayIcon->contextMenu(), form_->TaskbarPopup);
}

TEST_F(FormTest, VersionPanelShowsProgramVersionAndDataDirectory) {
  Start();
  EXPECT_EQ(form_->LblExeName->text(), "/opt/temporix/bin/korterm-tray");
  EXPECT_EQ(form_->LblVersion->text(), "1.0    (Build 1.1)  24.12.2024 13:45:07");
  EXPECT_EQ(form_->LblDataPath->text(), "/opt/temporix/DATAMCR/");
  // Long texts are shown whole (the panel cuts them at its edge).
  EXPECT_GE(form_->LblVersion->width(), form_->LblVersion->fontMetrics().horizontalAdvance(form_->LblVersion->text()));
}

// What the window shows in each state.
struct StateRow {
  const char* name;
  std::vector<std::string> start_errors;
  // Takes last_ by reference, so a step that rebuilds the server acts on the new one.
  void (*steps)(TFormKorTerm&, FakeServer*&);
  TServerShell::State state;
  bool window, version_panel, error_panel, icon;
  int interval;  // 0: timer stopped
  const char* painted;
};

class FormStateTest : public FormTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(FormStateTest, ShowsWhatTheStateAsksFor) {
  const StateRow& row = GetParam();
  errors_ = row.start_errors;
  Start();
  row.steps(*form_, last_);
  // Lets a queued close complete before the checks.
  Settle();
  EXPECT_EQ(form_->Shell().CurrentState(), row.state);
  EXPECT_EQ(form_->isVisible(), row.window);
  // isVisibleTo the form tells whether a panel would show, even while the form itself is hidden.
  EXPECT_EQ(form_->PnlVersion->isVisibleTo(form_.get()), row.version_panel);
  EXPECT_EQ(form_->PnlError->isVisibleTo(form_.get()), row.error_panel);
  EXPECT_EQ(form_->IconError->isVisibleTo(form_.get()), row.error_panel);
  EXPECT_EQ(form_->TrayIcon->isVisible(), row.icon);
  // A stopped timer reads as 0, whatever interval it last had.
  EXPECT_EQ(form_->Timer->isActive() ? form_->Timer->interval() : 0, row.interval);
  EXPECT_EQ(form_->Shell().PaintText(), row.painted);
  if (row.error_panel) {
    EXPECT_EQ(form_->LblError->text().toStdString(), kErrorShown);
  }
}

// In RestartFailed the first server starts cleanly and the one built by the rebuild fails; the
// window stays hidden while both panels are set visible.
INSTANTIATE_TEST_SUITE_P(
    States, FormStateTest,
    ::testing::Values(
        StateRow{"Splash", {}, [](TFormKorTerm&, FakeServer*&) {}, TServerShell::State::Splash, true, false, false,
                 false, 2000, "Starte MCR-Server..."},
        StateRow{"StartError", {kErrorText}, [](TFormKorTerm&, FakeServer*&) {}, TServerShell::State::StartError,
                 true, false, true, false, 5000, "MCR-Server"},
        StateRow{"Tray", {}, [](TFormKorTerm& f, FakeServer*&) { f.TimerTimer(); }, TServerShell::State::Tray,
                 false, true, false, true, 1000, "MCR-Server"},
        StateRow{"Info", {},
                 [](TFormKorTerm& f, FakeServer*&) {
                   f.TimerTimer();
                   // Emitting activated directly simulates a double click on the tray icon.
                   emit f.TrayIcon->activated(QSystemTrayIcon::DoubleClick);
                 },
                 TServerShell::State::Info, true, true, false, true, 5000, "MCR-Server"},
        StateRow{"RestartFailed", {"", kErrorText},
                 [](TFormKorTerm& f, FakeServer*& server) {
                   f.TimerTimer();
                   server->SetRestartPending(true);
                   f.TimerTimer();
                 },
                 TServerShell::State::RestartFailed, false, true, true, true, 5000, "MCR-Server"},
        StateRow{"ClosingAfterStartError", {kErrorText}, [](TFormKorTerm& f, FakeServer*&) { f.TimerTimer(); },
                 TServerShell::State::Closing, false, false, true, false, 0, "MCR-Server"},
        StateRow{"ClosingByExitItem", {},
                 [](TFormKorTerm& f, FakeServer*&) {
                   f.TimerTimer();
                   // Exit from the menu after the tray is up: window and icon go, while the
                   // version panel keeps its visibility.
                   f.ItemExit->trigger();
                 },
                 TServerShell::State::Closing, false, true, false, false, 0, "MCR-Server"}),
    [](const ::testing::TestParamInfo<StateRow>& param) { return std::string(param.param.name); });

TEST_F(FormTest, SplashPaintsThePictureAndTheStartingText) {
  Start();
  QImage painted = form_->grab().toImage();
  QImage picture = form_->ImageKOR.toImage();
  // Away from the text, the painted window matches the picture pixel for pixel.
  EXPECT_EQ(painted.pixel(10, 10), picture.pixel(10, 10));
  EXPECT_EQ(painted.pixel(400, 20), picture.pixel(400, 20));
  // "Starte MCR-Server..." reaches further right than "MCR-Server" alone.
  QRect tail(200, 146, 60, 26);
  // Both rectangles lie on the text row; once the splash text is replaced, only the head still
  // holds text.
  QRect head(32, 146, 60, 26);
  EXPECT_GT(DarkPixels(head), 50);
  EXPECT_GT(DarkPixels(tail), 50);
  form_->TimerTimer();
  form_->PnlVersion->hide();  // it lies over the text once the splash is over
  EXPECT_GT(DarkPixels(head), 50);
  EXPECT_EQ(DarkPixels(tail), 0);
}

TEST_F(FormTest, IconPictureAndTipFollowTheReaders) {
  Start();
  form_->TimerTimer();
  EXPECT_EQ(form_->TrayIcon->toolTip(), "Temporix 32 - MCR-Server");
  // Compared as images rendered at one fixed size.
  EXPECT_EQ(form_->TrayIcon->icon().pixmap(64).toImage(), QIcon(form_->AppIcon).pixmap(64).toImage());

  last_->faults_ = 1;
  form_->TimerTimer();
  EXPECT_EQ(form_->TrayIcon->toolTip().toStdString(),
            "Temporix 32 - MCR-Server (Terminal \"S1T2 Tor\" gest\xC3\xB6rt)");
  // With a fault, the icon shows the error picture.
  EXPECT_EQ(form_->TrayIcon->icon().pixmap(32).toImage(), form_->IconError->pixmap().toImage());

  last_->faults_ = 0;
  form_->TimerTimer();
  EXPECT_EQ(form_->TrayIcon->toolTip(), "Temporix 32 - MCR-Server");
  EXPECT_EQ(form_->TrayIcon->icon().pixmap(32).toImage(), form_->IconOK.toImage());
}

TEST_F(FormTest, LongTipIsCutTo63Characters) {
  Start();
  form_->TimerTimer();
  last_->faults_ = 3;
  last_->state_text_ = "Terminal \"S12T10 Ein sehr langer Name f\xFCr das Terminal am Haupteingang\" gest\xF6rt";
  form_->TimerTimer();
  QString tip = form_->TrayIcon->toolTip();
  EXPECT_EQ(tip.size(), 63);
  // The cut falls inside the terminal name.
  EXPECT_EQ(tip.toStdString(), "Temporix 32 - MCR-Server (Terminal \"S12T10 Ein sehr langer Name");
}

TEST_F(FormTest, RebuildKeepsTheIcon) {
  Start();
  form_->TimerTimer();
  QSystemTrayIcon* icon = form_->TrayIcon;
  // Marks a pending rebuild, which the next tick carries out.
  form_->RequestRestart();
  form_->TimerTimer();
  EXPECT_EQ(created_, 2);
  // Only the first server's destruction is logged, because this fixture records no creations.
  EXPECT_EQ(events_, std::vector<std::string>{"destroy 1"});
  // The same icon object survives the rebuild and stays visible.
  EXPECT_EQ(form_->TrayIcon, icon);
  EXPECT_TRUE(icon->isVisible());
  EXPECT_EQ(form_->Shell().CurrentState(), TServerShell::State::Tray);
  EXPECT_FALSE(last_->RestartPending());
}

// Clicks and keys that run the timer step, and those that do not.
struct InputRow {
  const char* name;
  bool start_error;
  bool info;  // brought up the version panel first
  void (*input)(FormTest&, TFormKorTerm&);
  TServerShell::State expected;
};

class FormInputTest : public FormTest, public ::testing::WithParamInterface<InputRow> {
};

// The state is read before Settle and the close count after it, since the close request is queued.
TEST_P(FormInputTest, RunsTheTimerStepOrNot) {
  const InputRow& row = GetParam();
  if (row.start_error) errors_ = {kErrorText};
  Start();
  if (row.info) {
    form_->TimerTimer();
    form_->ItemAbout->trigger();
    ASSERT_EQ(form_->Shell().CurrentState(), TServerShell::State::Info);
  }
  row.input(*this, *form_);
  EXPECT_EQ(form_->Shell().CurrentState(), row.expected);
  Settle();
  EXPECT_EQ(closed_, row.expected == TServerShell::State::Closing ? 1 : 0);
}

// A character key ends the splash early, but a click on it does not. During a start error, a key
// or a click on the panel or its text ends the program, but a click on the error icon does not.
// During Info, a key or a click on the panel or a label in it hides the panel.
INSTANTIATE_TEST_SUITE_P(
    Inputs, FormInputTest,
    ::testing::Values(
        InputRow{"KeyDuringSplashSendsTheWindowAway", false, false,
                 [](FormTest& test, TFormKorTerm&) { test.Key(Qt::Key_A, "a"); }, TServerShell::State::Tray},
        InputRow{"KeyWithoutCharacterDoesNothing", false, false,
                 [](FormTest& test, TFormKorTerm&) { test.Key(Qt::Key_Shift, ""); }, TServerShell::State::Splash},
        InputRow{"ClickOnTheSplashDoesNothing", false, false,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(&f); }, TServerShell::State::Splash},
        InputRow{"KeyDuringStartErrorEnds", true, false,
                 [](FormTest& test, TFormKorTerm&) { test.Key(Qt::Key_Return, "\r"); }, TServerShell::State::Closing},
        InputRow{"ClickOnErrorPanelEnds", true, false,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(f.PnlError); }, TServerShell::State::Closing},
        InputRow{"ClickOnErrorTextEnds", true, false,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(f.LblError); }, TServerShell::State::Closing},
        InputRow{"ClickOnErrorIconDoesNothing", true, false,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(f.IconError); }, TServerShell::State::StartError},
        InputRow{"ClickOnVersionPanelHidesIt", false, true,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(f.PnlVersion); }, TServerShell::State::Tray},
        InputRow{"ClickOnVersionLabelHidesIt", false, true,
                 [](FormTest& test, TFormKorTerm& f) { test.Click(f.LblDataPath); }, TServerShell::State::Tray},
        InputRow{"KeyDuringInfoHidesIt", false, true,
                 [](FormTest& test, TFormKorTerm&) { test.Key(Qt::Key_Space, " "); }, TServerShell::State::Tray}),
    [](const ::testing::TestParamInfo<InputRow>& param) { return std::string(param.param.name); });

// Context activation of the tray icon hides a shown window.
TEST_F(FormTest, RightClickOnTheIconHidesTheWindow) {
  Start();
  form_->TimerTimer();
  form_->ItemAbout->trigger();
  ASSERT_TRUE(form_->isVisible());
  emit form_->TrayIcon->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(FormTest, LogItemOpensTheStationsLog) {
  Start();
  form_->TimerTimer();
  form_->ItemLogbuch->trigger();
  EXPECT_EQ(opened_, std::vector<std::string>{"/opt/temporix/DATAMCR/KORTERM3.LOG"});
  log_file_.clear();  // no station known: nothing to open
  form_->ItemLogbuch->trigger();
  EXPECT_EQ(opened_.size(), 1u);
}

// The status view is expected to hold exactly StatusTable of the server's status at the moment of
// each click.
TEST_F(FormTest, StatusItemShowsTheReadersAsTheServerCountsThem) {
  Start();
  form_->TimerTimer();
  TReaderStatus tor;
  tor.Terminal = "S1T2 Tor";
  tor.Port = 1;
  tor.Address = 2;
  tor.Exchanges = 1234;
  tor.Timeouts = 17;
  // Already UTF-8 here, unlike the state texts the FakeServer is built with.
  last_->status_.State = "Terminal \"S1T2 Tor\" gest\xC3\xB6rt";
  last_->status_.Readers = {tor};
  form_->ItemStatus->trigger();
  ASSERT_NE(form_->StatusView, nullptr);
  EXPECT_TRUE(form_->StatusView->isVisible());
  const std::string shown = form_->StatusView->toPlainText().toStdString();
  EXPECT_EQ(shown, StatusTable(last_->status_));
  EXPECT_NE(shown.find("S1T2 Tor"), std::string::npos);
  // A later click shows the counters of that moment.
  last_->status_.Readers[0].Timeouts = 18;
  form_->ItemStatus->trigger();
  EXPECT_EQ(form_->StatusView->toPlainText().toStdString(), StatusTable(last_->status_));
}

TEST_F(FormTest, ExitRemovesTheIconTearsTheServerDownAndCloses) {
  Start();
  form_->TimerTimer();
  ASSERT_TRUE(form_->TrayIcon->isVisible());
  form_->ItemExit->trigger();
  // The icon goes at once; the close itself needs Settle.
  EXPECT_FALSE(form_->TrayIcon->isVisible());
  Settle();
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"destroy 1"});
  EXPECT_EQ(form_->Shell().Server(), nullptr);
  // A close chosen from the menu does not count as ended by error.
  EXPECT_FALSE(form_->EndedByError());
  form_->TimerTimer();  // a late tick reaches no server
  // The late tick builds no new server.
  EXPECT_EQ(created_, 1);
}

TEST_F(FormTest, CloseAfterStartErrorCountsAsEndedByError) {
  errors_ = {kErrorText};
  Start();
  // The tick after a start error closes, and that close counts as ended by error.
  form_->TimerTimer();
  Settle();
  EXPECT_EQ(closed_, 1);
  EXPECT_TRUE(form_->EndedByError());
}

TEST_F(FormTest, AboutAfterFailedRebuildShowsTheErrorPanel) {
  // The first server starts and the rebuilt one fails.
  errors_ = {"", kErrorText};
  Start();
  form_->TimerTimer();
  last_->SetRestartPending(true);
  form_->TimerTimer();
  ASSERT_FALSE(form_->isVisible());
  emit form_->TrayIcon->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(form_->isVisible());
  EXPECT_TRUE(form_->PnlError->isVisible());
  // The error panel lies on top of the version panel.
  QWidget* top = form_->childAt(QPoint(30, 180));
  EXPECT_EQ(top, form_->PnlError);
}

// Without a notification area, the form posts one notice and keeps its window minimised in place
// of the icon, carrying the tip in the window title and the fault picture in the window icon.
TEST_F(FormTest, WithoutNotificationAreaTheMinimisedWindowStandsIn) {
  tray_available_ = false;
  Start();
  form_->TimerTimer();
  EXPECT_FALSE(form_->UsesTrayIcon());
  EXPECT_EQ(notices_.size(), 1u);
  EXPECT_FALSE(form_->TrayIcon->isVisible());
  EXPECT_TRUE(form_->windowState() & Qt::WindowMinimized);
  EXPECT_EQ(form_->Shell().CurrentState(), TServerShell::State::Tray);

  last_->faults_ = 1;
  form_->TimerTimer();
  EXPECT_EQ(form_->windowTitle().toStdString(), "Temporix 32 - MCR-Server (Terminal \"S1T2 Tor\" gest\xC3\xB6rt)");
  EXPECT_EQ(form_->windowIcon().pixmap(32).toImage(), form_->IconError->pixmap().toImage());
  last_->faults_ = 0;
  form_->TimerTimer();
  EXPECT_EQ(form_->windowTitle(), "Temporix 32 - MCR-Server");
  // The notice is posted once, not on every tick.
  EXPECT_EQ(notices_.size(), 1u);

  // The menu comes from a right click on the window itself.
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(20, 20), form_->mapToGlobal(QPoint(20, 20)));
  QCoreApplication::sendEvent(form_.get(), &menu);
  EXPECT_TRUE(form_->TaskbarPopup->isVisible());
  form_->TaskbarPopup->hide();

  form_->ItemAbout->trigger();
  // Info restores the window, and the next tick minimises it again.
  EXPECT_FALSE(form_->windowState() & Qt::WindowMinimized);
  EXPECT_EQ(form_->Shell().CurrentState(), TServerShell::State::Info);
  form_->TimerTimer();
  EXPECT_TRUE(form_->windowState() & Qt::WindowMinimized);
}

TEST_F(FormTest, WithTheIconTheWindowTakesNoContextMenu) {
  Start();
  form_->TimerTimer();
  form_->ItemAbout->trigger();
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(20, 20), form_->mapToGlobal(QPoint(20, 20)));
  QCoreApplication::sendEvent(form_.get(), &menu);
  // With a tray icon, the menu comes only from the icon.
  EXPECT_FALSE(form_->TaskbarPopup->isVisible());
}

TEST_F(FormTest, DestroyingTheWindowTearsTheServerDown) {
  Start();
  form_->TimerTimer();
  // Destroying the form alone, without Close, still destroys the server.
  form_.reset();
  EXPECT_EQ(events_, std::vector<std::string>{"destroy 1"});
}

}  // namespace
