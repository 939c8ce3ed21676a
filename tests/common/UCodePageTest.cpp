#include "common/UCodePage.h"

#include <gtest/gtest.h>

#include "common/UTexts.h"

namespace {

TEST(CodePage, ConvertsTheGermanTextsBothWays) {
  EXPECT_EQ(Cp1252ToUtf8(texts::kOldMiniDeleted), "Alter Ministamm gel\xC3\xB6scht");
  EXPECT_EQ(Cp1252ToUtf8("\x80 \x9F \xDF"), "\xE2\x82\xAC \xC5\xB8 \xC3\x9F");
  EXPECT_EQ(Utf8ToCp1252("\xC3\x96" "ffne \xE2\x82\xAC"), "\xD6" "ffne \x80");
  // Every byte survives the round trip.
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(CodePage, ReplacesWhatHasNoByte) {
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");        // a CJK character
  EXPECT_EQ(Utf8ToCp1252("a\xC3"), "a?");               // cut short
  EXPECT_EQ(Utf8ToCp1252("\xFF\xFE"), "??");            // no UTF-8 at all
  EXPECT_EQ(Utf8ToCp1252("\xF0\x9F\x98\x80!"), "?!");   // outside the BMP
}

}  // namespace
