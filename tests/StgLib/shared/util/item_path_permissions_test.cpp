// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/util/item_path_permissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exception_text.h"

namespace stglib::shared {
namespace {

// For example, "t", 3 and 17 give "t3/17": one folder for each thread and one item for each step.
std::string numbered(const char* prefix, int t, int i) {
  std::string path = prefix;
  path += std::to_string(t);
  path += '/';
  path += std::to_string(i);
  return path;
}

bool accessible(const CItemPathPermissions& list, const std::string& path) {
  return list.IsAccessible(SplitStgPath(path));
}

TEST(ItemPathPermissionsTest, ANewListAdmitsOnlyTheRoot) {
  const CItemPathPermissions list;
  // All of these resolve to the root; "a/.." goes one level down and back up.
  for (const char* root : {"", "/", "\\", ".", "a/.."}) EXPECT_TRUE(accessible(list, root)) << root;
  EXPECT_FALSE(accessible(list, "a"));
}

TEST(ItemPathPermissionsTest, ClimbingAboveTheRootIsMalformed) {
  CItemPathPermissions list;
  // One level down and two up leaves the root. The message quotes the path as it was given, not as
  // resolved.
  EXPECT_EQ(testsupport::first_msg_of([&] { accessible(list, "a/../.."); }),
            "Malformed internal storage path: [a/../..]");
  EXPECT_EQ(testsupport::first_msg_of([&] { list.Add(SplitStgPath("../a"), true); }),
            "Malformed internal storage path: [../a]");
  // The rejected Add left no entry behind.
  EXPECT_FALSE(accessible(list, "a"));
}

TEST(ItemPathPermissionsTest, AnEntryWithoutDescendantsAdmitsExactlyItsPath) {
  CItemPathPermissions list;
  list.Add(SplitStgPath("A/B"), false);
  EXPECT_TRUE(accessible(list, "a/b"));
  // Case, the kind of separator and a trailing separator make no difference to the match.
  EXPECT_TRUE(accessible(list, "A\\B\\"));
  EXPECT_FALSE(accessible(list, "A/B/C"));
  EXPECT_FALSE(accessible(list, "A"));
}

TEST(ItemPathPermissionsTest, AnEntryWithDescendantsAdmitsEverythingBelow) {
  CItemPathPermissions list;
  list.Add(SplitStgPath("Backups/VM1"), true);
  for (const char* path : {"", "/", "backups/vm1", "Backups\\VM1\\disk.vmdk", "Backups/VM2/../VM1/x", "Backups/./VM1"})
    EXPECT_TRUE(accessible(list, path)) << path;
  // Parents and siblings stay closed. "VM1x" shows that whole components are compared, not string
  // prefixes, and "Backups//VM1" that an empty component is not dropped.
  for (const char* path : {"Backups", "Backups/VM2", "Backups//VM1", "Backups/VM1x"})
    EXPECT_FALSE(accessible(list, path)) << path;
  // Adding the same entry twice is allowed and does not widen the access.
  list.Add(SplitStgPath("Backups/VM1"), true);
  EXPECT_TRUE(accessible(list, "backups/vm1/a"));
  EXPECT_FALSE(accessible(list, "Backups"));
}

TEST(ItemPathPermissionsStressTest, AddsAndTestsFromManyThreads) {
  CItemPathPermissions list;
  std::atomic<int> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) list.Add(SplitStgPath(numbered("t", t, i)), false);
    });
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // The matching Add may not have run yet, so both answers are valid here; the run checks
        // that adding and testing can overlap.
        if (list.IsAccessible(SplitStgPath(numbered("t", t, i)))) ++admitted;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // After the joins all the adds are done, so the last path of each thread must be found, here
  // with a capital T.
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(accessible(list, numbered("T", t, 299)));
  // Four testing threads ask for 300 paths each, so at most 1200 can be admitted.
  EXPECT_LE(admitted.load(), 1200);
}

}  // namespace
}  // namespace stglib::shared
