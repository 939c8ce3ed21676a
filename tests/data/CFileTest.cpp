// TFile: names, slots, empty records, gap filling, backups and error decoration.
#include "data/CFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/UCodePage.h"
#include "common/UTexts.h"
#include "platform/Locale.h"
#include "tests/support/TestSupport.h"

using testing_support::Exists;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Six spaces and CR LF: the filler a write puts into gap slots and a delete puts into a removed
// slot. The empty-slot check counts it as empty.
const std::string kBlank8 = "      \r\n";

// Records of 8 bytes; the caller's form is the stored form.
class TTestFile : public TFile {
 public:
  // Defaults to one numbered file with 8-byte slots. A disk_size above RecSize gives slots with
  // padding behind each record. MinRec and MaxRec bound the valid record numbers, and a test
  // lowers MaxRec to provoke a range error.
  explicit TTestFile(const std::string& path, uint8_t flags = FlagNumbered, int32_t disk_size = 8)
      : TFile(flags) {
    Path = path;
    BaseName = "TEST";
    Ext = "DAT";
    RecSize = 8;
    DiskRecSize = disk_size;
    UserRecSize = 8;
    MinRec = 0;
    MaxRec = 99;
  }
  // Counts its calls, so a test can tell whether stored bytes were decoded or the slot was handled
  // as empty and sent to OnInitRecord instead.
  void DecodeRecord(const void* raw, void* user, int32_t, int32_t, int32_t) override {
    ++decodes;
    std::memcpy(user, raw, 8);
  }
  // Counts its calls, so a test can check that one write encodes exactly once.
  void EncodeRecord(void* raw, const void* user, int32_t, int32_t, int32_t) override {
    ++encodes;
    std::memcpy(raw, user, 8);
  }

  // Uses fresh zeroed buffers on each call, so any user byte set neither by decoding nor by
  // OnInitRecord comes back as a zero.
  std::string Read(int32_t rec_no, int32_t dir_no = 0, int32_t sub_no = 0) {
    char raw[8] = {};
    char user[8] = {};
    ReadRecord(raw, user, dir_no, sub_no, rec_no);
    return std::string(user, 8);
  }
  // The raw buffer is scratch space for the encoder; rec must hold at least 8 bytes.
  void Write(int32_t rec_no, const std::string& rec, int32_t dir_no = 0, int32_t sub_no = 0) {
    char raw[8] = {};
    WriteRecord(raw, rec.data(), dir_no, sub_no, rec_no);
  }

  int decodes = 0;
  int encodes = 0;
};

std::string Zeros(size_t n) { return std::string(n, '\0'); }

TEST(TFile, BuildsFileNamesFromTheModeBits) {
  // The month name comes from the running locale and is converted to code page 1252 when it is
  // UTF-8, so the expected name matches the one SelectFile builds on any machine.
  platform::LocaleText feb_text = platform::ShortMonthName(2);
  const std::string feb = feb_text.utf8 ? Utf8ToCp1252(feb_text.text) : feb_text.text;
  struct Case {
    uint8_t flags;
    const char* base;
    const char* ext;
    int32_t dir, sub, rec;
    std::string want;
  } cases[] = {
      {0, "BASE", "DAT", 0, 0, 0, "/p/BASE.DAT"},
      {0, "BASE", "DAT", 0, 0, 7, "/p/BASE7.DAT"},
      {FlagNumbered, "BASE", "DAT", 0, 0, 7, "/p/BASE.DAT"},
      {FlagPerDir, "BASE", "DAT", 3, 0, 7, "/p/3/BASE.DAT"},
      {FlagPerDir, "BASE", "DAT", 0, 0, 7, "/p/BASE.DAT"},
      {FlagPerNumber, "BASE", "DAT", 3, 2, 7, "/p/3/BASE7.DAT"},
      {FlagMonthly, "BASE", "DAT", 4, 2, 7, "/p/4/" + feb + ".DAT"},
      {FlagMonthly | FlagPerDir, "BASE", "DAT", 4, 2, 7, "/p/4/4/" + feb + ".DAT"},
      {FlagMonthly, "BASE", "DAT", 4, 0, 7, "/p/BASE7.DAT"},
      {FlagNumbered, "LONGBASENAME", "DATA", 0, 0, 1, "/p/LONGBASE.DAT"},
  };
  // With no mode bits, a record number above 0 is appended to the base name, while FlagNumbered
  // keeps one file for all records. FlagPerDir adds a directory only for a directory number above
  // 0. FlagMonthly names the file by the short month name of the sub number, and falls back when
  // the sub number is 0. Base names are cut to 8 characters and extensions to 3.
  for (const auto& c : cases) {
    TFile file(c.flags);
    file.Path = "/p/";
    file.BaseName = c.base;
    file.Ext = c.ext;
    file.SelectFile(c.dir, c.sub, c.rec);
    EXPECT_EQ(file.FileName, c.want) << int{c.flags} << " " << c.dir << "/" << c.sub << "/" << c.rec;
    EXPECT_EQ(file.SelDirNo, c.dir);
    EXPECT_EQ(file.SelSubNo, c.sub);
  }
  // LastRecNo starts at -1 and keeps the last record number above 0, so selecting record 0
  // afterwards leaves it at 5.
  TFile file(0);
  EXPECT_EQ(file.LastRecNo, -1);
  file.SelectFile(0, 0, 5);
  file.SelectFile(0, 0, 0);
  EXPECT_EQ(file.LastRecNo, 5);  // only numbers above 0 are remembered
}

TEST(TFile, PlacesSlotsByTheModeBits) {
  struct Case {
    uint8_t flags;
    int32_t sub, rec;
    int64_t want;
  } cases[] = {
      {FlagNumbered, 2, 5, 50}, {FlagPerDir, 2, 5, 50},  {FlagPerNumber, 3, 5, 20},
      {FlagMonthly, 3, 5, 50},  {0, 3, 5, 0},             {FlagSingleRecord, 3, 5, 0},
  };
  // DiskRecSize 10 makes the offsets easy to read: record 5 in a shared file lies at 5 * 10 = 50.
  // FlagPerNumber places sub 3, record 5 at 20. Files holding a single record start every slot at
  // 0.
  for (const auto& c : cases) {
    TFile file(c.flags);
    file.DiskRecSize = 10;
    EXPECT_EQ(file.SlotOffset(c.sub, c.rec), c.want) << int{c.flags};
  }
  // Setting FlagRawIsUser also sets FlagOwnBuffer, while the pair on the next line gains no extra
  // bit.
  EXPECT_EQ(TFile(FlagRawIsUser).Flags, FlagRawIsUser | FlagOwnBuffer);
  EXPECT_EQ(TFile(FlagNumbered | FlagNoReadCheck).Flags, 0x0C);
}

// Record 5 of a 3-slot file lies beyond the end. The hook gets a zero-filled raw buffer, nothing
// is decoded and the file does not grow.
TEST(TFile, ReadBeyondTheEndGivesAnInitializedRecord) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAABBBBBBBBCCCCCCCC");
  TTestFile file(dir.Path());
  int32_t init_rec = -1;
  file.OnInitRecord = [&](TFile& sender, void* raw, void* user, int32_t, int32_t, int32_t rec_no) {
    EXPECT_EQ(&sender, &file);
    EXPECT_EQ(std::string(static_cast<char*>(raw), 8), Zeros(8));  // zero-filled first
    static_cast<char*>(user)[0] = 'I';
    init_rec = rec_no;
  };
  EXPECT_EQ(file.Read(5), "I" + Zeros(7));
  EXPECT_EQ(init_rec, 5);
  EXPECT_EQ(file.decodes, 0);
  EXPECT_EQ(ReadFile(dir / "TEST.DAT").size(), 24u);
  // A record inside the file is decoded and updates LastRecNo.
  EXPECT_EQ(file.Read(1), "BBBBBBBB");
  EXPECT_EQ(file.decodes, 1);
  EXPECT_EQ(file.LastRecNo, 1);
}

// Writing record 5 into a 3-slot file fills slots 3 and 4 with blank slots and encodes only the
// new record.
TEST(TFile, WriteFillsAGapWithBlankSlots) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAABBBBBBBBCCCCCCCC");
  TTestFile file(dir.Path());
  file.Write(5, "EEEEEEEE");
  EXPECT_EQ(file.encodes, 1);
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAABBBBBBBBCCCCCCCC" + kBlank8 + kBlank8 + "EEEEEEEE");
  EXPECT_EQ(file.Read(3), Zeros(8));  // a blank slot reads as empty
  file.Write(0, "00000000");          // inside the file: overwritten in place
  EXPECT_EQ(ReadFile(dir / "TEST.DAT").substr(0, 8), "00000000");

  // Slots larger than records: zero padding behind each record.
  TempDir dir2;
  // With 10-byte slots, the blank filler is 8 spaces and CR LF, and a record is followed by 2 zero
  // bytes, so three slots make 30 bytes.
  TTestFile padded(dir2.Path(), FlagNumbered, 10);
  padded.Write(2, "RRRRRRRR");
  EXPECT_EQ(ReadFile(dir2 / "TEST.DAT"),
            "        \r\n        \r\nRRRRRRRR" + Zeros(2));
  EXPECT_EQ(padded.Read(2), "RRRRRRRR");
}

TEST(TFile, TellsEmptySlotsFromRecords) {
  struct Case {
    std::string slot;
    bool empty;
  } cases[] = {
      {"\x78\x56\x34\x12XXXX", true},     // the deleted mark
      {"\x78\x56\x34\x12\r\n\r\n", true},
      {Zeros(8), true},
      {kBlank8, true},
      {"        ", false},                // spaces without CR LF
      {"      " + Zeros(2), false},       // mixed fillers
      {"\x78\x56\x34\x13XXXX", false},
      {" \r\n   \r\n", false},
  };
  // Each case is a one-slot file. The hook marks byte 7, which tells an empty slot (zeros plus
  // 'E', no decode) from a decoded one (the stored bytes unchanged).
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "TEST.DAT", c.slot);
    TTestFile file(dir.Path());
    file.OnInitRecord = [](TFile&, void*, void* user, int32_t, int32_t, int32_t) {
      static_cast<char*>(user)[7] = 'E';
    };
    std::string got = file.Read(0);
    if (c.empty) {
      EXPECT_EQ(got, Zeros(7) + "E") << testing::PrintToString(c.slot);
      EXPECT_EQ(file.decodes, 0);
    } else {
      EXPECT_EQ(got, c.slot);
      EXPECT_EQ(file.decodes, 1);
    }
  }
}

// 20 bytes hold 2 whole slots. Record 2 reads as beyond the end, and writing it replaces the
// 4-byte tail, so the file ends at 24 bytes instead of 28.
TEST(TFile, IncompleteSlotDoesNotCount) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAABBBBBBBBCCCC");  // 2.5 slots
  TTestFile file(dir.Path());
  EXPECT_EQ(file.Read(2), Zeros(8));
  EXPECT_EQ(file.decodes, 0);
  file.Write(2, "XXXXXXXX");
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAABBBBBBBBXXXXXXXX");
}

// A read of a missing file takes the .KBK backup in its place, so the backup is gone afterwards.
// With no backup, the missing directories and an empty data file are created.
TEST(TFile, ReadOfAMissingFileRestoresTheBackupOrCreatesTheFile) {
  TempDir dir;
  WriteFile(dir / "TEST.KBK", "AAAAAAAABBBBBBBB");
  TTestFile file(dir.Path());
  EXPECT_EQ(file.Read(1), "BBBBBBBB");
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAABBBBBBBB");
  EXPECT_FALSE(Exists(dir / "TEST.KBK"));

  TempDir empty;
  TTestFile fresh(empty / "SUB/DIR/");
  EXPECT_EQ(fresh.Read(1), Zeros(8));
  EXPECT_EQ(ReadFile(empty / "SUB/DIR/TEST.DAT"), "");
}

// A write creates missing directories and an empty file but leaves an existing backup alone, so
// the write's data is the whole file.
TEST(TFile, WriteDoesNotRestoreTheBackup) {
  TempDir dir;
  WriteFile(dir / "TEST.KBK", "AAAAAAAABBBBBBBB");
  TTestFile file(dir / "NEW/");
  file.Write(0, "XXXXXXXX");  // the directory is created as well
  EXPECT_EQ(ReadFile(dir / "NEW/TEST.DAT"), "XXXXXXXX");
  TTestFile same(dir.Path());
  same.Write(0, "YYYYYYYY");
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "YYYYYYYY");
  EXPECT_TRUE(Exists(dir / "TEST.KBK"));
}

// Reading record 0 first selects the file, so the name in the messages is known. The decorated
// text is the title, "-Dateifehler", a line break, the error, CR LF and "(file,record)". The line
// break is a lone CR after reads and deletes and CR LF after writes, as these expectations show. A
// range error carries ErrorCode 0 and leaves the file untouched.
TEST(TFile, DecoratesErrorsWithFileAndRecordNumber) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAA");
  TTestFile file(dir.Path());
  file.MaxRec = 5;
  file.Read(0);
  const std::string name = dir / "TEST.DAT";
  try {
    file.Read(6);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 0);
    EXPECT_EQ(e.Message(),
              std::string("-Dateifehler\r") + texts::kInvalidRecNo + "\r\n(" + name + ",6)");
  }
  file.Title = "Test";
  try {
    file.Write(-1, "XXXXXXXX");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(),
              std::string("Test-Dateifehler\r\n") + texts::kInvalidRecNo + "\r\n(" + name + ",-1)");
  }
  try {
    file.DeleteRecord(0, 0, 6);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(),
              std::string("Test-Dateifehler\r") + texts::kInvalidRecNo + "\r\n(" + name + ",6)");
  }
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAA");
}

TEST(TFile, PlatformErrorsKeepTheirCode) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAA");
  // A read-only data file can still be read, but a write fails with the platform code 5 and that
  // code's own message text. A delete fails as well.
  ASSERT_EQ(::chmod((dir / "TEST.DAT").c_str(), 0444), 0);
  TTestFile file(dir.Path());
  EXPECT_EQ(file.Read(0), "AAAAAAAA");
  try {
    file.Write(1, "XXXXXXXX");
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
    EXPECT_EQ(e.Message(), "-Dateifehler\r\n" + IoErrorMessage(5) + "\r\n(" + (dir / "TEST.DAT") + ",1)");
  }
  EXPECT_THROW(file.DeleteRecord(0, 0, 0), EInOutError);

  // A directory that cannot be searched.
  TempDir locked;
  ASSERT_EQ(::mkdir((locked / "STAMM").c_str(), 0755), 0);
  WriteFile(locked / "STAMM/TEST.DAT", "AAAAAAAA");
  // A directory with no permissions makes even a read fail with code 5.
  ASSERT_EQ(::chmod((locked / "STAMM").c_str(), 0), 0);
  TTestFile hidden(locked / "STAMM/");
  try {
    hidden.Read(0);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.ErrorCode, 5);
  }
}

// A decoder's exception keeps its own class but gets the same file and record decoration.
TEST(TFile, DecodeErrorsKeepTheirClass) {
  struct TBadFile : TTestFile {
    using TTestFile::TTestFile;
    void DecodeRecord(const void*, void*, int32_t, int32_t, int32_t) override {
      throw EConvertError("kaputt");
    }
  };
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAA");
  TBadFile file(dir.Path());
  try {
    file.Read(0);
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "-Dateifehler\rkaputt\r\n(" + (dir / "TEST.DAT") + ",0)");
  }
}

TEST(TFile, NeverCreatesThePersonnelFile) {
  TempDir dir;
  // For this base name, in either case, a missing file or directory is never created. The read and
  // write fail with code 2 for the file and code 3 for the directory, and nothing appears on disk.
  for (const char* base : {"PERSONEN", "Personen"}) {
    TTestFile file(dir.Path());
    file.BaseName = base;
    try {
      file.Read(0);
      FAIL() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 2);
    }
    try {
      file.Write(0, "XXXXXXXX");
      FAIL() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 2);
    }
    file.Path = dir / "MISSING/";
    try {
      file.Read(0);
      FAIL() << "no exception";
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.ErrorCode, 3);
    }
    EXPECT_THROW(file.Write(0, "XXXXXXXX"), EInOutError);
  }
  EXPECT_FALSE(Exists(dir / "PERSONEN.DAT"));
  EXPECT_FALSE(Exists(dir / "Personen.DAT"));
  EXPECT_FALSE(Exists(dir / "MISSING"));
}

TEST(TFile, DeleteBlanksASlotOrDoesNothing) {
  TempDir dir;
  WriteFile(dir / "TEST.DAT", "AAAAAAAABBBBBBBBCCCC");
  TTestFile file(dir.Path());
  // Deleting record 1 blanks it in place and leaves the 4-byte tail as it was.
  file.DeleteRecord(0, 0, 1);
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAA" + kBlank8 + "CCCC");
  file.DeleteRecord(0, 0, 2);  // just behind the last whole slot: appended as blank
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "AAAAAAAA" + kBlank8 + kBlank8);
  file.DeleteRecord(0, 0, 9);  // beyond: nothing
  EXPECT_EQ(ReadFile(dir / "TEST.DAT").size(), 24u);

  // Deleting from a missing directory or file does nothing and creates nothing. A path without a
  // trailing separator is joined to the base name as it stands.
  TTestFile missing(dir / "NONE/");
  missing.DeleteRecord(0, 0, 1);
  missing.Path = dir / "OTHER";
  missing.BaseName = "X";
  missing.DeleteRecord(0, 0, 1);
  EXPECT_FALSE(Exists(dir / "NONE"));
  EXPECT_FALSE(Exists(dir / "OTHERX.DAT"));
}

TEST(TFile, SingleRecordFiles) {
  TempDir dir;
  // With FlagSingleRecord each record has its own file named by its number. A write empties the
  // file first, a short file reads with a zero tail and an empty file reads as zeros without a
  // decode, which leaves one decode for the whole sequence.
  TTestFile file(dir.Path(), FlagSingleRecord);
  WriteFile(dir / "TEST7.DAT", "AAAAAAAABBBBBBBB");
  file.Write(7, "XXXXXXXX");  // the file is emptied first
  EXPECT_EQ(ReadFile(dir / "TEST7.DAT"), "XXXXXXXX");
  WriteFile(dir / "TEST7.DAT", "XYZ");  // shorter than a slot still reads
  EXPECT_EQ(file.Read(7), "XYZ" + Zeros(5));
  WriteFile(dir / "TEST7.DAT", "");
  EXPECT_EQ(file.Read(7), Zeros(8));
  EXPECT_EQ(file.decodes, 1);

  WriteFile(dir / "TEST7.DAT", "NEW");
  WriteFile(dir / "TEST7.KBK", "OLD");
  // A delete turns the data file into the backup, replacing an older backup. A second delete finds
  // no file and keeps that backup.
  file.DeleteRecord(0, 0, 7);
  EXPECT_FALSE(Exists(dir / "TEST7.DAT"));
  EXPECT_EQ(ReadFile(dir / "TEST7.KBK"), "NEW");
  file.DeleteRecord(0, 0, 7);  // nothing left to delete
  EXPECT_EQ(ReadFile(dir / "TEST7.KBK"), "NEW");

  // The backup cannot be made in a read-only directory.
  WriteFile(dir / "TEST8.DAT", "DATA");
  // In a read-only directory the backup cannot be made, so the delete fails with this message and
  // leaves the data file in place.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0555), 0);
  try {
    file.DeleteRecord(0, 0, 8);
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_EQ(e.Message(), "-Dateifehler\rBackuperzeugung fehlgeschlagen\r\n(" + (dir / "TEST8.DAT") + ",8)");
  }
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  EXPECT_EQ(ReadFile(dir / "TEST8.DAT"), "DATA");
}

// With FlagRawIsUser the caller's user buffer is the stored form: no encode or decode runs and the
// raw buffer may be null. Reading the blank gap slot 0 zeroes the user buffer.
TEST(TFile, RawIsUserAndOwnBuffer) {
  TempDir dir;
  TTestFile file(dir.Path(), FlagRawIsUser | FlagNumbered);
  char user[8];
  std::memcpy(user, "ABCDEFGH", 8);
  file.WriteRecord(nullptr, user, 0, 0, 1);
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), kBlank8 + "ABCDEFGH");
  char back[8] = {};
  file.ReadRecord(nullptr, back, 0, 0, 1);
  EXPECT_EQ(std::string(back, 8), "ABCDEFGH");
  std::memcpy(back, "########", 8);
  file.ReadRecord(nullptr, back, 0, 0, 0);
  EXPECT_EQ(std::string(back, 8), Zeros(8));
  EXPECT_EQ(file.encodes + file.decodes, 0);

  // The own buffer takes the stored form; the caller's raw buffer is not needed.
  TTestFile own(dir.Path(), FlagNumbered | FlagOwnBuffer);
  char raw[8] = {'r', 'r', 'r', 'r', 'r', 'r', 'r', 'r'};
  char got[8] = {};
  own.ReadRecord(nullptr, got, 0, 0, 1);
  EXPECT_EQ(std::string(got, 8), "ABCDEFGH");
  own.WriteRecord(raw, "12345678", 0, 0, 0);
  EXPECT_EQ(std::string(raw, 8), "rrrrrrrr");
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), "12345678ABCDEFGH");
}

TEST(TFile, ReadsThroughAFileImageLikeSingleReads) {
  struct TImageFile : TTestFile {
    using TTestFile::TTestFile;
    using TFile::FileImage;
    std::string ReadFrom(FileImage& image, int32_t rec_no) {
      char raw[8] = {};
      char user[8] = {};
      ReadRecordFrom(image, raw, user, 0, 0, rec_no);
      return std::string(user, 8);
    }
  };
  TempDir dir;
  std::string data;
  // Twelve slots A to L, with slot 2 blanked and slot 5 carrying the deleted mark, followed by a
  // 3-byte partial slot. Records 12 to 14 therefore read as beyond the end.
  for (char c = 'A'; c <= 'L'; ++c) data += std::string(8, c);
  data.replace(16, 8, kBlank8);
  data.replace(40, 8, "\x78\x56\x34\x12ZZZZ");
  WriteFile(dir / "TEST.DAT", data + "XYZ");  // 12 whole slots and a half one
  TImageFile file(dir.Path());
  file.OnInitRecord = [](TFile&, void*, void* user, int32_t, int32_t, int32_t rec_no) {
    static_cast<char*>(user)[0] = static_cast<char>('a' + rec_no);
  };
  const std::vector<std::vector<int32_t>> orders = {
      {14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
      {5, 2, 9, 3, 12, 0, 11, 1},
  };
  // Every window size and read order must match what a single read returns, including the hook's
  // marks for empty slots. The final check shows that image reads leave the file unchanged.
  for (int64_t window : {8, 20, 1000}) {
    for (const auto& order : orders) {
      TImageFile::FileImage image;
      image.window = window;
      for (int32_t rec_no : order) {
        EXPECT_EQ(file.ReadFrom(image, rec_no), file.Read(rec_no)) << window << " " << rec_no;
      }
    }
  }
  EXPECT_EQ(ReadFile(dir / "TEST.DAT"), data + "XYZ");

  // The first read through an image restores a missing file as a read does.
  TempDir other;
  WriteFile(other / "TEST.KBK", "AAAAAAAABBBBBBBB");
  TImageFile restored(other.Path());
  TImageFile::FileImage image;
  EXPECT_EQ(restored.ReadFrom(image, 1), "BBBBBBBB");
  EXPECT_EQ(restored.ReadFrom(image, 0), "AAAAAAAA");
  EXPECT_EQ(ReadFile(other / "TEST.DAT"), "AAAAAAAABBBBBBBB");
}

}  // namespace
