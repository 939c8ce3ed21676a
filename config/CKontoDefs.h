// The time account definitions of the installation (section "KontoDefs" of
// TEMPORIX.INI): accounts -12 to 0 are fixed accounts with built-in names,
// accounts 1 to 40 are defined freely and may add up other accounts.
//
// Failure: Load never raises (bad values take their defaults); Assign raises
// EInvalidCast for a source of another class.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "config/CMemIniFile.h"

// An object whose content can be copied from another of a fitting class.
class TPersistent {
 public:
  virtual ~TPersistent() = default;
  // Raises EInvalidCast unless a derived class knows the source's class.
  virtual void Assign(const TPersistent& source);
};

struct TKontoDef {
  std::string Name;
  uint8_t Kind = 0;  // account kind code; 8 is a sum account
  char ShortSign = 0;
  int32_t Param = 0;
  uint8_t Format = 0;  // display format code
  std::array<int32_t, 4> SumAccounts{};  // accounts added up by a sum account; 0 = none
  std::array<double, 4> SumFactors{};    // factor of each summed account
};

class TKontoDefs : public TPersistent {
 public:
  static constexpr int kFirst = -12;
  static constexpr int kLast = 40;

  // Clears all definitions and reads accounts -12 to "MaxKontoDef" (at most 40).
  void Load(const TMemIniFile& ini);
  // Copies the definitions, MaxKonto and SecondLimit from another TKontoDefs.
  void Assign(const TPersistent& source) override;

  // Account k, -12 <= k <= 40.
  TKontoDef& Konto(int k) { return accounts_.at(static_cast<size_t>(k - kFirst)); }
  const TKontoDef& Konto(int k) const { return accounts_.at(static_cast<size_t>(k - kFirst)); }

  int32_t MaxKonto = 0;     // highest account a sum account may add up
  int32_t SecondLimit = 0;  // kept for the other programs of the system
  int32_t ThirdLimit = 0;   // kept for the other programs of the system

 private:
  std::array<TKontoDef, kLast - kFirst + 1> accounts_{};
};

// Names of the kind codes 0 to 12 and the format codes 0 to 4.
extern const std::array<const char*, 13> kKontoKindNames;
extern const std::array<const char*, 5> kKontoFormatNames;
