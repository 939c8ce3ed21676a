// The tray program around its Win32 window: command line, the named mutex
// "KORTERM" as single-instance guard, the window and its message loop.
#include "app/UTrayProgram.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/UCommandLine.h"
#include "app/UVersionText.h"
#include "app/win32/FKorTerm.h"
#include "config/CKonfigTerm.h"
#include "platform/Instance.h"
#include "platform/Process.h"
#include "platform/Win32Text.h"

namespace {

void PrintHelp(const std::string& name) {
  std::printf(
      "Usage: %s [--program-dir DIR] [--lock-file NAME] [S:n] [-DEBUG]\n"
      "The MCR-Server with its splash and notification-area icon.\n"
      "  --program-dir DIR  folder of LOCAL.INI (default: the program's folder);\n"
      "                     the data directory is its parent folder + DATAMCR\\\n"
      "  --lock-file NAME   the single-instance mutex (default: %s)\n"
      "  S:n                serve station n\n"
      "  -DEBUG             log every reader exchange\n"
      "  --help, --version\n",
      name.c_str(), platform::UserLockFile("KORTERM.lock").c_str());
}

// The arguments as the system passes them, in Windows-1252 like every text inside.
std::vector<std::string> Arguments() {
  std::vector<std::string> args;
  int count = 0;
  // The wide command line is split here and argc/argv from the caller are ignored. Index 0, the
  // program itself, is skipped. If splitting fails, the list comes back empty.
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(platform::win32::Narrow(wide[i], ::lstrlenW(wide[i])));
  ::LocalFree(wide);
  return args;
}

// The fixed file version record of the program file's version resource; all
// numbers 0 when there is none or it cannot be read.
TFileVersion ReadFileVersion() {
  TFileVersion version;
  wchar_t path[MAX_PATH + 1] = {};
  // A result of MAX_PATH means the path was cut short, so a truncated path is never passed to the
  // version calls and all numbers stay 0.
  const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return version;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return version;
  std::vector<unsigned char> buffer(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_size = 0;
  // The "\\" query returns the root block, the fixed record. The size check rejects a record
  // shorter than VS_FIXEDFILEINFO before its fields are read.
  if (!::GetFileVersionInfoW(path, 0, size, buffer.data()) ||
      !::VerQueryValueW(buffer.data(), L"\\", reinterpret_cast<void**>(&info), &info_size) || info == nullptr ||
      info_size < sizeof(VS_FIXEDFILEINFO))
    return version;
  // Each DWORD holds two parts, high word first: dwFileVersionMS 0x00020003 gives Major 2, Minor
  // 3.
  version.Major = HIWORD(info->dwFileVersionMS);
  version.Minor = LOWORD(info->dwFileVersionMS);
  version.Release = HIWORD(info->dwFileVersionLS);
  version.Build = LOWORD(info->dwFileVersionLS);
  return version;
}

}  // namespace

// Exit status: 2 for a bad command line; 0 for help, version or a second instance; 1 for a lock
// error, a window that cannot be made, or a form that ended by error.
int RunTrayProgram(int, char**, const TTrayProgram& program) {
  const TCommandLine cl = ParseCommandLine(Arguments());
  if (!cl.Error.empty()) {
    std::fprintf(stderr, "%s: %s (try --help)\n", program.Name.c_str(), cl.Error.c_str());
    return 2;
  }
  if (cl.Help) {
    PrintHelp(program.Name);
    return 0;
  }
  const std::string program_path = platform::ProgramPath();
  // The version text is built before the --version check because the form shows it too.
  const std::string version = VersionText(ReadFileVersion(), FileTimeText(program_path));
  if (cl.Version) {
    std::printf("%s %s\n", program.Name.c_str(), version.c_str());
    return 0;
  }

  // A second instance ends here: no output, no window, no icon.
  std::string lock_error;
  // An empty lock with lock_error set is a failure. An empty lock with no error means another
  // instance holds the mutex.
  const auto lock = platform::InstanceLock::Acquire(
      cl.LockFile.empty() ? platform::UserLockFile("KORTERM.lock") : cl.LockFile, &lock_error);
  if (!lock && !lock_error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.Name.c_str(), lock_error.c_str());
    return 1;
  }
  if (!lock) return 0;

  // options is copied into the factory, so the server is created only when the form calls it, not
  // here.
  const TServerOptions options{ResolveProgramDir(cl.ProgramDir), cl.Args};
  TFormOptions form_options;
  form_options.ProgramPath = program_path;
  form_options.VersionText = version;
  form_options.DataDir = program.DataDir;
  form_options.LogFile = program.LogFile;
  TFormKorTerm form([&program, options] { return program.CreateServer(options); }, form_options);
  // Make must succeed before FormCreate and Show. GetLastError is read straight after the failed
  // call so the code belongs to it.
  if (!form.Make(::GetModuleHandleW(nullptr))) {
    std::fprintf(stderr, "%s: the window cannot be made (error %lu)\n", program.Name.c_str(), ::GetLastError());
    return 1;
  }
  form.FormCreate();
  form.Show();
  if (program.Started) program.Started(form);
  MSG msg;
  // GetMessageW returns 0 on WM_QUIT and -1 on error; the "> 0" test ends the loop on both.
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  return form.EndedByError() ? 1 : 0;
}
