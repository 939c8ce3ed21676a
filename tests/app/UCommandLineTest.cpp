/*
 * Checks that the parser takes out its own double-dash options, in separate-value or equals form,
 * and passes the other arguments through in order.
 */
#include "app/UCommandLine.h"

#include <gtest/gtest.h>

namespace {

using Args = std::vector<std::string>;

TEST(CommandLine, TakesOurOptionsOutFirst) {
  TCommandLine cl = ParseCommandLine({"--program-dir", "/opt/t/BIN", "S:3", "--lock-file=/tmp/k.lock", "-debug"});
  EXPECT_EQ(cl.Error, "");
  EXPECT_EQ(cl.ProgramDir, "/opt/t/BIN");
  EXPECT_EQ(cl.LockFile, "/tmp/k.lock");
  // "-debug" has a single dash, so it is not one of the parser's options and stays among the
  // passed arguments.
  EXPECT_EQ(cl.Args, (Args{"S:3", "-debug"}));

  EXPECT_TRUE(ParseCommandLine({"--help"}).Help);
  EXPECT_TRUE(ParseCommandLine({"--version"}).Version);
  // A value option with nothing after it is an error, not an empty value.
  EXPECT_EQ(ParseCommandLine({"--program-dir"}).Error, "option --program-dir needs a value");
  EXPECT_EQ(ParseCommandLine({"--frobnicate"}).Error, "unknown option --frobnicate");
}

}  // namespace
