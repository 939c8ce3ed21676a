/*
 * Fills the account definitions from section "KontoDefs" of the settings file. Each "Konto<k>"
 * value is a ';'-separated list of name, kind, short sign and format, with a parameter in field 5
 * for accounts -7 and -6. Accounts up to 0 take only name, format and that parameter, while a sum
 * account (kind 8) also reads factor/account pairs from "KontoSum<k>". Assign copies definitions
 * from another TKontoDefs.
 */
#include "config/CKontoDefs.h"

#include "common/UErrors.h"
#include "common/UHelpers.h"
#include "common/UTexts.h"

const std::array<const char*, 13> kKontoKindNames = {
    "Unbenutzt",          "Rahmenzeitkonto",     "\xDC" "berstundenkonto", "Mehrarbeitskonto",
    "Wochenkonto",        "Monatskonto",         "'Sonstiges' Konto",      "Berechnetes Konto",
    "Summenkonto",        "Editierbares Konto",  "Istzeitkonto",           "Arbeitsstundenkonto",
    "Arbeitsrahmenkonto"};

const std::array<const char*, 5> kKontoFormatNames = {
    "Zeit Std/Min (0:00)", "Zeit Std/100 (0,00)", "Ganzzahl (0)", "Festkomma (0,0)",
    "Festkomma (0,00)"};

namespace {

constexpr char kSep = ';';
constexpr uint8_t kSumAccount = 8;

// Names of the fixed accounts -12 to 0, used when the definition leaves the name empty.
const std::array<const char*, 13> kFixedNames = {
    "Fehler",        "Warnungen",      texts::kWeekCarryOver, "StdKonto9", "StdKonto8",
    "Kranktage",     "Resturlaub",     "Krankstunden",        "Urlaubsstunden",
    "Sonstiges",     "Istzeitkonto 2", "Istzeitkonto 1",      "Gleitzeit"};

// Names of older installations that were renamed since.
void RenameOld(TKontoDef& def, const char* old_name, const char* new_name) {
  if (def.Name == old_name) def.Name = new_name;
}

}  // namespace

// Any type that does not override Assign refuses to be copied into and raises EInvalidCast.
void TPersistent::Assign(const TPersistent&) { throw EInvalidCast(); }

void TKontoDefs::Load(const TMemIniFile& ini) {
  accounts_.fill(TKontoDef{});
  // A missing "MaxKontoDef" reads every account up to kLast.
  int32_t last = ini.ReadInteger("KontoDefs", "MaxKontoDef", kLast);
  // The array ends at account 40; definitions beyond it are not read.
  if (last > kLast) last = kLast;
  for (int k = kFirst; k <= last; ++k) {
    TKontoDef& def = Konto(k);
    std::string v = ini.ReadString("KontoDefs", "Konto" + std::to_string(k), "");
    def.Name = FieldStr(v, 1, kSep, "");
    if (def.Name.empty() && k <= 0) def.Name = kFixedNames[static_cast<size_t>(k - kFirst)];
    def.Kind = 0;
    def.ShortSign = ' ';
    def.Format = static_cast<uint8_t>(FieldInt(v, 4, kSep, 0));
    // Fixed accounts keep only format 0 or 1; the cases below then force their own formats.
    if (def.Format > 1) def.Format = 0;
    switch (k) {
      case -12:
      case -11:
        def.Format = 2;
        break;
      case -10:
        RenameOld(def, texts::kSickLeaveHoliday, texts::kWeekCarryOver);
        break;
      case -9:
        RenameOld(def, "Krankstunden 80%", "StdKonto9");
        break;
      case -8:
        RenameOld(def, "Kranktage 80%", "StdKonto8");
        break;
      case -7:
      case -6:
        def.Format = 3;
        // For example "Krankstunden;;;;5" gives format 3 with Param 5; an empty fifth field gives
        // 10.
        def.Param = FieldInt(v, 5, kSep, 10);
        break;
      default:
        break;
    }
    // From account 1 on, Kind, ShortSign and Format are read again and replace the fixed-account
    // values set above.
    if (k < 1) continue;
    def.Kind = static_cast<uint8_t>(FieldInt(v, 2, kSep, 0));
    def.ShortSign = FieldStr(v, 3, kSep, " ")[0];
    def.Format = static_cast<uint8_t>(FieldInt(v, 4, kSep, 0));
    std::string sum = ini.ReadString("KontoDefs", "KontoSum" + std::to_string(k), "");
    for (int i = 0; i < 4; ++i) {
      // For kind 8, "KontoSum5=1;3;-1;4" gives factor 1 on account 3 and factor -1 on account 4.
      if (def.Kind != kSumAccount) break;
      def.SumFactors[i] = FieldFloat(sum, 2 * i + 1, kSep, 0);
      def.SumAccounts[i] = FieldInt(sum, 2 * i + 2, kSep, 0);
      // A pair that names an account above MaxKonto is cleared to factor 0 and account 0.
      if (def.SumAccounts[i] > MaxKonto) {
        def.SumFactors[i] = 0;
        def.SumAccounts[i] = 0;
      }
    }
  }
}

void TKontoDefs::Assign(const TPersistent& source) {
  const auto* other = dynamic_cast<const TKontoDefs*>(&source);
  if (other == nullptr) throw EInvalidCast();
  accounts_ = other->accounts_;
  MaxKonto = other->MaxKonto;
  SecondLimit = other->SecondLimit;
}
