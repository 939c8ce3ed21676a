/*
 * Checks how TStationList reads the settings image. Each Station_N of [Stations], with N from 1 to
 * 15, becomes a TStation; Station_NA adds its extra flag and times, and [Terminals_N] fills that
 * station's TTerminalDefList, whose definitions point back to the station. TermTypeOf and PortOf
 * turn the type and port texts of a definition into numbers, and Position gives a definition's
 * place in its list.
 */
#include "config/CStations.h"

#include <gtest/gtest.h>

#include <string>

#include "common/UErrors.h"

namespace {

// One minute as a fraction of a day, the unit of the time fields.
constexpr double kMin = 1.0 / 1440.0;

TMemIniFile Ini(const std::string& text) { return TMemIniFile::FromText(text); }

// Station_2 with an empty value and Station_16 beyond 15 yield no station, so Count is 2.
TEST(StationList, ReadsStationsOneToFifteen) {
  TStationList list;
  list.Load(Ini("[Stations]\n"
                "Station_2=\n"
                "Station_3=1,,0:05,Lager\n"
                "Station_5=n,D:\\X,abc,Halle,C:\\DATA,258,0\n"
                "Station_5A=j,1:00,,0:45\n"
                "Station_16=1,,0:05,Never\n"));
  ASSERT_EQ(list.Count(), 2);

  const TStation& s3 = list.Items(0);
  EXPECT_EQ(s3.Number, 3);
  EXPECT_EQ(s3.Name, "Lager");
  EXPECT_DOUBLE_EQ(s3.Interval, 5 * kMin);
  EXPECT_EQ(s3.Kind, 1);
  EXPECT_TRUE(s3.Flag1);
  EXPECT_TRUE(s3.Flag7);
  EXPECT_EQ(s3.DataDir, "");
  EXPECT_EQ(s3.SecondDir, "");
  EXPECT_FALSE(s3.ExtraFlag);  // no Station_3A: all defaults
  EXPECT_DOUBLE_EQ(s3.ExtraTime2, 30 * kMin);
  EXPECT_DOUBLE_EQ(s3.ExtraTime3, 180 * kMin);
  EXPECT_DOUBLE_EQ(s3.ExtraTime4, 15 * kMin);
  EXPECT_EQ(s3.Terminals->Count(), 0);  // no Terminals_3 section
  EXPECT_EQ(s3.Terminals->Station, &s3);

  const TStation& s5 = list.Items(1);
  EXPECT_EQ(s5.Number, 5);
  EXPECT_FALSE(s5.Flag1);
  EXPECT_FALSE(s5.Flag7);
  // Directory fields get "/" appended; the second field is SecondDir and the fifth is DataDir.
  EXPECT_EQ(s5.SecondDir, "D:\\X/");
  EXPECT_EQ(s5.DataDir, "C:\\DATA/");
  EXPECT_DOUBLE_EQ(s5.Interval, 1 * kMin);  // malformed: the default
  EXPECT_EQ(s5.Kind, 2);                    // 258: only the low 8 bits
  EXPECT_TRUE(s5.ExtraFlag);
  // From Station_5A: 1:00 sets ExtraTime2, the empty third field keeps the 180-minute default, and
  // 0:45 sets ExtraTime4.
  EXPECT_DOUBLE_EQ(s5.ExtraTime2, 60 * kMin);
  EXPECT_DOUBLE_EQ(s5.ExtraTime3, 180 * kMin);
  EXPECT_DOUBLE_EQ(s5.ExtraTime4, 45 * kMin);

  // Loading again replaces the list, so an empty image leaves no station.
  list.Load(Ini(""));
  EXPECT_EQ(list.Count(), 0);
}

// Terminal3 is missing, so reading stops there and Terminal4 is never taken.
TEST(TerminalDefList, ReadsDefinitionsUpToTheFirstGap) {
  TStationList list;
  list.Load(Ini("[Stations]\n"
                "Station_1=1,,0:01,Main\n"
                "[Terminals_1]\n"
                "Terminal0=MCR,COM2,X,Entrance\n"
                "Terminal1=ZMCR,COM9,Q,A name of 25 characters!!,t5,t6,0,t8,t9,7:30,18:00,1,2\n"
                "Terminal2=mcr\n"
                "Terminal4=MCR,COM1,A,After the gap\n"));
  ASSERT_EQ(list.Count(), 1);
  const TTerminalDefList& terms = *list.Items(0).Terminals;
  ASSERT_EQ(terms.Count(), 3);

  const TTerminalDef& t0 = terms.Items(0);
  EXPECT_EQ(t0.TermType, kTermTypeMCR);
  EXPECT_EQ(t0.PortNo, 2);
  EXPECT_FALSE(t0.PortVariant);
  // The letter follows the position in the list (A, B, C), not the third field.
  EXPECT_EQ(t0.Letter, 'A');
  EXPECT_EQ(t0.Name, "Entrance");
  // Options defaults to 4 when absent; the later fields default to 0, 12:00, 300 and 10.
  EXPECT_EQ(t0.Options, 4u);
  EXPECT_EQ(t0.Station, &list.Items(0));
  EXPECT_DOUBLE_EQ(t0.Time10, 0);
  EXPECT_DOUBLE_EQ(t0.Time11, 12 * 60 * kMin);
  EXPECT_EQ(t0.Number12, 300);
  EXPECT_EQ(t0.Number13, 10);

  const TTerminalDef& t1 = terms.Items(1);
  EXPECT_EQ(t1.TermType, kTermTypeZMCR);
  EXPECT_EQ(t1.PortNo, 3);
  EXPECT_TRUE(t1.PortVariant);
  EXPECT_EQ(t1.Letter, 'B');
  // The name is cut to 20 characters.
  EXPECT_EQ(t1.Name, "A name of 25 charact");
  EXPECT_EQ(t1.Text5, "t5");
  EXPECT_EQ(t1.Text6, "t6");
  EXPECT_EQ(t1.Options, 0u);
  EXPECT_EQ(t1.Text8, "t8");
  EXPECT_EQ(t1.Text9, "t9");
  EXPECT_DOUBLE_EQ(t1.Time10, 450 * kMin);
  EXPECT_DOUBLE_EQ(t1.Time11, 18 * 60 * kMin);
  EXPECT_EQ(t1.Number12, 1);
  EXPECT_EQ(t1.Number13, 2);

  const TTerminalDef& t2 = terms.Items(2);
  EXPECT_EQ(t2.TermType, 0);  // lower case is not in the table
  EXPECT_EQ(t2.Letter, 'C');
  // With no port field the port is 1, and the name defaults to "Terminal".
  EXPECT_EQ(t2.PortNo, 1);
  EXPECT_EQ(t2.Name, "Terminal");

  // Position is one-based and goes by address, so a copy outside the list and nullptr both give 0.
  EXPECT_EQ(Position(&t0), 1);
  EXPECT_EQ(Position(&t2), 3);
  TTerminalDef stranger = t2;
  EXPECT_EQ(Position(&stranger), 0);
  EXPECT_EQ(Position(nullptr), 0);
}

TEST(TerminalDef, TypeTableMatchesExactly) {
  for (size_t code = 0; code < kTermTypeNames.size(); ++code) {
    // TermTypeOf returns the name's index in kTermTypeNames, matching case and blanks exactly; any
    // other text gives 0.
    EXPECT_EQ(TermTypeOf(kTermTypeNames[code]), code);
  }
  EXPECT_EQ(TermTypeOf("ZMCR"), 8);
  EXPECT_EQ(TermTypeOf("ZOEMH"), 12);
  for (const char* other : {"mcr", "Zmcr", " MCR", "MCR ", "", "XYZ"}) {
    EXPECT_EQ(TermTypeOf(other), 0) << other;
  }
}

// Numbers 7 to 12 map to 1 to 6 with the variant set; 101 to 200 drop 100, and 201 and up drop 200
// with the variant. Other numbers stay as they are. For 1COM2 the first COM is removed, leaving
// 12, which maps to 6 with the variant.
TEST(TerminalDef, PortTextsMapToPortNumbers) {
  struct Case {
    const char* text;
    int32_t port;
    bool variant;
  } cases[] = {
      {"COM1", 1, false},   {"COM6", 6, false},    {"COM7", 1, true},   {"COM9", 3, true},
      {"COM12", 6, true},   {"COM13", 13, false},  {"COM100", 100, false},
      {"COM101", 1, false}, {"COM105", 5, false},  {"COM200", 100, false},
      {"COM201", 1, true},  {"COM205", 5, true},   {"COM0", 0, false},  {"5", 5, false},
      {"1COM2", 6, true} /* the first "COM" goes wherever it is: 12 */,
  };
  for (const auto& c : cases) {
    TPortSpec p = PortOf(c.text);
    EXPECT_EQ(p.PortNo, c.port) << c.text;
    EXPECT_EQ(p.PortVariant, c.variant) << c.text;
  }
  // Only the first "COM" is removed, so "COMCOM1" leaves "COM1" and fails, as do lowercase "com3",
  // "LPT1" and an empty number.
  for (const char* bad : {"com3", "LPT1", "COM", "COMCOM1"}) {
    EXPECT_THROW(PortOf(bad), EConvertError) << bad;
  }
  try {
    PortOf("LPT1");
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'LPT1' ist kein g\xFCltiger Integerwert");
  }
}

// The bad port in Terminals_2 ends Load with EConvertError. Station 1, read before it, stays with
// its one terminal, and stations 2 and 3 are not in the list.
TEST(StationList, BadPortKeepsTheStationsReadBefore) {
  TStationList list;
  const std::string text =
      "[Stations]\n"
      "Station_1=1,,0:01,One\n"
      "Station_2=1,,0:01,Two\n"
      "Station_3=1,,0:01,Three\n"
      "[Terminals_1]\nTerminal0=MCR,COM1\n"
      "[Terminals_2]\nTerminal0=MCR,COM2\nTerminal1=MCR,com3\n"
      "[Terminals_3]\nTerminal0=MCR,COM3\n";
  try {
    list.Load(Ini(text));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'com3' ist kein g\xFCltiger Integerwert");
  }
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Items(0).Number, 1);
  EXPECT_EQ(list.Items(0).Terminals->Count(), 1);
}

}  // namespace
