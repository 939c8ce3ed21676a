/*
 * Tests the small text, number and file helpers. Field readers take the n-th field, counted from 1
 * and split on one separator without trimming, and fall back to the caller's default when the
 * field is missing, empty or unreadable. Conversions raise EConvertError with a German message
 * that quotes the text. File queries answer -1 or false for absent entries and raise EInOutError
 * only when asked to. DeleteTree removes links rather than following them.
 */
#include "common/UHelpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "common/UErrors.h"
#include "platform/Locale.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// One minute as a fraction of a day, the unit of the time values.
constexpr double kMin = 1.0 / 1440.0;

// A position of 0 or below, one past the end, or one after a trailing separator gives empty text.
// Spaces stay part of the field.
TEST(GetField, TakesFieldsAsTheyStand) {
  struct Case {
    const char* s;
    int n;
    char sep;
    const char* want;
  } cases[] = {
      {"a,b,c", 2, ',', "b"},  {"a,,c", 3, ',', "c"}, {"a,,c", 2, ',', ""},
      {"a,b,c", 4, ',', ""},   {"", 1, ',', ""},      {"a;b", 3, ';', ""},
      {" a , b", 2, ',', " b"}, {"a,b", 0, ',', ""},   {"a,b", -1, ',', ""},
      {"a,b,", 3, ',', ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetField(c.s, c.n, c.sep), c.want) << c.s << " field " << c.n;
  }
}

TEST(FieldReaders, FallBackToTheDefault) {
  EXPECT_EQ(FieldInt("a;b", 3, ';', 40), 40);
  // The whole field must be a number, so trailing letters or a value too large for 32 bits give
  // the default.
  EXPECT_EQ(FieldInt("x,12a", 2, ',', 5), 5);
  EXPECT_EQ(FieldInt("x,12", 2, ',', 5), 12);
  EXPECT_EQ(FieldInt("x,-7", 2, ',', 5), -7);
  EXPECT_EQ(FieldInt("", 1, ',', 9), 9);
  EXPECT_EQ(FieldInt("x,99999999999", 2, ',', 5), 5);
  EXPECT_EQ(FieldStr("a,,c", 2, ',', "d"), "d");
  EXPECT_EQ(FieldStr("a,,c", 3, ',', "d"), "c");

  // Only the first character decides: J, Y, T, W or 1 in either case is true, while a leading
  // space, N, 0, F or x is false. A missing field gives the default.
  EXPECT_TRUE(FieldBool("1,F", 1, ',', false));
  EXPECT_FALSE(FieldBool("1,F", 2, ',', true));
  EXPECT_FALSE(FieldBool("1,F", 3, ',', false));
  EXPECT_TRUE(FieldBool("1,F", 3, ',', true));
  for (const char* yes : {"J", "ja", "y", "Yes", "t", "T", "w", "W", "1x"}) {
    EXPECT_TRUE(FieldBool(yes, 1, ',', false)) << yes;
  }
  for (const char* no : {" J", "n", "0", "F", "x"}) {
    EXPECT_FALSE(FieldBool(no, 1, ',', true)) << no;
  }

  // FieldTime reads H:MM into a day fraction, and a leading minus makes the whole span negative.
  EXPECT_DOUBLE_EQ(FieldTime("0:30", 1, ',', 1), 30 * kMin);
  EXPECT_DOUBLE_EQ(FieldTime("abc", 1, ',', 0.25), 0.25);
  EXPECT_DOUBLE_EQ(FieldTime("x;-0:15", 2, ';', 1), -15 * kMin);
  EXPECT_DOUBLE_EQ(FieldTime("x;", 2, ';', 0.5), 0.5);
}

TEST(FieldFloat, UsesTheLocaleDecimalSeparator) {
  // Whatever locale the environment names: its separator reads, the other one fails.
  char sep = platform::DecimalSeparator();
  std::string text = std::string("a;1") + sep + "5";
  EXPECT_DOUBLE_EQ(FieldFloat(text, 2, ';', 2.5), 1.5);
  // The separator chosen is whichever of dot and comma the locale does not use, so this read fails
  // wherever the test runs.
  std::string other = std::string("a;1") + (sep == '.' ? ',' : '.') + "5";
  EXPECT_DOUBLE_EQ(FieldFloat(other, 2, ';', 2.5), 2.5);
  EXPECT_DOUBLE_EQ(FieldFloat("", 1, ';', 2.5), 2.5);
  EXPECT_DOUBLE_EQ(FieldFloat("a;", 2, ';', 2.5), 2.5);
  EXPECT_DOUBLE_EQ(FieldFloat("a;xyz", 2, ';', 2.5), 2.5);
  EXPECT_DOUBLE_EQ(FieldFloat("a;12", 2, ';', 2.5), 12.0);
  // Spaces around the number are accepted.
  EXPECT_DOUBLE_EQ(FieldFloat("a; -3 ", 2, ';', 2.5), -3.0);
}

// Hours come before the colon and minutes after. Either part may be missing, and minutes may
// exceed 59, so 1:75 is 135. Digits after a comma are hundredths of an hour, taken as written: 2,5
// is 120 + 5/100 of 60 = 123 minutes, while 2,50 is 150.
TEST(StrToTimeSpan, ReadsHoursMinutesAndHundredths) {
  struct Case {
    const char* s;
    double minutes;
  } cases[] = {
      {"7:30", 450}, {"-1:30", -90}, {"8", 480},   {":45", 45},   {"12:", 720},
      {"1:75", 135}, {"-", 0},       {"", 0},      {"2,5", 123},  {"2,50", 150},
      {"0,25", 15},  {"-0:15", -15}, {"0:00", 0},  {",", 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(StrToTimeSpan(c.s), c.minutes * kMin, 1e-12) << c.s;
  }
}

TEST(StrToTimeSpan, RaisesConversionErrorWithTheText) {
  for (const char* bad : {"1:2:3", "abc", "-x:10", "1:zz"}) {
    try {
      StrToTimeSpan(bad);
      ADD_FAILURE() << bad << " did not raise";
    } catch (const EConvertError& e) {
      // The message quotes the text without its leading minus, so the sign is stripped before
      // comparing.
      std::string text = bad[0] == '-' ? std::string(bad + 1) : std::string(bad);
      EXPECT_EQ(e.Message(), "'" + text + "' ist keine g\xFCltige Zeit");
    }
  }
}

// Leading spaces and a plus sign are accepted, trailing spaces are not. Hex may start with $ or 0x
// in either case and is read as 32 bits, so $FFFFFFFF wraps to -1, while decimal 2147483648 is out
// of range.
TEST(StrToInt, AcceptsDecimalAndHexadecimalTexts) {
  struct Case {
    const char* s;
    bool ok;
    int32_t v;
  } cases[] = {
      {"12", true, 12},          {" 12", true, 12},           {"12 ", false, 0},
      {"-2147483648", true, INT32_MIN}, {"2147483648", false, 0}, {"$1A", true, 26},
      {"0x10", true, 16},        {"0XfF", true, 255},         {"$FFFFFFFF", true, -1},
      {"", false, 0},            {"-", false, 0},             {"0x", false, 0},
      {"+5", true, 5},           {"1e3", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.s, &v), c.ok) << c.s;
    if (c.ok) {
      EXPECT_EQ(v, c.v) << c.s;
    }
  }
  // StrToInt raises on the texts that TryStrToInt rejects, quoting the text in the message.
  try {
    StrToInt("com3");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'com3' ist kein g\xFCltiger Integerwert");
  }
}

// Keeps only the last digits that fit the width, so 123 in 2 gives 23. A minus takes one place of
// the width: -7 in 3 is -07, -3 in 2 is -3, and INT32_MIN keeps only its last digit, 8.
TEST(ZeroPad, KeepsTheLastDigits) {
  EXPECT_EQ(ZeroPad(7, 2), "07");
  EXPECT_EQ(ZeroPad(0, 2), "00");
  EXPECT_EQ(ZeroPad(-7, 3), "-07");
  EXPECT_EQ(ZeroPad(-3, 2), "-3");
  EXPECT_EQ(ZeroPad(123, 2), "23");
  EXPECT_EQ(ZeroPad(INT32_MIN, 2), "-8");
  EXPECT_EQ(RightPart("abc", 5), "abc");
  EXPECT_EQ(RightPart("abc", 2), "bc");
}

// A record is blank when it is all spaces ending in CR LF, or all zero bytes. A lone LF, spaces
// mixed with zeros, or an empty record are not blank.
TEST(IsBlankRecord, RecognisesSpaceAndZeroFilledRecords) {
  std::string line(126, ' ');
  EXPECT_TRUE(IsBlankRecord((line + "\r\n").data(), 128));
  EXPECT_FALSE(IsBlankRecord((std::string(127, ' ') + "\n").data(), 128));
  EXPECT_TRUE(IsBlankRecord(std::string(128, '\0').data(), 128));
  EXPECT_FALSE(IsBlankRecord((std::string(126, ' ') + "  ").data(), 128));
  EXPECT_FALSE(IsBlankRecord((std::string(126, '\0') + "\r\n").data(), 128));
  EXPECT_FALSE(IsBlankRecord((std::string(126, ' ') + std::string(2, '\0')).data(), 128));
  EXPECT_TRUE(IsBlankRecord("\r\n", 2));
  EXPECT_TRUE(IsBlankRecord(std::string(2, '\0').data(), 2));
  EXPECT_FALSE(IsBlankRecord("\n", 1));
  EXPECT_FALSE(IsBlankRecord("", 0));
}

TEST(SmallConversions, BehaveAsDocumented) {
  // Empty stays empty; otherwise the platform separator is added only when it is missing.
  EXPECT_EQ(AddBackslash(""), "");
#ifdef _WIN32
  EXPECT_EQ(AddBackslash("C:\\a"), "C:\\a\\");
  EXPECT_EQ(AddBackslash("C:\\a\\"), "C:\\a\\");
#else
  EXPECT_EQ(AddBackslash("/a"), "/a/");
  EXPECT_EQ(AddBackslash("/a/"), "/a/");
#endif
  EXPECT_TRUE(IsBitSet(4, 2));
  EXPECT_FALSE(IsBitSet(4, 1));
  // Bit numbers run from 0, and bit 31 is the top bit of an unsigned 32-bit value.
  EXPECT_TRUE(IsBitSet(0x80000000u, 31));
  EXPECT_EQ(BitMask(31), 0x80000000u);
  EXPECT_EQ(BoolToInt(true), 1);
  EXPECT_EQ(BoolToTF(false), "F");
  EXPECT_EQ(IfStr(false, "a", "b"), "b");
  EXPECT_DOUBLE_EQ(HourMinToTime(1, 30), 90 * kMin);
}

// Each test gets a fresh temporary folder.
class FileQueries : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(FileQueries, AnswerAbsenceForMissingEntries) {
  WriteFile(dir_ / "A.DAT", "12345");
  EXPECT_TRUE(PathExists(dir_ / "A.DAT", false));
  EXPECT_TRUE(PathExists(dir_.Path(), false));
  EXPECT_EQ(FileSizeOf(dir_ / "A.DAT", true), 5);
  // FileTimeOf answers a day-count date, so a file written now lies far past day 40000.
  EXPECT_GT(FileTimeOf(dir_ / "A.DAT", true), 40000.0);

  // Absence is never raised, whether or not raising is asked for.
  for (bool raise : {false, true}) {
    EXPECT_FALSE(PathExists(dir_ / "NONE", raise));
    EXPECT_EQ(FileSizeOf(dir_ / "NONE", raise), -1);
    EXPECT_EQ(FileTimeOf(dir_ / "NONE", raise), -1);
    EXPECT_EQ(FileTimeOf(dir_ / "NODIR/X", raise), -1);
    EXPECT_EQ(FileSizeOf("", raise), -1);
  }
  // Directories count only for PathExists.
  EXPECT_EQ(FileSizeOf(dir_.Path(), true), -1);
  // Hidden entries never match.
  WriteFile(dir_ / ".hidden", "x");
  EXPECT_FALSE(PathExists(dir_ / ".hidden", false));
}

TEST_F(FileQueries, RaiseOtherErrorsOnlyWhenAsked) {
  // With no permissions on the folder, its file cannot be reached, which is an error other than
  // absence.
  ASSERT_EQ(::mkdir((dir_ / "LOCKED").c_str(), 0755), 0);
  WriteFile(dir_ / "LOCKED/F", "x");
  ASSERT_EQ(::chmod((dir_ / "LOCKED").c_str(), 0), 0);
  EXPECT_EQ(FileTimeOf(dir_ / "LOCKED/F", false), -1);
  EXPECT_FALSE(PathExists(dir_ / "LOCKED/F", false));
  try {
    FileTimeOf(dir_ / "LOCKED/F", true);
    ADD_FAILURE() << "no error raised";
  } catch (const EInOutError& e) {
    // Access denied comes with code 5 and its German text.
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message(), "Dateizugriff verweigert");
  }
}

TEST_F(FileQueries, FileTimeFollowsTheModificationTime) {
  WriteFile(dir_ / "T.INI", "x");
  testing_support::SetFileTime(dir_ / "T.INI", 1700000000);  // 14.11.2023 22:13:20 UTC
  TDateTime t = FileTimeOf(dir_ / "T.INI", false);
  EXPECT_EQ(YearOf(t), 2023);
  EXPECT_EQ(MonthOf(t), 11);
  testing_support::SetFileTime(dir_ / "T.INI", 1700000060);
  // Two file times 60 seconds apart give results 60/86400 of a day apart.
  EXPECT_NEAR(FileTimeOf(dir_ / "T.INI", false) - t, 60.0 / 86400.0, 1e-9);
}

TEST_F(FileQueries, DeleteTreeRemovesEverythingButNeverFollowsLinks) {
  std::string root = dir_ / "STAMM.STA";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/SUB").c_str(), 0755), 0);
  WriteFile(root + "/A.DAT", "a");
  WriteFile(root + "/.hidden", "h");
  WriteFile(root + "/SUB/B.DAT", "b");
  // A link to a directory outside the tree: the link goes, the target stays.
  ASSERT_EQ(::mkdir((dir_ / "KEEP").c_str(), 0755), 0);
  WriteFile(dir_ / "KEEP/K.DAT", "k");
  ASSERT_EQ(::symlink((dir_ / "KEEP").c_str(), (root + "/LINK").c_str()), 0);

  // The hidden entry and the link go too, and the directory the link points to keeps its file.
  EXPECT_TRUE(DeleteTree(root));
  EXPECT_FALSE(Exists(root));
  EXPECT_TRUE(Exists(dir_ / "KEEP/K.DAT"));

  // An empty path counts as success. A missing path or a plain file counts as failure, and the
  // file is left in place.
  EXPECT_TRUE(DeleteTree(""));
  EXPECT_FALSE(DeleteTree(dir_ / "MISSING"));
  WriteFile(dir_ / "PLAIN", "p");
  EXPECT_FALSE(DeleteTree(dir_ / "PLAIN"));
  EXPECT_TRUE(Exists(dir_ / "PLAIN"));
}

TEST_F(FileQueries, DeleteTreeRemovesALinkGivenAsTheTreeItself) {
  // A hand-over leftover that is a link to a directory elsewhere: the link goes,
  // with or without a trailing separator, and nothing behind it is touched.
  for (const char* suffix : {"", "/"}) {
    SCOPED_TRACE(std::string("suffix \"") + suffix + "\"");
    const std::string outside = dir_ / "OUTSIDE";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/KEEP.DAT", "k");
    const std::string link = dir_ / "STAMM.STA";
    ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);

    // With or without a trailing separator, the link itself is removed, not the directory it
    // points to.
    EXPECT_TRUE(DeleteTree(link + suffix));
    struct stat st;
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(Exists(outside + "/KEEP.DAT"));
    // The outside folder is removed so that the next round can create it again.
    ASSERT_TRUE(DeleteTree(outside));
  }
}

TEST_F(FileQueries, DeleteTreeTriesEveryEntryAndKeepsTheDirectoryOnFailure) {
  std::string root = dir_ / "STAMM.SNE";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((root + "/RO").c_str(), 0755), 0);
  WriteFile(root + "/RO/STUCK.DAT", "s");
  WriteFile(root + "/A.DAT", "a");
  WriteFile(root + "/Z.DAT", "z");
  // Taking write permission away from RO makes its file impossible to delete.
  ASSERT_EQ(::chmod((root + "/RO").c_str(), 0555), 0);

  // Failure is reported, yet A.DAT and Z.DAT are still removed, and the root stays because it is
  // not empty.
  EXPECT_FALSE(DeleteTree(root));
  EXPECT_TRUE(Exists(root + "/RO/STUCK.DAT"));
  EXPECT_FALSE(Exists(root + "/A.DAT"));
  EXPECT_FALSE(Exists(root + "/Z.DAT"));
  EXPECT_TRUE(Exists(root));
}

}  // namespace
