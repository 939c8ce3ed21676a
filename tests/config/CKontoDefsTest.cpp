/*
 * Checks TKontoDefs, the account definitions read from a KontoDefs section. Fixed accounts -12 to
 * 0 carry defaults, and entries for accounts from 1 are read as Name;Kind;Sign;Format. Sum
 * accounts take factor and account pairs from KontoSumN. The limits set before Load bound which
 * accounts are read, and Assign copies one set into another.
 */
#include "config/CKontoDefs.h"

#include <gtest/gtest.h>

#include <string>

#include "common/UErrors.h"
#include "common/UTexts.h"

namespace {

// Load clears sum entries beyond MaxKonto, so the limits are set first; 40, 40 and 20 match what
// TKonfigTerm supplies.
TKontoDefs LoadDefs(const std::string& text) {
  TKontoDefs defs;
  defs.MaxKonto = 40;
  defs.SecondLimit = 40;
  defs.ThirdLimit = 20;
  defs.Load(TMemIniFile::FromText(text));
  return defs;
}

TEST(KontoDefs, FixedAccountsWithoutASection) {
  TKontoDefs defs = LoadDefs("");
  // Without a section, every fixed account gets its default name, format and param, with kind 0
  // and a blank short sign, while accounts 1 to 40 stay unnamed.
  struct Case {
    int k;
    const char* name;
    int format;
    int param;
  } cases[] = {
      {-12, "Fehler", 2, 0},        {-11, "Warnungen", 2, 0},
      {-10, texts::kWeekCarryOver, 0, 0}, {-9, "StdKonto9", 0, 0},
      {-8, "StdKonto8", 0, 0},      {-7, "Kranktage", 3, 10},
      {-6, "Resturlaub", 3, 10},    {-5, "Krankstunden", 0, 0},
      {-4, "Urlaubsstunden", 0, 0}, {-3, "Sonstiges", 0, 0},
      {-2, "Istzeitkonto 2", 0, 0}, {-1, "Istzeitkonto 1", 0, 0},
      {0, "Gleitzeit", 0, 0},
  };
  for (const auto& c : cases) {
    const TKontoDef& d = defs.Konto(c.k);
    EXPECT_EQ(d.Name, c.name) << c.k;
    EXPECT_EQ(d.Format, c.format) << c.k;
    EXPECT_EQ(d.Param, c.param) << c.k;
    EXPECT_EQ(d.Kind, 0) << c.k;
    EXPECT_EQ(d.ShortSign, ' ') << c.k;
  }
  for (int k = 1; k <= 40; ++k) {
    EXPECT_EQ(defs.Konto(k).Name, "") << k;
    EXPECT_EQ(defs.Konto(k).Kind, 0) << k;
  }
}

TEST(KontoDefs, ReadsDefinitionsByAccountRules) {
  TKontoDefs defs = LoadDefs(std::string("[KontoDefs]\n") +
                             "Konto-10=" + texts::kSickLeaveHoliday + "\n"
                             "Konto-9=Krankstunden 80%\n"
                             "Konto-8=kranktage 80%\n"
                             "Konto-7=Tage;5;X;1;25\n"
                             "Konto-3=;1;Z;4\n"
                             "Konto-2=Ist;0;I;1\n"
                             "Konto1=Saldo;1;S;1\n"
                             "Konto5=Plus;2;;4\n"
                             "Konto7=Summe;8;U;0\n"
                             "KontoSum7=1;3;-1;41;0.5;2\n"
                             "Konto8=NoSum;7;N\n"
                             "KontoSum8=1;3\n"
                             "Konto9=Bad;x;;y\n");
  // The fixed names of -10 and -9 are not replaced by these texts, while -8 takes its lowercase
  // one.
  EXPECT_EQ(defs.Konto(-10).Name, texts::kWeekCarryOver);
  EXPECT_EQ(defs.Konto(-9).Name, "StdKonto9");
  EXPECT_EQ(defs.Konto(-8).Name, "kranktage 80%");  // compared with case
  // For -7, the name and the fifth field, 25, are taken, but kind and format keep their fixed
  // values.
  EXPECT_EQ(defs.Konto(-7).Name, "Tage");
  EXPECT_EQ(defs.Konto(-7).Kind, 0);
  EXPECT_EQ(defs.Konto(-7).Format, 3);
  EXPECT_EQ(defs.Konto(-7).Param, 25);
  // An empty name keeps the default.
  EXPECT_EQ(defs.Konto(-3).Name, "Sonstiges");
  EXPECT_EQ(defs.Konto(-3).Format, 0);  // 4 is not allowed here
  EXPECT_EQ(defs.Konto(-2).Format, 1);
  // Fixed accounts get no short sign.
  EXPECT_EQ(defs.Konto(-2).ShortSign, ' ');

  const TKontoDef& k1 = defs.Konto(1);
  EXPECT_EQ(k1.Name, "Saldo");
  EXPECT_EQ(k1.Kind, 1);
  EXPECT_EQ(k1.ShortSign, 'S');
  EXPECT_EQ(k1.Format, 1);
  EXPECT_EQ(defs.Konto(5).Format, 4);  // kept for accounts from 1
  EXPECT_EQ(defs.Konto(5).ShortSign, ' ');

  const TKontoDef& k7 = defs.Konto(7);
  EXPECT_EQ(k7.Kind, 8);
  // KontoSum7 holds factor;account pairs: 1 for account 3, -1 for 41 and 0.5 for 2. The pair for
  // 41 is cleared to 0 and 0, and the others keep their slots.
  EXPECT_EQ(k7.SumAccounts[0], 3);
  EXPECT_DOUBLE_EQ(k7.SumFactors[0], 1);
  EXPECT_EQ(k7.SumAccounts[1], 0);  // 41 is beyond MaxKonto
  EXPECT_DOUBLE_EQ(k7.SumFactors[1], 0);
  EXPECT_EQ(k7.SumAccounts[2], 2);
  EXPECT_EQ(k7.SumAccounts[3], 0);

  // Kind 7 is no sum kind, so KontoSum8 is ignored.
  EXPECT_EQ(defs.Konto(8).SumAccounts[0], 0);  // not a sum account
  EXPECT_DOUBLE_EQ(defs.Konto(8).SumFactors[0], 0);
  // Non-numeric fields read as 0.
  EXPECT_EQ(defs.Konto(9).Kind, 0);
  EXPECT_EQ(defs.Konto(9).Format, 0);
}

TEST(KontoDefs, MaxKontoDefLimitsTheRange) {
  const std::string accounts = "Konto10=Ten;1\nKonto11=Eleven;1\nKonto40=Forty;1\n";
  // MaxKontoDef stops reading after that account. 99 is capped at the 40 of MaxKonto, and
  // Konto(41) is out of range. -13 reads not even the fixed accounts, and -12 reads only -12.
  TKontoDefs ten = LoadDefs("[KontoDefs]\nMaxKontoDef=10\n" + accounts);
  EXPECT_EQ(ten.Konto(10).Name, "Ten");
  EXPECT_EQ(ten.Konto(11).Name, "");
  EXPECT_EQ(ten.Konto(40).Name, "");

  TKontoDefs beyond = LoadDefs("[KontoDefs]\nMaxKontoDef=99\n" + accounts + "Konto41=X;1\n");
  EXPECT_EQ(beyond.Konto(40).Name, "Forty");
  EXPECT_THROW(beyond.Konto(41), std::out_of_range);

  TKontoDefs none = LoadDefs("[KontoDefs]\nMaxKontoDef=-13\n" + accounts);
  EXPECT_EQ(none.Konto(0).Name, "");
  EXPECT_EQ(none.Konto(-12).Format, 0);
  EXPECT_EQ(none.Konto(10).Name, "");

  TKontoDefs fixed_only = LoadDefs("[KontoDefs]\nMaxKontoDef=-12\n");
  EXPECT_EQ(fixed_only.Konto(-12).Name, "Fehler");
  EXPECT_EQ(fixed_only.Konto(-11).Name, "");
}

TEST(KontoDefs, AssignCopiesDefinitionsAndTwoLimits) {
  TKontoDefs source = LoadDefs("[KontoDefs]\nKonto3=Drei;1\n");
  source.MaxKonto = 30;
  source.SecondLimit = 31;
  source.ThirdLimit = 32;
  TKontoDefs target;
  target.ThirdLimit = 5;
  // Assign takes the definitions, MaxKonto and SecondLimit, but ThirdLimit keeps the target's 5.
  target.Assign(source);
  EXPECT_EQ(target.Konto(3).Name, "Drei");
  EXPECT_EQ(target.Konto(0).Name, "Gleitzeit");
  EXPECT_EQ(target.MaxKonto, 30);
  EXPECT_EQ(target.SecondLimit, 31);
  EXPECT_EQ(target.ThirdLimit, 5);

  TPersistent other;
  // Assign from a plain TPersistent throws EInvalidCast with the standard text and leaves the
  // target as it was.
  try {
    target.Assign(other);
    FAIL() << "no error";
  } catch (const EInvalidCast& e) {
    EXPECT_EQ(e.Message(), texts::kInvalidCast);
  }
  EXPECT_EQ(target.Konto(3).Name, "Drei");
}

}  // namespace
