// The INI image: any bytes as TEMPORIX.INI or LOCAL.INI, then the readers the
// server uses on it (settings, stations with terminals, account definitions).
// Property: the written-out image reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/UErrors.h"
#include "config/CKontoDefs.h"
#include "config/CMemIniFile.h"
#include "config/CStations.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TMemIniFile ini = TMemIniFile::FromText(text);

  ini.SectionExists("Installation");
  ini.ReadString("Installation", "StationNumber", "");
  ini.ReadInteger("Installation", "AutoZutrV1", 0);
  ini.ReadBool("Installation", "ASCIIFormat", false);
  ini.ReadString("Ports", "COM1", "");

  try {
    TStationList stations;
    stations.Load(ini);
  } catch (const EConvertError&) {
    // A port text that is no number: reported to the start as its error.
  }
  TKontoDefs accounts;
  accounts.Load(ini);

  const std::string once = ini.Text();
  if (TMemIniFile::FromText(once).Text() != once) fuzz::Fail("the image does not read back");

  ini.WriteString("Installation", "VerwJahreMin", "2024");
  ini.WriteInteger("Neu", "Wert", -1);
  if (TMemIniFile::FromText(ini.Text()).ReadInteger("Neu", "Wert", 0) != -1) {
    fuzz::Fail("a written key does not read back");
  }
  return 0;
}
