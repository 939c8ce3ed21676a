/*
 * Dispatches the korterm-data command line. Run answers --help and --version itself and hands
 * show, status, the three make-* commands and collect to handlers that parse their own options.
 * Show passes each file to ShowFile with a kind taken from --kind or from the file name. Make
 * reads the whole CSV input through ReadInput and gives the text to MakeMini, MakePlan or
 * MakeModel. Status checks that the server's lock is held before it reads and decodes the status
 * file. Every path returns the exit status the help text names: 2 from Usage for wrong arguments,
 * 1 for failed files or records, 0 otherwise.
 */
#include "tools/korterm-data/DataTool.h"

#include <iostream>
#include <istream>
#include <ostream>
#include <sstream>

#include "common/UCodePage.h"
#include "common/UErrors.h"
#include "core/UStationStatus.h"
#include "platform/File.h"
#include "platform/Instance.h"
#include "tools/korterm-data/DataCollect.h"
#include "tools/korterm-data/DataMake.h"
#include "tools/korterm-data/DataShow.h"

namespace korterm_data {

namespace {

// Printed as it stands by --help or -h; it is the only user documentation the tool prints.
constexpr char kHelp[] = R"(Usage:
  korterm-data show [--csv] [--kind KIND] FILE...
  korterm-data make-mini [--binary] CSV OUT
  korterm-data make-plan CSV OUT
  korterm-data make-model CSV OUT
  korterm-data status [--json] [--lock-file PATH]
  korterm-data collect FILE DEST
  korterm-data --help | --version

show prints the records of a station's data files. The kind of file follows
from its name: BUCHUNG*.DAT and EXTBUCH.DAT (bookings), MINI*.DAT (mini master
data), ZPLN*.DAT (access plans), ZMOD*.DAT (access models); --kind booking,
mini, plan or model overrides it. Text or binary records are told apart by
their content. Empty slots are left out (deleted, blank or all zeros: the
server reads those as empty records too). --csv prints the records as CSV lines
after a "#" header line; for master data, plans and models those lines are
what make-* reads, so show --csv and make-* round-trip. show only reads: it
never creates, restores or changes a file.

make-* reads CSV lines (UTF-8, fields separated by ";", blanks around fields
ignored, blank lines and lines starting with "#" skipped; CSV "-" reads
standard input) and replaces OUT in one step. As in RFC 4180, a field that
holds ";", a double quote, a line break or blanks at either end is enclosed in
double quotes, with each double quote inside doubled; show --csv writes fields
so. A wrong line stops with its line number; OUT is then left as it was. So
does a value that cannot be stored as given, which is never changed instead:
a character without a Windows-1252 byte, and in text lines a control
character or blanks at either end of a text. Records not given are written as
empty slots.

make-mini: recnr;badge;initial;name[;used;changed;stamp;pairs;info1;flag1;value1;...;info12;flag12;value12]
  recnr   1..9999, the slot of the record (slot 0 stays empty)
  badge   0..999999999
  initial one character, may be empty
  name    at most 30 characters
  used    1 (default) or 0: 0 keeps the record but no badge finds it
  changed 0 (default) or 1
  stamp   dd.mm.yyyy hh:mm (default 30.12.1899 00:00)
  pairs   up to 32 pairs separated by blanks, e.g. "AB CD"; each half is a
          letter A to Z (1 to 26), "." (0) or a number in brackets, e.g.
          "A[27]" (0 to 255). Text lines hold only pairs of two letters and
          empty pairs (".."): any other pair needs --binary
  infoN   further text N, at most 30 characters; flagN one character;
          valueN -999999999..999999999 (default 0)
  --binary writes binary records instead of text lines (the default).

make-plan: recnr;startdate;defaultmodel;daymodels
  recnr        0..9999, the person's recnr in the mini master data
  startdate    dd.mm.yyyy (or dd.mm.yyyy hh:mm): the day of the first day model
  defaultmodel model 0..127 for every day outside the list; "*" after the
               number marks a special day, e.g. "3*"
  daymodels    up to 360 models separated by blanks, one per day from
               startdate on, each "N" or "N*"

make-model: model;mon;tue;wed;thu;fri;sat;sun;special
  model   0..9999 (models 0..127 are used)
  each day "hh:mm-hh:mm": the allowed window, both ends included; minutes
  0..1439 are accepted as well. An empty field stores the window 00:00-00:00,
  which allows the minute 00:00 only.

status shows the state of the running server and its readers' counters since
its start, as the server writes them every two seconds beside its lock file
(the lock file's name with ".status"). --lock-file names the lock the server
was started with (default: /run/lock/KORTERM.lock, else in the temporary
directory; the service uses /run/korterm/KORTERM.lock). --json prints one
object: "state", "updated" (local time, ISO 8601) and "readers", each with
"terminal", "port", "address", "faulty", "exchanges", "answered", "timeouts",
"frame_errors", "new_cards", "repeats", "allowed", "denied", "not_stored",
"last_card" and "faulty_since" (ISO 8601 or null). A server that is not running
(nobody holds the lock) is reported on standard error with exit status 1.
  exchanges     requests sent to the reader (polls, acknowledgements, answers)
  answered      exchanges with a whole response and a correct checksum
  timeouts      exchanges without any response of the reader
  frame_errors  responses cut off or with a wrong checksum
  new_cards, repeats    cards read, and the same card reported again
  allowed, denied       positive and negative answers sent to access readers
  not_stored    card reads whose booking could not be written

collect takes the bookings out of a booking file while the server runs: it
waits for the lock that the server holds while it appends a booking, appends
every whole record of FILE to DEST (created when missing; text and binary
records alike), puts DEST on disk and leaves FILE empty (a trailing part of a
record goes with it). A missing FILE changes nothing. On any failure FILE and
DEST stay as they were and the status is 1. This is the way to collect
bookings on Linux: renaming or copying the file by hand can miss a booking
being written.

Exit status: 0 done; 1 a file or record could not be read or written, or a CSV
line is wrong; 2 wrong usage.
)";

// Printed by --version, trailing line break included.
constexpr char kVersion[] = "korterm-data 1.0.1.1\n";

// Every usage error goes through here, so each ends with exit status 2 and the same hint line on
// `err`.
int Usage(std::ostream& err, const std::string& problem) {
  err << "korterm-data: " << problem << "\nTry korterm-data --help\n";
  return 2;
}

// "-" reads all of `in` as it is. Any other path is read in one Read of the file's size, and
// `text` is cut to the bytes actually got. On an open, size or read failure, the path and
// IoErrorMessage's text are printed after Cp1252ToUtf8 converts the text, and false is returned.
bool ReadInput(const std::string& path, std::istream& in, std::string* text, std::ostream& err) {
  if (path == "-") {
    std::ostringstream ss;
    ss << in.rdbuf();
    *text = ss.str();
    return true;
  }
  platform::File file;
  int rc = file.OpenRead(path);
  int64_t size = 0;
  size_t got = 0;
  // Each step runs only if the one before succeeded, so rc holds the first failure.
  if (rc == platform::kErrNone) rc = file.Size(&size);
  if (rc == platform::kErrNone) {
    text->assign(static_cast<size_t>(size), '\0');
    rc = file.Read(text->data(), text->size(), &got);
    text->resize(got);
  }
  if (rc != platform::kErrNone) {
    err << path << ": " << Cp1252ToUtf8(IoErrorMessage(rc)) << "\n";
    return false;
  }
  return true;
}

// Options and files may come in any order, and one --kind applies to every file. A lone "-" counts
// as a file name, since only words longer than one character that start with '-' are options.
int Show(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool csv = false;
  bool fixed = false;
  FileKind kind = FileKind::kBooking;
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--csv") {
      csv = true;
    } else if (args[i] == "--kind") {
      if (i + 1 >= args.size() || !KindOfWord(args[i + 1], &kind)) {
        return Usage(err, "--kind needs booking, mini, plan or model");
      }
      fixed = true;
      ++i;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty()) return Usage(err, "show needs a file");
  int status = 0;
  for (const std::string& file : files) {
    FileKind this_kind = kind;
    // Without --kind, each file's kind comes from its name. A file with an unknown name is
    // reported and skipped; the other files are still shown, and the result is 1.
    if (!fixed && !KindOfName(file, &this_kind)) {
      err << file << ": unknown kind of file (use --kind)\n";
      status = 1;
      continue;
    }
    // With several files, a line naming each one separates their output. In CSV that line starts
    // with "#", which make-* skips.
    if (files.size() > 1) out << (csv ? "# file " : "== ") << file << "\n";
    if (ShowFile(file, this_kind, csv, out, err) != 0) status = 1;
  }
  return status;
}

// --binary is accepted only for make-mini; for make-plan and make-model it is reported as an
// unknown option. Exactly two names must remain: the CSV source and OUT.
int Make(const std::vector<std::string>& args, std::istream& in, std::ostream& err) {
  const std::string& command = args[0];
  bool binary = false;
  std::vector<std::string> names;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--binary" && command == "make-mini") {
      binary = true;
    } else if (args[i].size() > 1 && args[i][0] == '-') {
      return Usage(err, "unknown option " + args[i]);
    } else {
      names.push_back(args[i]);
    }
  }
  if (names.size() != 2) return Usage(err, command + " needs CSV and OUT");
  std::string text;
  if (!ReadInput(names[0], in, &text, err)) return 1;
  // The name used in line-numbered messages; standard input shows as "<stdin>".
  const std::string source = names[0] == "-" ? "<stdin>" : names[0];
  if (command == "make-mini") return MakeMini(text, source, names[1], binary, err);
  if (command == "make-plan") return MakePlan(text, source, names[1], err);
  // Run calls Make only for the three make-* commands, so the command left here is make-model.
  return MakeModel(text, source, names[1], err);
}

// --lock-file needs a following value; a trailing --lock-file, or any other word, is a usage
// error.
int Status(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  std::string lock_path;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--lock-file" && i + 1 < args.size()) {
      lock_path = args[++i];
    } else {
      return Usage(err, "status takes --json and --lock-file PATH only");
    }
  }
  // Without --lock-file, platform::DefaultLockFile gives the path for KORTERM.lock.
  if (lock_path.empty()) lock_path = platform::DefaultLockFile("KORTERM.lock");
  // Only a held lock counts as a running server; otherwise the status file beside the lock is not
  // read at all.
  if (!platform::InstanceLockHeld(lock_path)) {
    err << "korterm-data: the MCR-Server is not running (nobody holds " << lock_path << ")\n";
    return 1;
  }
  const std::string path = StatusFileOf(lock_path);
  std::string text;
  if (!ReadInput(path, std::cin, &text, err)) return 1;
  TStationStatus status;
  // Text that DecodeStatus does not accept ends with status 1 and nothing on `out`.
  if (!DecodeStatus(text, &status)) {
    err << path << ": no status of the MCR-Server\n";
    return 1;
  }
  out << (json ? StatusJson(status) : StatusTable(status));
  return 0;
}

}  // namespace

// Only the first word selects a command. Each handler gets all of `args`, command included, and
// reads its options from index 1. No arguments at all is a usage error.
int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err) {
  if (args.empty()) return Usage(err, "no command");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    out << kHelp;
    return 0;
  }
  if (command == "--version") {
    out << kVersion;
    return 0;
  }
  if (command == "show") return Show(args, out, err);
  if (command == "status") return Status(args, out, err);
  if (command == "make-mini" || command == "make-plan" || command == "make-model") {
    return Make(args, in, err);
  }
  if (command == "collect") {
    // Exactly FILE and DEST must follow, neither starting with '-', so an option given to collect
    // is a usage error rather than a file name.
    if (args.size() != 3 || args[1].starts_with("-") || args[2].starts_with("-")) {
      return Usage(err, "collect needs FILE and DEST");
    }
    return Collect(args[1], args[2], err);
  }
  // Any other first word, options such as -v included, is a usage error.
  return Usage(err, "unknown command " + command);
}

}  // namespace korterm_data
