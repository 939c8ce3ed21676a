/*
 * Checks the version line, which is major and minor, four spaces, the build numbers in
 * parentheses, two spaces and then the given time text. It also checks how a file's modification
 * time is turned into that text.
 */
#include "app/UVersionText.h"

#include <gtest/gtest.h>

#include "common/UDateTime.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(VersionText, NumbersThenBuildThenFileTime) {
  struct Row {
    TFileVersion version;
    const char* time;
    const char* expected;
  };
  for (const Row& row : {
           Row{{1, 0, 1, 106}, "24.12.2024 13:45:07", "1.0    (Build 1.106)  24.12.2024 13:45:07"},
           Row{{0, 0, 0, 0}, "01.01.2000 00:00:00", "0.0    (Build 0.0)  01.01.2000 00:00:00"},
           Row{{65535, 12, 3, 4000}, "", "65535.12    (Build 3.4000)  "},
       }) {
    EXPECT_EQ(VersionText(row.version, row.time), row.expected);
  }
}

TEST(VersionText, ProgramVersionComesFromTheBuild) {
  TFileVersion v = ProgramVersion();
  // Pins the version that the build stamps in, so this expectation must follow the build settings.
  EXPECT_EQ(VersionText(v, ""), "1.0    (Build 1.1)  ");
}

TEST(VersionText, FileTimeIsTheLastModification) {
  testing_support::TempDir dir;
  testing_support::WriteFile(dir / "korterm-tray", "x");
  const long long when = 1735044307;  // 24.12.2024 12:45:07 UTC
  testing_support::SetFileTime(dir / "korterm-tray", when);
  // Compared with FormatDateTimeText of the same instant rather than a literal. The size check
  // then pins the 19-character "dd.mm.yyyy hh:mm:ss" form.
  EXPECT_EQ(FileTimeText(dir / "korterm-tray"), FormatDateTimeText(DateTimeFromUnix(when, 0)));
  EXPECT_EQ(FileTimeText(dir / "korterm-tray").size(), 19u);
  // A missing file or an empty path gives empty text, not an error.
  EXPECT_EQ(FileTimeText(dir / "missing"), "");
  EXPECT_EQ(FileTimeText(""), "");
}

}  // namespace
