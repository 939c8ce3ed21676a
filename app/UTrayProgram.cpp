/*
 * Answers --help and --version before anything starts, then takes the single-instance lock and
 * prepares signal handling before the Qt application object exists. The server is never built
 * here: the form gets a factory lambda and calls it at start and at each rebuild. The signal
 * watcher's descriptor is polled through a QSocketNotifier, so a termination signal closes the
 * window and a hangup asks for a restart, both on the GUI thread. Once the event loop returns, the
 * exit status is taken from the form.
 */
#include "app/UTrayProgram.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <vector>

#include "app/FKorTerm.h"
#include "app/UCommandLine.h"
#include "app/UVersionText.h"
#include "config/CKonfigTerm.h"
#include "platform/Console.h"
#include "platform/Instance.h"
#include "platform/Process.h"

namespace {

void PrintHelp(const std::string& name) {
  std::printf(
      "Usage: %s [--program-dir DIR] [--lock-file PATH] [S:n] [-DEBUG]\n"
      "The MCR-Server with its splash and notification-area icon.\n"
      "  --program-dir DIR  folder of LOCAL.INI (default: the program's folder);\n"
      "                     the data directory is its parent folder + DATAMCR/\n"
      "  --lock-file PATH   the single-instance lock (default: %s)\n"
      "  S:n                serve station n\n"
      "  -DEBUG             log every reader exchange\n"
      "  --help, --version\n",
      name.c_str(), platform::UserLockFile("KORTERM.lock").c_str());
}

}  // namespace

int RunTrayProgram(int argc, char** argv, const TTrayProgram& program) {
  // argv[0] is skipped; with argc 0 the range is empty rather than invalid.
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  TCommandLine cl = ParseCommandLine(args);
  if (!cl.Error.empty()) {
    std::fprintf(stderr, "%s: %s (try --help)\n", program.Name.c_str(), cl.Error.c_str());
    return 2;
  }
  if (cl.Help) {
    PrintHelp(program.Name);
    return 0;
  }
  const std::string program_path = platform::ProgramPath();
  // Computed before the --version check because both that output and the version panel use it; an
  // unreadable program file gives an empty time, so the line ends in two spaces.
  const std::string version = VersionText(ProgramVersion(), FileTimeText(program_path));
  if (cl.Version) {
    std::printf("%s %s\n", program.Name.c_str(), version.c_str());
    return 0;
  }

  // A second instance ends here: no output, no window, no icon. A lock file that
  // cannot be opened at all is a start error.
  std::string lock_error;
  auto lock = platform::InstanceLock::Acquire(
      cl.LockFile.empty() ? platform::UserLockFile("KORTERM.lock") : cl.LockFile, &lock_error);
  // A null lock with error text means the lock file could not be opened; a null lock with no text
  // means another instance holds it.
  if (!lock && !lock_error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.Name.c_str(), lock_error.c_str());
    return 1;
  }
  if (!lock) return 0;
  // A reader of standard output that goes away must not end the server.
  platform::IgnoreBrokenPipe();
  // Before any thread exists, so that only the watcher receives the signals.
  platform::SignalWatcher watcher;

  // Qt sees none of our arguments; its settings come from the environment.
  int qt_argc = 1;
  // Qt receives only the program name, or a fixed name when argc is 0; qt_argc and qt_argv live in
  // this frame as long as app, which QApplication requires.
  char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("korterm-tray"), nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromStdString(program.Name));
  QGuiApplication::setDesktopFileName("korterm-tray");
  // Hiding or closing the splash must not end the loop; only the form's Closed signal quits.
  QApplication::setQuitOnLastWindowClosed(false);

  TServerOptions options{ResolveProgramDir(cl.ProgramDir), cl.Args};
  TFormOptions form_options;
  form_options.ProgramPath = program_path;
  form_options.VersionText = version;
  form_options.DataDir = program.DataDir;
  form_options.LogFile = program.LogFile;
  // options is captured by value and program by reference; program is the caller's object and
  // outlives the form.
  TFormKorTerm form([&program, options] { return program.CreateServer(options); }, form_options);
  QApplication::setWindowIcon(QIcon(form.AppIcon));
  // Queued, so quit runs only after the close handling that emitted Closed has returned.
  QObject::connect(&form, &TFormKorTerm::Closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);

  QSocketNotifier notifier(watcher.Fd(), QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &form, [&watcher, &form] {
    // Wait(0) does not block; None covers a wake-up with no signal pending.
    switch (watcher.Wait(0)) {
      case platform::SignalWatcher::Signal::Terminate:
        form.close();
        break;
      case platform::SignalWatcher::Signal::Hangup:
        form.RequestRestart();
        break;
      case platform::SignalWatcher::Signal::None:
        break;
    }
  });

  // The server is built inside FormCreate, before the window is shown and before the loop runs.
  form.FormCreate();
  form.show();
  if (program.Started) program.Started(form);
  app.exec();
  return form.EndedByError() ? 1 : 0;
}
