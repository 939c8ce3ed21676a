/*
 * Tests the korterm-data tool, run in-process through korterm_data::Run with string streams and,
 * in one test, as the built program. make-mini, make-plan and make-model turn semicolon-separated
 * CSV into fixed-size record files, which TMinistamm, TZutPlan and TZutMod must then read back.
 * show prints those files and booking files either as a table or as CSV that the make commands
 * accept again. collect moves whole booking records into a destination file and empties the
 * source. Rejected input must leave the output file untouched, and platform::FaultyFiles injects
 * failing file calls to check that a failed collect changes neither file.
 */
#include "tools/korterm-data/DataTool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/CKonfigTerm.h"
#include "config/CStations.h"
#include "data/CBuchung.h"
#include "data/CMinistamm.h"
#include "data/CZugFile.h"
#include "platform/FakeClock.h"
#include "platform/File.h"
#include "platform/FileFaults.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Exit status of one run plus everything it wrote to stdout and stderr.
struct Result {
  int status;
  std::string out;
  std::string err;
};

// Feeds input as stdin, so a test can pass "-" as the CSV path.
Result Tool(const std::vector<std::string>& args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = korterm_data::Run(args, in, out, err);
  return {status, out.str(), err.str()};
}

// Splits on newlines; a last line without a newline still counts, and an empty text yields no
// lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A date the encoder refuses fails the test and gives 0.
TDateTime At(int y, int mo, int d, int h, int mi) {
  TDateTime t = 0;
  EXPECT_TRUE(TryEncodeDateTime({y, mo, d, h, mi, 0, 0}, &t));
  return t;
}

// Persons of the demo: UTF-8 here, Windows-1252 in the file.
const char kMiniCsv[] =
    "# recnr;badge;initial;name;used;changed;stamp;pairs;info1;flag1;value1\n"
    "1;4711;M;Mustermann\n"
    "\n"
    "3; 815 ;\xC3\x84;\xC3\x84pfelb\xC3\xA4umer;1;1;07.03.2024 08:05;AB CD;Abteilung 3;X;42\n"
    "4;999;;Ausgetreten;0\n";

// Fields as RFC 4180 quotes them: ";" and quotes in names, blanks kept inside quotes.
const char kQuotedCsv[] =
    "1;4711;M;\"M\xC3\xBCller; Sohn \"\"jun.\"\"\";1;0;;AB ..;\"a;b\";;7\n"
    "2;4712;\";\";\"a\"\"b\"\n";
// Values only binary records can hold: a line break inside the name, pairs written as "." or as
// byte numbers in brackets, and an info text with blanks at both ends.
const char kQuotedBinaryCsv[] =
    "1;4711;M;\"Zwei\r\nZeilen\";1;0;;A[27] .B [255][0];\" Rand \";;7\n"
    "2;4712;\";\";\"a\"\"b\"\n";

class KortermDataTest : public ::testing::Test {
 protected:
  // Writes csv to in.csv and runs command with the options placed before the two paths. It returns
  // the produced file; a non-zero status fails the test, but the file is read anyway.
  std::string Make(const std::string& command, const std::string& csv, const std::string& name,
                   std::vector<std::string> options = {}) {
    WriteFile(dir_ / "in.csv", csv);
    std::vector<std::string> args = {command};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(dir_ / "in.csv");
    args.push_back(dir_ / name);
    const Result r = Tool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ReadFile(dir_ / name);
  }

  TempDir dir_;
};

// Text and binary output must both satisfy the TMinistamm reader. There is one 632-byte slot per
// record number from 0 to the highest, 4, so slot 0 and the unused number 2 are blank lines of 630
// spaces plus CRLF.
TEST_F(KortermDataTest, MakesMiniMasterDataThatTheServerFinds) {
  for (const bool binary : {false, true}) {
    const std::string data =
        Make("make-mini", kMiniCsv, "MINI07.DAT", binary ? std::vector<std::string>{"--binary"}
                                                         : std::vector<std::string>{});
    ASSERT_EQ(data.size(), 5u * 632u);
    EXPECT_EQ(data.substr(0, 632), std::string(630, ' ') + "\r\n");  // slot 0
    EXPECT_EQ(data.substr(2 * 632, 632), std::string(630, ' ') + "\r\n");  // gap
    if (!binary) {
      // Only the text form has a readable layout. Record 1 left stamp empty, and its stamp field
      // reads as the 30.12.1899 00:00 that show prints for it.
      EXPECT_EQ(data.substr(632, 59), "   1      4711MMustermann                    301218990000" "01");
    }

    // Open(7) chooses the file that make wrote as MINI07.DAT.
    platform::FakeClock clock(45000.0);
    TKonfigTerm konfig(clock, dir_ / "BIN", {});
    TMinistamm m(dir_.Path(), konfig, clock);
    m.Open(7);
    MiniRecord rec{};
    m.FindByBadge(rec, 815);
    ASSERT_EQ(rec.Used, 1) << binary;
    EXPECT_EQ(rec.RecNr, 3);
    EXPECT_EQ(rec.Initial, '\xC4');
    EXPECT_EQ(MiniTextOf(rec.Name), "\xC4pfelb\xE4umer");
    EXPECT_EQ(double{rec.Stamp}, At(2024, 3, 7, 8, 5));
    EXPECT_EQ(rec.Pairs[1][0], 3);
    EXPECT_EQ(MiniTextOf(rec.InfoText[0]), "Abteilung 3");
    EXPECT_EQ(rec.InfoVal[0], 42);
    MiniRecord unused{};
    // Record 4 was given used 0, so its badge yields a record with Used 0.
    m.FindByBadge(unused, 999);
    EXPECT_EQ(unused.Used, 0);
  }
}

// A stale MINI07.X0 beside the data must be deleted once the data is rebuilt from different
// records.
TEST_F(KortermDataTest, MakeMiniLeavesNoIndexOfTheOldData) {
  Make("make-mini", kMiniCsv, "MINI07.DAT");
  WriteFile(dir_ / "MINI07.X0", std::string("\x04\0\0\0\x01\0\0\0\x02\0\0\0\x03\0\0\0\x04\0\0\0", 20));
  Make("make-mini", "1;5;A;Neu\n4;3;B;Anders\n", "MINI07.DAT");
  EXPECT_FALSE(Exists(dir_ / "MINI07.X0"));
}

// Six lines: a header, records 1, 3 and 4, and the info line and pairs line that record 3 has
// because it sets them. Names come back as UTF-8.
TEST_F(KortermDataTest, ShowsMiniMasterDataReadably) {
  Make("make-mini", kMiniCsv, "MINI07.DAT");
  const Result r = Tool({"show", dir_ / "MINI07.DAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[1],
            "    1       4711  M. Mustermann                     yes  no      30.12.1899 00:00 text");
  EXPECT_EQ(lines[2],
            "    3        815  \xC3\x84. \xC3\x84pfelb\xC3\xA4umer                    yes  yes     "
            "07.03.2024 08:05 text");
  EXPECT_EQ(lines[3], "                  info 1: \"Abteilung 3\" flag \"X\" value 42");
  EXPECT_EQ(lines[4], "                  pairs: AB CD");
  EXPECT_EQ(lines[5].substr(0, 50), "    4        999     Ausgetreten                  ");
  EXPECT_NE(lines[5].find(" no   no "), std::string::npos);
}

// Each file is made, shown with --csv, and made again from that output. Byte-equal results prove
// show prints every field make reads, including quoting and bracketed pair bytes.
TEST_F(KortermDataTest, CsvOfShowRoundTripsThroughMake) {
  struct Case {
    const char* command;
    const char* csv;
    const char* file;
    std::vector<std::string> options;
  } cases[] = {
      {"make-mini", kMiniCsv, "MINI07.DAT", {}},
      {"make-mini", kMiniCsv, "MINI08.DAT", {"--binary"}},
      // Texts that need quotes; pairs that are no letters, which only binary records hold.
      {"make-mini", kQuotedCsv, "MINI09.DAT", {}},
      {"make-mini", kQuotedBinaryCsv, "MINI10.DAT", {"--binary"}},
      {"make-plan", "1;01.03.2024;0;1 1 1 1 1 2 2 5*\n0;;3*;\n4;02.01.2024 12:30;127;\n",
       "ZPLN0701.DAT", {}},
      {"make-model", "1;08:00-16:00;480-960;;;;;;00:00-23:59\n5;;;;;;;;00:00-00:01\n", "ZMOD0701.DAT", {}},
  };
  for (const Case& c : cases) {
    const std::string first = Make(c.command, c.csv, c.file, c.options);
    const Result shown = Tool({"show", "--csv", dir_ / c.file});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out[0], '#');
    const std::string second = Make(c.command, shown.out, std::string("AGAIN_") + c.file, c.options);
    EXPECT_EQ(second, first) << c.file << "\n" << shown.out;
  }
}

TEST_F(KortermDataTest, MakesAccessPlansAndModelsTheServerReads) {
  const std::string plans = Make("make-plan", "2;01.03.2024;3*;1 5* 127\n", "ZPLN0102.DAT");
  // Plan record numbers 0 to 2 give three 380-byte records; models 0 to 5 give six of 66 bytes.
  ASSERT_EQ(plans.size(), 3u * 380u);
  const std::string models = Make("make-model", "5;08:00-16:00;;;;;;;00:00-23:59\n", "ZMOD0102.DAT");
  ASSERT_EQ(models.size(), 6u * 66u);
  EXPECT_EQ(models.substr(5 * 66 + 2, 2), "\xE0\x01");
  EXPECT_EQ(models.substr(5 * 66 + 18, 2), "\xC0\x03");

  TZutPlanFile plan_file(dir_.Path());
  TZutModFile model_file(dir_.Path());
  plan_file.SelectReader(1, 2, dir_.Path());
  model_file.SelectReader(1, 2, dir_.Path());
  TZutPlan plan(plan_file);
  TZutMod model(model_file);
  plan.Read(2);
  // A trailing * sets the top bit: 3* reads back as 0x83 and 5* as 0x85.
  EXPECT_EQ(plan.Rec.DefaultModel, 0x83);
  EXPECT_EQ(double{plan.Rec.StartDate}, At(2024, 3, 1, 0, 0));
  EXPECT_EQ(plan.Rec.DayCount, 3);
  EXPECT_EQ(plan.Rec.DayModels[0], 1);
  EXPECT_EQ(plan.Rec.DayModels[1], 0x85);
  EXPECT_EQ(plan.Rec.DayModels[2], 127);
  plan.Read(1);
  // Record 1 was never given, so it reads as an empty plan.
  EXPECT_EQ(plan.Rec.DayCount, 0);
  model.Read(5);
  EXPECT_EQ(model.Rec.FromMinute[0], 480);
  EXPECT_EQ(model.Rec.ToMinute[0], 960);
  // The special-day window 00:00-23:59 ends at minute 1439, just as 08:00 is minute 480.
  EXPECT_EQ(model.Rec.ToMinute[7], 1439);

  // With several files, each listing starts with a "==" line naming its path. Days without a
  // window print as 00:00-00:00.
  Result r = Tool({"show", dir_ / "ZPLN0102.DAT", dir_ / "ZMOD0102.DAT"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "== " + (dir_ / "ZPLN0102.DAT") + "\n" +
                       "record    2  start 01.03.2024  default model 3*  3 days\n"
                       "    01.03.2024: 1 5* 127\n" +
                       "== " + (dir_ / "ZMOD0102.DAT") + "\n" +
                       "model    5  Mo 08:00-16:00 Tu 00:00-00:00 We 00:00-00:00 Th 00:00-00:00 "
                       "Fr 00:00-00:00 Sa 00:00-00:00 Su 00:00-00:00 Sp 00:00-23:59\n");
}

// Through TBookings, writes one text booking and one binary booking, then shows both. The badge
// exceeds the int32 range and must print unsigned. AccessGranted -1 prints as yes in the table and
// as 1 in CSV.
TEST_F(KortermDataTest, ShowsBookingsInBothForms) {
  platform::FakeClock clock(45000.0);
  TKonfigTerm konfig(clock, dir_ / "BIN", {});
  konfig.DataDir = dir_.Path();
  TStation station(1, "Werk", false, false, "", 0, dir_.Path(), 2);
  TBookings bookings(station, konfig);
  TBookingRecord& b = bookings.Booking;
  b.Kind = kBookingTime;
  b.Badge = 3000000000u;  // a card serial with the top bit set
  b.Time = At(2024, 3, 7, 8, 5);
  b.TermNo = 2;
  b.StationNo = 1;
  b.TimeReaderNo = 1;
  konfig.ASCIIFormat = true;
  ASSERT_TRUE(bookings.Write());
  b.Kind = kBookingAccess;
  b.Badge = 815;
  b.TimeReaderNo = 0;
  b.AccessReaderNo = 1;
  b.AccessGranted = -1;
  konfig.ASCIIFormat = false;
  ASSERT_TRUE(bookings.Write());
  const std::string file = dir_ / "BUCHUNG1.DAT";
  // Five bytes too few for a record produce a warning on stderr but do not fail the run.
  WriteFile(file, ReadFile(file) + "stray");

  Result r = Tool({"show", file});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "   no kind           badge time             term station timerd accrd granted form\n"
            "    1 PZE       3000000000 07.03.2024 08:05    2       1      1     0      no text\n"
            "    2 Zutritt          815 07.03.2024 08:05    2       1      0     1     yes binary\n");
  EXPECT_EQ(r.err, file + ": 5 bytes at the end do not fill a record (ignored)\n");
  r = Tool({"show", "--csv", file});
  EXPECT_EQ(Lines(r.out)[1], "1;3000000000;07.03.2024 08:05;2;1;1;0;0;text");
  EXPECT_EQ(Lines(r.out)[2], "5;815;07.03.2024 08:05;2;1;0;1;1;binary");

  // A text record that is no booking line is reported, the rest still shown.
  std::string damaged = ReadFile(file).substr(0, 256);
  damaged[5] = 'x';
  WriteFile(dir_ / "EXTBUCH.DAT", damaged);
  r = Tool({"show", dir_ / "EXTBUCH.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.out).size(), 2u);
  EXPECT_EQ(r.err, (dir_ / "EXTBUCH.DAT") + ": record 1 is no booking line\n");
}

// show only reads: the day-32 record is reported with the reader's own message, the other records
// are still listed, and neither the data nor an index file is written.
TEST_F(KortermDataTest, ShowChangesNothing) {
  std::string data = Make("make-mini", kMiniCsv, "MINI07.DAT");
  data.replace(632 + 45, 2, "32");  // day 32 in record 1
  WriteFile(dir_ / "MINI07.DAT", data);
  Result r = Tool({"show", dir_ / "MINI07.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("slot 1: Ung\xC3\xBCltiges Ministammdatenformat: Tag ist nicht zwischen 1 und 31"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Lines(r.out).size(), 5u);  // the other records are still shown
  EXPECT_EQ(ReadFile(dir_ / "MINI07.DAT"), data);
  EXPECT_FALSE(Exists(dir_ / "MINI07.X0"));

  // A missing file is not restored from its backup copy nor created.
  WriteFile(dir_ / "ZPLN0101.KBK", std::string(380, '\0'));
  r = Tool({"show", dir_ / "ZPLN0101.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(dir_ / "ZPLN0101.DAT"), std::string::npos);
  EXPECT_FALSE(Exists(dir_ / "ZPLN0101.DAT"));
  EXPECT_TRUE(Exists(dir_ / "ZPLN0101.KBK"));
}

TEST_F(KortermDataTest, ShowsFilesOfOddLengthAndJunk) {
  std::string plan(380, '\0');
  plan.replace(16, 4, std::string("\xE8\x03\x00\x00", 4));  // day count 1000
  std::string deleted(380, 'z');
  deleted.replace(0, 4, std::string("\x78\x56\x34\x12", 4));
  // Two 380-byte records and a 3-byte tail that is ignored with a warning. Warnings alone keep the
  // status at 0.
  WriteFile(dir_ / "ZPLN0101.DAT", plan + deleted + "abc");
  Result r = Tool({"show", dir_ / "ZPLN0101.DAT"});
  EXPECT_EQ(r.status, 0);
  // Display stops at 360 days, 20 per line, even though the record claims 1000.
  EXPECT_EQ(Lines(r.out).size(), 1u + 18u);  // 360 days shown, 20 per line
  EXPECT_EQ(r.err, (dir_ / "ZPLN0101.DAT") + ": record 0: day count 1000 outside 0..360\n" +
                       (dir_ / "ZPLN0101.DAT") + ": 3 bytes at the end do not fill a record (ignored)\n");

  std::string model(66, '\0');
  model.replace(2, 2, std::string("\xFF\xFF", 2));  // -1 minutes
  // The second model is one byte short and is not shown; CSV prints the negative start as -1.
  WriteFile(dir_ / "ZMOD0101.DAT", model + std::string(65, '\x01'));
  r = Tool({"show", "--csv", dir_ / "ZMOD0101.DAT"});
  EXPECT_EQ(Lines(r.out)[1].substr(0, 10), "0;-1-00:00");

  // Slot 0 is all zero bytes and the other two slots hold a byte pattern; the run must fail with
  // exactly two lines on stderr.
  std::string junk(632 * 3, '\0');
  for (size_t i = 632; i < junk.size(); ++i) junk[i] = static_cast<char>(i * 31 + 7);
  WriteFile(dir_ / "MINI01.DAT", junk);
  r = Tool({"show", dir_ / "MINI01.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Lines(r.err).size(), 2u) << r.err;
}

TEST_F(KortermDataTest, RejectsBadCsvLines) {
  struct Case {
    const char* command;
    const char* line;
    const char* message;
  } cases[] = {
      {"make-mini", "0;1;A;Null", "recnr \"0\" is not a number from 1 to 9999"},
      {"make-mini", "10000;1;A;X", "recnr \"10000\" is not a number from 1 to 9999"},
      {"make-mini", "1;1000000000;A;X", "badge \"1000000000\" is not a number from 0 to 999999999"},
      {"make-mini", "1;12a;A;X", "badge \"12a\" is not a number from 0 to 999999999"},
      {"make-mini", "1;5;AB;X", "initial longer than 1 characters"},
      {"make-mini", "1;5;A;0123456789012345678901234567890", "name longer than 30 characters"},
      {"make-mini", "1;5;A", "needs at least recnr;badge;initial;name"},
      {"make-mini", "1;5;A;X;2", "used \"2\" is not a number from 0 to 1"},
      {"make-mini", "1;5;A;X;1;0;31.02.2024 00:00", "stamp \"31.02.2024 00:00\" is not dd.mm.yyyy hh:mm"},
      {"make-mini", "1;5;A;X;1;0;01.01.3001 00:00",
       "Ung\xC3\xBCltiges Ministammdatenformat: Ung\xC3\xBCltiges Argument f\xC3\xBCr Datumscodierung"},
      {"make-mini", "1;5;A;X;1;0;;Ab", "pair \"Ab\" is not two of A to Z, \".\" or [0] to [255]"},
      {"make-mini", "1;5;A;X;1;0;;ABC", "pair \"ABC\" is not two of A to Z, \".\" or [0] to [255]"},
      {"make-mini", "1;5;A;X;1;0;;A[256]", "pair \"A[256]\" is not two of A to Z, \".\" or [0] to [255]"},
      // What a text line cannot hold is refused, never changed.
      {"make-mini", "1;5;A;X;1;0;;A.", "pair \"A.\" cannot be stored in a text line (only with --binary)"},
      {"make-mini", "1;5;A;X;1;0;;A[27]", "pair \"A[27]\" cannot be stored in a text line (only with --binary)"},
      {"make-mini", "1;5;A;\" X\"", "name begins or ends with a blank: a text line cannot store it (only with --binary)"},
      {"make-mini", "1;5;A;\"X\nY\"", "name holds a control character: a text line cannot store it (only with --binary)"},
      {"make-mini", "1;5;A;Schnee\xE2\x98\x83",
       "name \"Schnee\xE2\x98\x83\" holds a character that Windows-1252 cannot store"},
      {"make-mini", "1;5;A;kaputt\xC3", "name \"kaputt\xC3\" holds a character that Windows-1252 cannot store"},
      {"make-mini", "1;5;A;\"offen", "malformed CSV: a quote left open, or a quote inside an unquoted field"},
      {"make-mini", "1;5;A;\"X\"Y", "malformed CSV: a quote left open, or a quote inside an unquoted field"},
      {"make-mini", "1;5;A;X\"Y", "malformed CSV: a quote left open, or a quote inside an unquoted field"},
      {"make-mini", "1;5;A;X;1;0;;;t;f;1000000000",
       "info value \"1000000000\" is not a number from -999999999 to 999999999"},
      {"make-plan", "1;01.03.2024;128;", "defaultmodel \"128\" is not a model 0..127 (with * for a special day)"},
      {"make-plan", "1;01.03.2024;1;1 2 x", "day model \"x\" is not a model 0..127 (with * for a special day)"},
      {"make-plan", "1;2024-03-01;1;", "startdate \"2024-03-01\" is not dd.mm.yyyy"},
      {"make-plan", "1;01.03.2024;1", "needs recnr;startdate;defaultmodel;daymodels"},
      {"make-model", "1;08:00-24:00;;;;;;;", "window \"08:00-24:00\" is not hh:mm-hh:mm"},
      {"make-model", "1;08:00;;;;;;;", "window \"08:00\" is not hh:mm-hh:mm"},
      {"make-model", "1;;;;;;;", "needs model;mon;tue;wed;thu;fri;sat;sun;special"},
  };
  for (const Case& c : cases) {
    // OUT.DAT is reset to "old" each round, so a refusing run can be seen to leave it unwritten.
    WriteFile(dir_ / "OUT.DAT", "old");
    const std::string csv = std::string("# first\n2;;;;;;;;\n").substr(0, 8) + c.line + "\n";
    const Result r = Tool({c.command, "-", dir_ / "OUT.DAT"}, csv);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, std::string("<stdin>:2: ") + c.message + "\n") << c.line;
    EXPECT_EQ(ReadFile(dir_ / "OUT.DAT"), "old") << c.line;
  }
  // Two lines for one record.
  const Result twice = Tool({"make-model", "-", dir_ / "OUT.DAT"}, "1;;;;;;;;\n1;;;;;;;;\n");
  EXPECT_EQ(twice.err, "<stdin>:2: record 1 given twice\n");
}

TEST_F(KortermDataTest, ReportsUsageAndFileErrors) {
  // Usage errors exit with 2. File errors exit with 1: a name the tool cannot classify is one, and
  // --kind then lets the same file be read as models.
  EXPECT_EQ(Tool({}).status, 2);
  EXPECT_EQ(Tool({"frobnicate"}).status, 2);
  EXPECT_EQ(Tool({"show"}).status, 2);
  EXPECT_EQ(Tool({"show", "--kind", "cake", "x"}).status, 2);
  EXPECT_EQ(Tool({"make-plan", "--binary", "a", "b"}).status, 2);
  EXPECT_EQ(Tool({"make-mini", "a"}).status, 2);
  Result r = Tool({"show", dir_ / "notes.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (dir_ / "notes.txt") + ": unknown kind of file (use --kind)\n");
  WriteFile(dir_ / "notes.txt", std::string(66, '\0') + std::string(66, '\x02'));
  r = Tool({"show", "--kind", "model", dir_ / "notes.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Lines(r.out).size(), 1u);
  // An output directory that cannot be written.
  ASSERT_EQ(::mkdir((dir_ / "RO").c_str(), 0555), 0);
  r = Tool({"make-model", "-", dir_ / "RO/ZMOD0101.DAT"}, "1;;;;;;;;\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(Exists(dir_ / "RO/ZMOD0101.DAT"));
  // --help exits 0 and lists the CSV columns of each make command.
  r = Tool({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("make-mini: recnr;badge;initial;name"), std::string::npos);
  EXPECT_NE(r.out.find("make-plan: recnr;startdate;defaultmodel;daymodels"), std::string::npos);
  EXPECT_NE(r.out.find("make-model: model;mon;tue;wed;thu;fri;sat;sun;special"), std::string::npos);
}

// A booking writer of station 1 in the test directory.
struct Writer {
  // Holds the clock, configuration and station that TBookings refers to, so they live as long as
  // the writer.
  explicit Writer(const std::string& dir)
      : konfig(clock, dir + "BIN", {}), station(1, "Werk", false, false, "", 0, dir, 2) {
    konfig.DataDir = dir;
    bookings = std::make_unique<TBookings>(station, konfig);
  }
  // text chooses the record form through konfig.ASCIIFormat before each write; returns what Write
  // reports.
  bool Book(int32_t badge, bool text) {
    konfig.ASCIIFormat = text;
    bookings->Booking.Kind = kBookingTime;
    bookings->Booking.Badge = badge;
    bookings->Booking.Time = At(2024, 3, 7, 8, 5);
    return bookings->Write();
  }
  // Declared before konfig, which the constructor builds from it; members initialise in
  // declaration order.
  platform::FakeClock clock{45000.0};
  TKonfigTerm konfig;
  TStation station;
  std::unique_ptr<TBookings> bookings;
};

// The badges of a file of text or binary booking records, in order.
std::vector<int32_t> BadgesOf(const std::string& bytes) {
  // Walks whole 128-byte records and skips a short tail. A record ending in CRLF is text with the
  // badge in characters 1 to 10; any other record is copied into a TBookingRecord.
  std::vector<int32_t> badges;
  for (size_t at = 0; at + 128 <= bytes.size(); at += 128) {
    const std::string rec = bytes.substr(at, 128);
    if (rec.substr(126) == "\r\n") {
      badges.push_back(std::stoi(rec.substr(1, 10)));
    } else {
      TBookingRecord b;
      std::memcpy(&b, rec.data(), 128);
      badges.push_back(b.Badge);
    }
  }
  return badges;
}

TEST_F(KortermDataTest, CollectMovesWholeRecordsOfBothForms) {
  Writer w(dir_.Path());
  const std::string file = dir_ / "BUCHUNG1.DAT";
  const std::string dest = dir_ / "OUT/ALL.DAT";
  ASSERT_EQ(::mkdir((dir_ / "OUT").c_str(), 0755), 0);

  // Missing file: nothing happens.
  EXPECT_EQ(Tool({"collect", file, dest}).status, 0);
  EXPECT_FALSE(Exists(dest));

  ASSERT_TRUE(w.Book(1, true));
  ASSERT_TRUE(w.Book(2, false));
  // Only the 256 bytes of whole records go to the destination; the torn tail is dropped, so the
  // source ends up empty.
  WriteFile(file, ReadFile(file) + "torn part");
  const std::string first = ReadFile(file).substr(0, 256);
  Result r = Tool({"collect", file, dest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dest), first);
  EXPECT_EQ(ReadFile(file), "");

  // A second collection appends; the emptied file takes new bookings.
  ASSERT_TRUE(w.Book(3, false));
  ASSERT_TRUE(w.Book(4, true));
  r = Tool({"collect", file, dest});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(BadgesOf(ReadFile(dest)), (std::vector<int32_t>{1, 2, 3, 4}));
  // The second run appends: four records, 512 bytes, badges 1 to 4 in order.
  EXPECT_EQ(ReadFile(dest).size(), 512u);
  EXPECT_EQ(ReadFile(file), "");

  // An empty file leaves the destination alone.
  r = Tool({"collect", file, dest});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dest).size(), 512u);
}

TEST_F(KortermDataTest, CollectFailureLeavesBothFilesAsTheyWere) {
  using platform::FileCall;
  Writer w(dir_.Path());
  const std::string file = dir_ / "BUCHUNG1.DAT";
  ASSERT_EQ(::mkdir((dir_ / "RO").c_str(), 0555), 0);
  struct Case {
    const char* what;
    std::string dest;
    platform::FaultyFiles::Rule rule;
  } cases[] = {
      {"destination folder missing", dir_ / "NONE/ALL.DAT", {FileCall::kDelete, "-", 0}},
      {"destination folder read-only", dir_ / "RO/ALL.DAT", {FileCall::kDelete, "-", 0}},
      {"destination full", dir_ / "ALL.DAT",
       {FileCall::kWrite, "ALL.DAT", platform::kErrDiskFull, 1, 200}},
      {"destination not synced", dir_ / "ALL.DAT",
       {FileCall::kSync, "ALL.DAT", platform::kErrIoDevice}},
      {"new destination's folder not synced", dir_ / "NEW.DAT",
       {FileCall::kSync, "", platform::kErrIoDevice, 2}},
      {"booking file not read", dir_ / "ALL.DAT",
       {FileCall::kOpen, "BUCHUNG1", platform::kErrIoDevice}},
      {"booking file not emptied", dir_ / "ALL.DAT",
       {FileCall::kTruncate, "BUCHUNG1", platform::kErrIoDevice}},
      {"emptied booking file not synced", dir_ / "ALL.DAT",
       {FileCall::kSync, "BUCHUNG1", platform::kErrIoDevice}},
  };
  // Each case makes one step of collect fail. Afterwards collect must exit with 1 and a message,
  // and leave the booking file, torn tail included, and the destination exactly as before, or
  // still absent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file, "");
    ASSERT_TRUE(w.Book(1, true));
    ASSERT_TRUE(w.Book(2, false));
    WriteFile(file, ReadFile(file) + "torn");
    const std::string before = ReadFile(file);
    // Resets ALL.DAT to one record each round, so appends from an earlier case cannot carry over.
    WriteFile(dir_ / "ALL.DAT", std::string(128, 'x'));
    const bool dest_existed = Exists(c.dest);
    const std::string dest_before = dest_existed ? ReadFile(c.dest) : "";

    platform::FaultyFiles faults;
    faults.Add(c.rule);
    Result r;
    {
      // Faults apply only while this object lives, so the checks below read the files normally.
      platform::ScopedFileFaults injected(faults);
      r = Tool({"collect", file, c.dest});
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err, "");
    // The first two cases inject nothing (code 0): the missing or read-only folder makes them
    // fail, so Failed() is checked only for the others.
    if (c.rule.code != 0) {
      EXPECT_EQ(faults.Failed(), 1);
    }
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(Exists(c.dest), dest_existed);
    if (dest_existed) {
      EXPECT_EQ(ReadFile(c.dest), dest_before);
    }
  }
}

// Bookings written while collections run: every one ends up in exactly one of
// the two files, whole.
TEST_F(KortermDataTest, CollectAmidBookingsLosesAndDoublesNothing) {
  Writer w(dir_.Path());
  const std::string file = dir_ / "BUCHUNG1.DAT";
  const std::string dest = dir_ / "ALL.DAT";
  constexpr int kBookings = 200;
  std::atomic<bool> done{false};
  bool all_written = true;
  // Books badges 1 to 200, with even badges in text form, while the main thread collects every 5
  // ms. Every record must end up once, whole and in order, in the destination.
  std::thread writer([&] {
    for (int badge = 1; badge <= kBookings; ++badge) all_written &= w.Book(badge, badge % 2 == 0);
    done = true;
  });
  int collections = 0;
  bool all_collected = true;
  while (!done) {
    all_collected &= Tool({"collect", file, dest}).status == 0;
    ++collections;
    // Room for the writer, which gives up after a while without the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.join();
  // One last collect after join picks up whatever was booked after the loop's final run.
  all_collected &= Tool({"collect", file, dest}).status == 0;

  EXPECT_TRUE(all_written);
  EXPECT_TRUE(all_collected);
  // More than one pass shows that collections ran while the writer was still busy.
  EXPECT_GT(collections, 1);
  EXPECT_EQ(ReadFile(file), "");
  std::vector<int32_t> expected(kBookings);
  for (int i = 0; i < kBookings; ++i) expected[static_cast<size_t>(i)] = i + 1;
  EXPECT_EQ(ReadFile(dest).size(), 128u * kBookings);
  EXPECT_EQ(BadgesOf(ReadFile(dest)), expected);
}

// The program itself, as scripts call it.
TEST_F(KortermDataTest, ProgramMakesAndShows) {
  WriteFile(dir_ / "models.csv", "3;07:30-18:00;;;;;;;\n");
  // KORTERM_DATA_EXE names the program to run; the commands go through the shell as a script would
  // send them.
  const std::string exe = KORTERM_DATA_EXE;
  const std::string make = exe + " make-model " + (dir_ / "models.csv") + " " + (dir_ / "ZMOD0101.DAT");
  ASSERT_EQ(std::system(make.c_str()), 0);
  FILE* pipe = ::popen((exe + " show --csv " + (dir_ / "ZMOD0101.DAT")).c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  const int status = ::pclose(pipe);
  // pclose returns a wait status, so the exit code is unpacked with WIFEXITED and WEXITSTATUS.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Lines(out)[1], "3;07:30-18:00;00:00-00:00;00:00-00:00;00:00-00:00;00:00-00:00;"
                           "00:00-00:00;00:00-00:00;00:00-00:00");
  const std::string bad = exe + " show " + (dir_ / "nothing.txt") + " 2>/dev/null";
  int rc = std::system(bad.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
  const std::string models = ReadFile(dir_ / "ZMOD0101.DAT");
  // collect into a missing folder must exit with 1 and leave its source, here a model file,
  // unchanged.
  const std::string collect = exe + " collect " + (dir_ / "ZMOD0101.DAT") + " " + (dir_ / "NONE/X");
  rc = std::system((collect + " 2>/dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
  EXPECT_EQ(ReadFile(dir_ / "ZMOD0101.DAT"), models);
}

}  // namespace
