// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "cli/command.h"

namespace {

// Checks how a command line splits into flags, keyed values and plain arguments, and how each
// lookup uses up what it returns. Parsed keeps a successfully built line for lookups, while
// ParseError expects construction to throw and hands back the printed text. Both put a program
// name ahead of the given words and use an in-memory console.
struct Parsed {
  std::istringstream in;
  std::ostringstream out;
  // Takes the addresses of in and out, so both must stay declared above it.
  std::shared_ptr<io::CStdInOut> console = std::make_shared<io::CStdInOut>(&in, &out);
  std::unique_ptr<CCommandLine> line;

  explicit Parsed(std::vector<const char*> args) {
    args.insert(args.begin(), "extract");
    line = std::make_unique<CCommandLine>(static_cast<int>(args.size()), args.data(),
                                          std::set<std::string>{"vm", "host", "logpath", "password"}, console);
  }
};

std::string ParseError(std::vector<const char*> args) {
  std::istringstream in;
  std::ostringstream out;
  auto console = std::make_shared<io::CStdInOut>(&in, &out);
  args.insert(args.begin(), "extract");
  EXPECT_THROW(CCommandLine(static_cast<int>(args.size()), args.data(), {"vm", "password"}, console), CCommandLineExc);
  return out.str();
}

TEST(CommandLine, ParseErrorsNameTheLowerCasedWord) {
  // A word starting with a dash is not taken as the key's value.
  EXPECT_EQ(ParseError({"-password", "-x"}), "No value for key: password\n");
  EXPECT_EQ(ParseError({"-VM"}), "No value for key: vm\n");
  EXPECT_EQ(ParseError({"-vm", "a", "-Vm", "b"}), "Command line already has key: vm\n");
  EXPECT_EQ(ParseError({"-dir", "-DIR"}), "Command line already has flag: dir\n");
}

TEST(CommandLine, AccessorsConsumeWhatTheyReturn) {
  Parsed p({"-VM", "MyVm", "first", "", "-Help", "second"});
  EXPECT_FALSE(p.line->HasFlag("dir"));
  EXPECT_TRUE(p.line->HasFlag("HELP"));
  EXPECT_FALSE(p.line->HasFlag("help"));
  EXPECT_EQ(p.line->GetKeyValue("vm"), "MyVm");
  EXPECT_EQ(p.line->GetKeyValue("vm"), "");
  EXPECT_EQ(p.line->GetArgument(), "first");
  // This empty string is the "" word itself; the one two lookups later means no arguments are
  // left.
  EXPECT_EQ(p.line->GetOptionalArgument(), "");
  EXPECT_EQ(p.line->GetOptionalArgument(), "second");
  EXPECT_EQ(p.line->GetOptionalArgument(), "");
  EXPECT_NO_THROW(p.line->CheckAllConsumed());
  EXPECT_EQ(p.out.str(), "");
}

TEST(CommandLine, MissingArgumentAndLeftoversAreReported) {
  // A lone dash is no plain argument, yet it still counts as a leftover.
  Parsed p({"-"});
  EXPECT_THROW(p.line->GetArgument(), CCommandLineExc);
  EXPECT_THROW(p.line->CheckAllConsumed(), CCommandLineExc);
  EXPECT_EQ(p.out.str(),
            "Command line error: Additional argument expected.\nUnexpected parameters in the command line.\n");
}

TEST(CommandLine, ADoubledDashIsAWordThatMatchesNoOption) {
  // Only one dash is stripped, leaving "-help" and "-vm"; the latter is not the key "vm", so "x"
  // stays a plain argument.
  Parsed p({"--help", "--vm", "x"});
  EXPECT_FALSE(p.line->HasFlag("help"));
  EXPECT_EQ(p.line->GetKeyValue("vm"), "");
  EXPECT_TRUE(p.line->HasFlag("-help"));
  EXPECT_TRUE(p.line->HasFlag("-vm"));
  EXPECT_EQ(p.line->GetArgument(), "x");
  EXPECT_NO_THROW(p.line->CheckAllConsumed());
}

}  // namespace
