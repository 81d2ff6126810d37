// SPDX-License-Identifier: GPL-3.0-or-later
#include "fs/mem/memory_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/exc/exceptions.h"

namespace {

// Checks how an in-memory path is recognised and taken apart, and how the process-wide table of
// named byte arrays keeps its entries. The path test needs no slot; the others share the one
// table, so they work under names from MakeUniqueName and remove the slots they create. Slots are
// handed out as shared handles, and the tests tell replacement from reuse by comparing those
// handles.
TEST(MemFsPath, PrefixMatchesInAnyCaseAndNamesTheRest) {
  struct case_t {
    const char* path;
    bool memfs;
    const char* name;
  };
  // The bare prefix is a valid path with an empty name, while a single slash, backslashes or a
  // character before the prefix make it no match.
  const case_t cases[] = {
      {"MemFs://x", true, "x"},   {"memfs://x", true, "x"},  {"MEMFS://x/y", true, "x/y"},
      {"MemFs://", true, ""},     {"MemFs:/", false, ""},    {"", false, ""},
      {"MemFs:\\\\x", false, ""}, {"/MemFs://x", false, ""}, {"FlrFS://x", false, ""},
  };
  for (const case_t& c : cases) {
    EXPECT_EQ(fslib::IsMemFsPath(c.path), c.memfs) << c.path;
    if (c.memfs) {
      EXPECT_EQ(fslib::GetMemSlotName(c.path), c.name);
      std::string name = "old";
      fslib::GetMemSlotName(c.path, name);
      EXPECT_EQ(name, c.name);
    } else {
      try {
        fslib::GetMemSlotName(c.path);
        ADD_FAILURE() << c.path;
      } catch (const exc::runtime_exc_t& e) {
        EXPECT_EQ(e.get_plain_text(), std::string("Invalid MemFS path: [") + c.path + "]");
      }
    }
  }
  EXPECT_EQ(fslib::MakeMemFsPath("abc"), "MemFs://abc");
}

TEST(MemorySlots, ArrayOutlivesItsSlot) {
  fslib::memory_slots_t& slots = fslib::memory_slots_t::Instance();
  const std::string name = slots.MakeUniqueName("temp");
  EXPECT_FALSE(slots.Exists(name));
  auto created = slots.Create(name);
  created->assign({'a', 'b'});
  auto taken = slots.Get(name);
  EXPECT_EQ(taken, created);
  slots.Remove(name);
  EXPECT_FALSE(slots.Exists(name));
  // Remove drops only the table's entry; the handles held here keep the bytes alive.
  EXPECT_EQ(std::string(taken->begin(), taken->end()), "ab");
  try {
    slots.Get(name);
    FAIL();
  } catch (const exc::runtime_exc_t& e) {
    EXPECT_EQ(e.get_plain_text(), "Memory slot does not exist: [" + name + "].");
  }
  slots.Remove(name);  // a missing name is no error
}

TEST(MemorySlots, CreateReplacesWhileTryCreateNewKeeps) {
  fslib::memory_slots_t& slots = fslib::memory_slots_t::Instance();
  const std::string name = slots.MakeUniqueName("replace");
  auto first = slots.Create(name);
  first->push_back('x');
  EXPECT_EQ(slots.TryCreateNew(name), nullptr);
  EXPECT_EQ(slots.Get(name), first);
  EXPECT_EQ(slots.GetOrCreate(name), first);
  // The handle in first keeps the old array allocated, so the new one cannot reuse its address and
  // the comparison below is meaningful.
  auto second = slots.Create(name);
  EXPECT_NE(second, first);
  EXPECT_TRUE(slots.Get(name)->empty());
  slots.Remove(name);
  auto fresh = slots.GetOrCreate(name);
  EXPECT_TRUE(fresh->empty());
  EXPECT_EQ(slots.Get(name), fresh);
  slots.Remove(name);
}

TEST(MemorySlots, UniqueNameIsBaseUnderscoreAndBracedGuid) {
  fslib::memory_slots_t& slots = fslib::memory_slots_t::Instance();
  const std::string name = slots.MakeUniqueName("temp");
  // 5 is "temp_"; 38 is two braces, 32 hex digits and four dashes. The check is fatal because the
  // loop below indexes by this length.
  ASSERT_EQ(name.size(), 5u + 38u);
  EXPECT_EQ(name.substr(0, 5), "temp_");
  const std::string guid = name.substr(5);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (std::size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash) {
      EXPECT_EQ(guid[i], '-') << guid;
    } else
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(guid[i])) && !std::isupper(guid[i])) << guid;
  }
}

TEST(MemorySlots, StressConcurrentCreateGetRemove) {
  fslib::memory_slots_t& slots = fslib::memory_slots_t::Instance();
  const std::string shared = slots.MakeUniqueName("stress");
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  // One set per thread, sized before any thread starts, so the inserts need no lock.
  std::vector<std::set<std::string>> names(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string own = slots.MakeUniqueName("t");
        names[t].insert(own);
        slots.Create(own)->push_back(static_cast<char>(i));
        EXPECT_EQ(slots.Get(own)->size(), 1u);
        // The first call on the shared name is a TryCreateNew in whichever thread gets there
        // first, so at least one succeeds. Later results depend on timing.
        if (slots.TryCreateNew(shared)) ++created;
        slots.GetOrCreate(shared);
        if (i % 3 == 0) slots.Remove(shared);
        slots.Remove(own);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& set : names) all.insert(set.begin(), set.end());
  // A name repeated within a thread or between threads would shrink the union below 8000.
  EXPECT_EQ(all.size(), 4u * 2000u);
  EXPECT_GT(created.load(), 0);
  slots.Remove(shared);
}

}  // namespace
