/*
 * Checks TMemIniFile: FromText and Load build an in-memory image of sections and keys, the Read
 * methods look values up in it, and the Write methods change it. UpdateFile writes the whole image
 * back, going through a scratch file with the "$$$" extension. Section and key names match without
 * regard to case, and the first of duplicate entries wins. Load reports failures through its code
 * argument, while UpdateFile raises EInOutError.
 */
#include "config/CMemIniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>

#include "common/UErrors.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Each line tests one rule: CR, LF or CRLF end a line, ';' starts a comment, names and values are
// trimmed of blanks and tabs, and a value runs from the first '=', so "a=b" survives; lines above
// any section or without '=' cannot be reached.
TEST(MemIniFile, ReadsByTheFileRules) {
  const std::string text =
      "Top=before any section\r\n"
      "[Installation]\r\n"
      "  Key1 =  value one  \r\n"
      ";Key2=commented\r\n"
      "Key3=a=b\n"
      "Empty=\r"
      "Dup=first\r\n"
      "DUP=second\r\n"
      "Dec=42\r\n"
      "Hex0x=0x1F\r\n"
      "HexDollar=$ff\r\n"
      "Neg=-17\r\n"
      "Bad=12a\r\n"
      "Huge=99999999999\r\n"
      "Spaced=\t 7 \t\r\n"
      "NoEquals\r\n"
      "[  Installation  ]\r\n"
      "Key1=from the second section\r\n"
      "Only2=only in the second\r\n"
      "[Umlaut\xC4]\r\n"
      "Gr\xF6\xDF" "e=1\r\n";
  TMemIniFile ini = TMemIniFile::FromText(text);

  // Each case names section, key and expected result; "<def>" marks a lookup that must fall back
  // to the default.
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } strings[] = {
      {"Installation", "Key1", "value one"},  {"INSTALLATION", "key1", "value one"},
      {"Installation", "Key2", "<def>"},      {"Installation", "Key3", "a=b"},
      {"Installation", "Empty", ""},          {"Installation", "dup", "first"},
      {"Installation", "Top", "<def>"},       {"Installation", "NoEquals", "<def>"},
      {"Installation", "Only2", "<def>"},     {"umlaut\xE4", "GR\xD6\xDF" "E", "1"},
      {"Missing", "Key1", "<def>"},
  };
  // The second "[  Installation  ]" header adds nothing that can be seen: Key1 still gives the
  // first section's value, and Only2 is not found through "Installation". Case folding also covers
  // the Latin-1 umlauts of the last section.
  for (const auto& c : strings) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.want) << c.section << "/" << c.key;
  }

  // Decimal, 0x hex, $ hex and a minus sign are accepted; trailing junk, an empty value and a
  // number beyond 32 bits (99999999999) all give the default, while blanks and tabs around 7 are
  // trimmed.
  struct IntCase {
    const char* key;
    int32_t want;
  } ints[] = {
      {"Dec", 42},       {"Hex0x", 31}, {"HexDollar", 255}, {"Neg", -17}, {"Bad", -1},
      {"Huge", -1},      {"Empty", -1}, {"Missing", -1},    {"Spaced", 7}, {"Key1", -1},
  };
  for (const auto& c : ints) {
    EXPECT_EQ(ini.ReadInteger("Installation", c.key, -1), c.want) << c.key;
  }

  // ReadBool follows the integer reading: 42 is true, and an unreadable value such as 12a returns
  // whatever default is passed.
  EXPECT_TRUE(ini.ReadBool("Installation", "Dec", false));
  EXPECT_FALSE(ini.ReadBool("Installation", "Missing", false));
  EXPECT_TRUE(ini.ReadBool("Installation", "Missing", true));
  EXPECT_TRUE(ini.ReadBool("Installation", "Bad", true));
  EXPECT_FALSE(ini.ReadBool("Installation", "Bad", false));
  // A key above every header creates no section.
  EXPECT_TRUE(ini.SectionExists("installation"));
  EXPECT_FALSE(ini.SectionExists("Top"));
}

// A NUL inside a value is kept, so A reads back as three bytes, while a value that is only a NUL
// trims to empty.
TEST(MemIniFile, BinaryJunkNeitherCrashesNorHangs) {
  std::string nul_line = "[S]\r\nA=x";
  nul_line += '\0';
  nul_line += "y\r\nB=";
  nul_line += '\0';
  nul_line += "\r\nC=3\r\n";
  TMemIniFile with_nul = TMemIniFile::FromText(nul_line);
  EXPECT_EQ(with_nul.ReadString("S", "A", "?"), std::string("x\0y", 3));
  EXPECT_EQ(with_nul.ReadString("S", "B", "?"), "");  // the NUL is trimmed like a blank
  EXPECT_EQ(with_nul.ReadInteger("S", "C", 0), 3);

  // An 8 MiB value is kept whole, and the line after it is still parsed.
  std::string long_line = "[S]\nLong=" + std::string(8 << 20, 'x') + "\nAfter=1\n";
  TMemIniFile long_ini = TMemIniFile::FromText(long_line);
  EXPECT_EQ(long_ini.ReadString("S", "Long", "").size(), size_t{8 << 20});
  EXPECT_EQ(long_ini.ReadInteger("S", "After", 0), 1);

  // The fixed seed gives the same megabyte of random bytes on every run; the key written before
  // them must still be readable.
  std::mt19937 rng(12345);
  std::string junk(1 << 20, '\0');
  for (char& c : junk) c = static_cast<char>(rng());
  TMemIniFile junk_ini = TMemIniFile::FromText("[S]\nK=1\n" + junk);
  EXPECT_EQ(junk_ini.ReadInteger("S", "K", 0), 1);
  EXPECT_FALSE(junk_ini.Text().empty());
}

// After UpdateFile the file holds only sections. The header comment, the stray key before the
// first section and the inner comment are gone, and blanks around '=' are dropped. Every line ends
// in CRLF, and a blank line follows each section.
TEST(MemIniFile, WriteBackRewritesTheWholeFile) {
  TempDir dir;
  const std::string file = dir / "TEMPORIX.INI";
  WriteFile(file,
            "; header comment\r\n"
            "Stray=1\r\n"
            "[Installation]\r\n"
            "AuswOffset =  5 \r\n"
            "; inner comment\r\n"
            "VerwJahreMin=2000\r\n"
            "\r\n"
            "[Stations]\n"
            "Station_1=1,,0:05,Main\n");
  int code = -1;
  TMemIniFile ini = TMemIniFile::Load(file, &code);
  ASSERT_EQ(code, 0);
  // Writing in a different case updates the existing key and keeps its spelling, VerwJahreMin; a
  // new key goes to the end of its section and a new section to the end of the file.
  ini.WriteInteger("installation", "VERWJAHREMIN", 2024);
  ini.WriteInteger("Installation", "VerwJahreMax", 2025);
  ini.WriteString("New", "Key", "v");
  ini.UpdateFile();

  EXPECT_EQ(ReadFile(file),
            "[Installation]\r\n"
            "AuswOffset=5\r\n"
            "VerwJahreMin=2024\r\n"
            "VerwJahreMax=2025\r\n"
            "\r\n"
            "[Stations]\r\n"
            "Station_1=1,,0:05,Main\r\n"
            "\r\n"
            "[New]\r\n"
            "Key=v\r\n"
            "\r\n");
  EXPECT_FALSE(Exists(dir / "TEMPORIX.$$$"));

  // The written file reads back to the same image.
  int again_code = -1;
  EXPECT_EQ(TMemIniFile::Load(file, &again_code).Text(), ini.Text());
}

// The file belongs to whoever delivers the settings; writing it back must leave
// it theirs, in its place.
#ifndef _WIN32  // owners, modes and symbolic links of POSIX
TEST(MemIniFile, WriteBackKeepsOwnerGroupModeAndLinks) {
  TempDir dir;
  const std::string file = dir / "TEMPORIX.INI";
  WriteFile(file, "[S]\r\nK=1\r\n");
  // Writable for all, so that root without its override (as tests run) may
  // still write the file once it belongs to another account.
  ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
  // Root (as in CI) can hand the file to another account; others keep their own.
  const bool root = ::geteuid() == 0;
  // 4242 and 4343 are just ids other than root's, so a kept owner cannot come from the process
  // doing the write.
  const uid_t uid = root ? 4242 : ::geteuid();
  const gid_t gid = root ? 4343 : ::getegid();
  ASSERT_EQ(::chown(file.c_str(), uid, gid), 0);
  int code = -1;
  TMemIniFile ini = TMemIniFile::Load(file, &code);
  ini.WriteInteger("S", "K", 2);
  ini.UpdateFile();
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Masking with 07777 compares permission and special bits only, not the file type.
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_uid, uid);
  EXPECT_EQ(st.st_gid, gid);
  EXPECT_EQ(ReadFile(file), "[S]\r\nK=2\r\n\r\n");

  // Through a chain of links, one of them relative: the links stay, the target changes.
  ASSERT_EQ(::mkdir((dir / "conf").c_str(), 0755), 0);
  const std::string real = dir / "conf/TEMPORIX.INI";
  WriteFile(real, "[S]\r\nK=1\r\n");
  ASSERT_EQ(::symlink(real.c_str(), (dir / "conf/LINK.INI").c_str()), 0);
  const std::string link = dir / "LINKED.INI";
  // The outer link is relative to its own directory, giving the chain LINKED.INI, conf/LINK.INI,
  // conf/TEMPORIX.INI.
  ASSERT_EQ(::symlink("conf/LINK.INI", link.c_str()), 0);
  TMemIniFile linked = TMemIniFile::Load(link, &code);
  linked.WriteInteger("S", "K", 3);
  linked.UpdateFile();
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadFile(real), "[S]\r\nK=3\r\n\r\n");
  EXPECT_FALSE(Exists(dir / "conf/TEMPORIX.$$$"));
  EXPECT_FALSE(Exists(dir / "LINKED.$$$"));
}
#endif

// A missing file, even in a missing directory, loads as an empty image with code 0 and keeps its
// name for a later write.
TEST(MemIniFile, MissingAndUnreadableFiles) {
  TempDir dir;
  int code = -1;
  TMemIniFile missing = TMemIniFile::Load(dir / "NONE.INI", &code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(missing.Text(), "");
  EXPECT_EQ(missing.FileName(), dir / "NONE.INI");

  TMemIniFile no_path = TMemIniFile::Load(dir / "NODIR/NONE.INI", &code);
  EXPECT_EQ(code, 0);

  const std::string locked = dir / "LOCKED.INI";
  WriteFile(locked, "[S]\nK=1\n");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // A file without read permission gives code 5, and every read then returns its default.
  TMemIniFile unreadable = TMemIniFile::Load(locked, &code);
  EXPECT_EQ(code, 5);
  EXPECT_EQ(unreadable.ReadInteger("S", "K", 9), 9);
}

// The image holds K=2 before each attempt, so a file still reading K=1 shows the write did not
// reach it.
TEST(MemIniFile, FailedWriteBackRaisesAndKeepsTheFile) {
  TempDir dir;
  const std::string file = dir / "TEMPORIX.INI";
  WriteFile(file, "[S]\r\nK=1\r\n");
  int code = -1;
  TMemIniFile ini = TMemIniFile::Load(file, &code);
  ini.WriteInteger("S", "K", 2);

  // A read-only file stays as it was, even in a writable directory.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  try {
    ini.UpdateFile();
    FAIL() << "no error";
  } catch (const EInOutError& e) {
    // The code is 5, as Load gives for an unreadable file, and the message names the path.
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_NE(e.Message().find(file), std::string::npos) << e.Message();
  }
  EXPECT_EQ(ReadFile(file), "[S]\r\nK=1\r\n");

  // A read-only directory: the scratch file cannot be created.
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  EXPECT_THROW(ini.UpdateFile(), EInOutError);
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(file), "[S]\r\nK=1\r\n");
  EXPECT_FALSE(Exists(dir / "TEMPORIX.$$$"));

  // FromText with a file name allows UpdateFile without a Load; a missing directory makes it
  // raise.
  TMemIniFile nowhere = TMemIniFile::FromText("[S]\r\n", dir / "NODIR/X.INI");
  EXPECT_THROW(nowhere.UpdateFile(), EInOutError);
}

}  // namespace
