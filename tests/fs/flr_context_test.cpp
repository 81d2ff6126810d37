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

std::string Map(const fslib::CFLRContext& context, const std::string& path) {
  std::string real = "<untouched>";
  return context.MapPath(path, real) ? real : "<no rule> " + real;
}

TEST(FlrContextTest, MostSpecificRuleWinsWhateverTheOrderOfAdding) {
  for (const bool specificFirst : {false, true}) {
    fslib::CFLRContext context;
    if (specificFirst) context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
    context.AddMappingRule("/srv/r1", "mnt/vm");
    if (!specificFirst) context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
    EXPECT_EQ(Map(context, "mnt/vm/disk1/etc/hosts"), "/srv/r2/etc/hosts");
    EXPECT_EQ(Map(context, "mnt/vm/disk2/x"), "/srv/r1/disk2/x");
  }
}

TEST(FlrContextTest, MapsByComponentsIgnoringCaseAndKeepsTheTailsCase) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv/r2", "mnt/vm/disk1");
  context.AddMappingRule("/srv/slash/", "/a//b/");
  context.AddMappingRule("", "rel");
  struct case_t {
    const char* path;
    const char* expected;
  } cases[] = {
      {"MNT/VM/Disk1/Etc", "/srv/r2/Etc"}, {"mnt/vm/disk1", "/srv/r2"}, {"//mnt//vm/disk1/", "/srv/r2"},
      {"mnt/vm", "<no rule> <untouched>"}, {"a/b/c", "/srv/slash/c"},   {"rel/x/y", "x/y"},
  };
  for (const case_t& c : cases) EXPECT_EQ(Map(context, c.path), c.expected) << c.path;
}

TEST(FlrContextTest, RuleWithoutMountedPartsAppliesOnlyWhenNothingElseDoes) {
  fslib::CFLRContext context;
  context.AddMappingRule("/fallback", "");
  context.AddMappingRule("/srv/r1", "mnt");
  EXPECT_EQ(Map(context, "mnt/a"), "/srv/r1/a");
  EXPECT_EQ(Map(context, "other/a"), "/fallback/other/a");
  context.Clear();
  EXPECT_EQ(Map(context, "mnt/a"), "<no rule> <untouched>");
}

// ".." in the tail would be appended to the real folder and climb out of it.
TEST(FlrContextTest, DotComponentsAreRefusedInsteadOfEscapingTheRealFolder) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv/r1", "mnt");
  for (const char* path : {"mnt/../../etc/passwd", "mnt/a/..", "mnt/./a", "../mnt/a"}) {
    std::string real = "<untouched>";
    EXPECT_EQ(testsupport::what_of<exc::runtime_exc_t>([&] { context.MapPath(path, real); }),
              "Path [" + std::string(path) + "] holds a '.' or '..' component and cannot be mapped.")
        << path;
    EXPECT_EQ(real, "<untouched>");
  }
  EXPECT_EQ(Map(context, "mnt/..a/b..c/..."), "/srv/r1/..a/b..c/...");
}

TEST(FlrContextTest, InvalidUtf8FailsWithoutAddingARule) {
  fslib::CFLRContext context;
  // The Windows build's conversion adds the system's own line and code around it.
  EXPECT_THAT(testsupport::what_of([&] { context.AddMappingRule("/srv", std::string("mnt\xff", 4)); }),
              testing::HasSubstr("Multibyte UTF8 string cannot be converted to unicode string. Source string: [mnt\xFF]."));
  EXPECT_EQ(Map(context, "anything"), "<no rule> <untouched>");
}

}  // namespace

namespace {

// Mapping runs on many threads while rules are added and cleared.
TEST(FlrContextStressTest, MappingWhileRulesChangeStaysConsistent) {
  fslib::CFLRContext context;
  context.AddMappingRule("/srv/base", "mnt");
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 20000 && !stop; ++i) {
        std::string real;
        if (context.MapPath("mnt/vm/disk/f", real) && real != "/srv/base/vm/disk/f" && real != "/srv/disk/f" &&
            real != "/srv/vm/disk/f") {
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
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
