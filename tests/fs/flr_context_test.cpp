// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/flr/flr_context.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "tests/support/exception_text.h"

namespace {

#ifdef _WIN32
// Checks how rules that pair a real folder with a mounted one turn mounted paths into real ones.
// The tests add rules to a context, map paths and compare the results with texts joined by the
// build's own separator. The rule with the most matching components has to win, dot components
// have to be refused, and without a rule the output stays as it was. The last test maps on four
// threads while the main thread changes the rules.
constexpr char kAdded = '\\';
#else
constexpr char kAdded = '/';
#endif

// A rule's real folder followed by a tail written with "/", joined as the
// build joins the parts: the build's separator before each part, none
// after a folder that ends with one.
std::string R(const std::string& root, std::string tail) {
  for (char& c : tail) {
    if (c == '/') c = kAdded;
  }
  // An empty root gets no separator, so R("", "x/y") is "x/y"; "/x/y" would turn a relative result
  // into an absolute one.
  if (root.empty() || root.back() == '/' || root.back() == kAdded) return root + tail;
  return root + kAdded + tail;
}

// The preset text shows whether MapPath wrote to its output, so a path without a rule has to give
// "<no rule> <untouched>".
std::string Map(const fslib::CFLRContext& context, const std::string& path) {
  std::string real = "<untouched>";
  return context.MapPath(path, real) ? real : "<no rule> " + real;
}

TEST(FlrContextTest, MostSpecificRuleWinsWhateverTheOrderOfAdding) {
  // Both orders are tried, since a search that simply took the first or the last rule added would
  // pass with one of them.
  for (const bool specificFirst : {false, true}) {
    fslib::CFLRContext context;
    if (specificFirst) context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
    context.AddMappingRule("/srv/r1", "mnt/vm");
    if (!specificFirst) context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
    EXPECT_EQ(Map(context, "mnt/vm/disk1/etc/hosts"), R("/srv/r2", "etc/hosts"));
    EXPECT_EQ(Map(context, "mnt/vm/disk2/x"), R("/srv/r1", "disk2/x"));
  }
}

TEST(FlrContextTest, MapsByComponentsIgnoringCaseAndKeepsTheTailsCase) {
  fslib::CFLRContext context;
  // Doubled and trailing slashes make no components, so "/a//b/" is the same mounted folder as
  // "a/b". An exact match gives the real folder with nothing appended, and "mnt/vm" finds no rule
  // because it is shorter than "mnt/vm/disk1".
  context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
  context.AddMappingRule("/srv/slash/", "/a//b/");
  context.AddMappingRule("", "rel");
  struct case_t {
    const char* path;
    std::string expected;
  } cases[] = {
      {"MNT/VM/Disk1/Etc", R("/srv/r2", "Etc")}, {"mnt/vm/disk1", "/srv/r2"}, {"//mnt//vm/disk1/", "/srv/r2"},
      {"mnt/vm", "<no rule> <untouched>"},       {"a/b/c", "/srv/slash/c"},   {"rel/x/y", R("", "x/y")},
  };
  for (const case_t& c : cases) EXPECT_EQ(Map(context, c.path), c.expected) << c.path;
}

TEST(FlrContextTest, RuleWithoutMountedPartsAppliesOnlyWhenNothingElseDoes) {
  fslib::CFLRContext context;
  context.AddMappingRule("/fallback", "");
  context.AddMappingRule("/srv/r1", "mnt");
  EXPECT_EQ(Map(context, "mnt/a"), R("/srv/r1", "a"));
  // This rule uses up no component, so the whole path becomes the tail.
  EXPECT_EQ(Map(context, "other/a"), R("/fallback", "other/a"));
  context.Clear();
  EXPECT_EQ(Map(context, "mnt/a"), "<no rule> <untouched>");
}

// ".." in the tail would be appended to the real folder and climb out of it.
TEST(FlrContextTest, DotComponentsAreRefusedInsteadOfEscapingTheRealFolder) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv/r1", "mnt");
  // Dots are refused wherever they stand, even in "mnt/./a", which would stay inside the folder,
  // and ahead of the mounted part.
  for (const char* path : {"mnt/../../etc/passwd", "mnt/a/..", "mnt/./a", "../mnt/a"}) {
    std::string real = "<untouched>";
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { context.MapPath(path, real); }),
              "Path [" + std::string(path) + "] holds a '.' or '..' component and cannot be mapped.")
        << path;
    EXPECT_EQ(real, "<untouched>");
  }
  // Names that merely contain dots, and "...", are ordinary components.
  EXPECT_EQ(Map(context, "mnt/..a/b..c/..."), R("/srv/r1", "..a/b..c/..."));
}

#ifdef _WIN32
// Both separators split a mounted path here, and "\" goes between parts.
TEST(FlrContextTest, BackslashesSeparateMountedPathsAndJoinTheTail) {
  fslib::CFLRContext context;
  context.AddMappingRule("C:\\data", "\\mnt\\vm\\");
  // This folder already ends with a separator, so the result is "D:\x" without a second one.
  context.AddMappingRule("D:\\", "other");
  EXPECT_EQ(Map(context, "mnt/vm\\a/b"), "C:\\data\\a\\b");
  EXPECT_EQ(Map(context, "\\MNT\\vm\\"), "C:\\data");
  EXPECT_EQ(Map(context, "other\\x"), "D:\\x");
  std::string real = "<untouched>";
  EXPECT_THROW(context.MapPath("mnt\\vm\\..\\..\\x", real), exc::runtime_exc_t);
  EXPECT_EQ(real, "<untouched>");
}
#else
// "\" is a character of a name here, not a separator.
TEST(FlrContextTest, ABackslashIsPartOfAName) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv", "mnt");
  EXPECT_EQ(Map(context, "mnt/a\\b"), "/srv/a\\b");
  // With no separator in it the path is a single component, which differs from "mnt".
  EXPECT_EQ(Map(context, "mnt\\a"), "<no rule> <untouched>");
}
#endif

TEST(FlrContextTest, InvalidUtf8FailsWithoutAddingARule) {
  fslib::CFLRContext context;
  // The Windows build's conversion adds the system's own line and code around it.
  EXPECT_THAT(testsupport::what_of([&] { context.AddMappingRule("/srv", std::string("mnt\xff", 4)); }),
              testing::HasSubstr("Multibyte UTF8 string cannot be converted to unicode string. Source string: [mnt\xFF]."));
  // A rule left behind without mounted parts would match this path, so the answer shows that
  // nothing was added.
  EXPECT_EQ(Map(context, "anything"), "<no rule> <untouched>");
}

}  // namespace

namespace {

// Mapping runs on many threads while rules are added and cleared.
TEST(FlrContextStressTest, MappingWhileRulesChangeStaysConsistent) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv/base", "mnt");
  // The results for "mnt/vm/disk/f" under each of the three rules used here.
  const std::string viaBase = R("/srv/base", "vm/disk/f");
  const std::string viaDisk = R("/srv/disk", "f");
  const std::string viaVm = R("/srv/vm", "disk/f");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000 && !stop; ++i) {
        std::string real;
        // Finding no rule is allowed, because a reader can come between Clear and the next
        // AddMappingRule. A mapped path has to be one of the three results whole, not a mix of two
        // rules.
        if (context.MapPath("mnt/vm/disk/f", real) && real != viaBase && real != viaDisk && real != viaVm) {
          ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    context.AddMappingRule("/srv/disk", "mnt/vm/disk");
    context.AddMappingRule("/srv/vm", "mnt/vm");
    context.Clear();
    context.AddMappingRule("/srv/base", "mnt");
  }
  stop = true;
  // The readers hold references to context and bad, so they have to end before the count is read
  // and the locals go.
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
