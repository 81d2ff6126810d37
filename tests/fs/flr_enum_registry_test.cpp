// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/text_conv.h"
#include "fs/enum/flr_enum_registry.h"
#include "fs/flr/flrfs_operations.h"
#include "tests/support/temp_dir.h"

namespace {

using fslib::CFLREnumRegistry;
using testsupport::temp_dir_t;
using testsupport::write_file;

// Runs searches over temporary folders in the registry of directory enumerations, then pages
// through them, sums them up or closes them. A test gets an id from StartSearch and passes it to
// GetNextSearchPage, FinishSearch or CloseEnumeration; once a search has been exhausted, finished
// or closed, its id is unknown. Instance() is one object for the whole process, so the tests share
// it and only the ids keep their searches apart. The stress test does the same from six threads at
// once and counts results that differ from the expected ones.
std::size_t CountEntries(const std::wstring& page) {
  std::size_t count = 0;
  // The space after the tag name keeps the enclosing "<lists" element out of the count.
  for (auto at = page.find(L"<list "); at != std::wstring::npos; at = page.find(L"<list ", at + 1)) ++count;
  return count;
}

TEST(FlrEnumRegistryTest, SearchOverMoreThanAThousandEntriesComesInPagesOfAThousand) {
  temp_dir_t dir;
  // 1500 files make one full page of 1000 and a last one of 500.
  for (int i = 0; i < 1500; ++i) write_file(dir / ("f" + std::to_string(i) + ".txt"), "");
  auto& registry = CFLREnumRegistry::Instance();
  std::wstring document;
  const std::string id = registry.StartSearch(util::utf8_to_wstr(dir.path()), L"*.txt", L"", document);

  std::wstring page;
  ASSERT_TRUE(registry.GetNextSearchPage(id, page));
  EXPECT_EQ(CountEntries(page), 1000u);
  EXPECT_EQ(page.find(L"<lists"), 0u);
  // The result says whether more pages follow, not whether this one was filled: the last page
  // returns false and still carries 500 entries.
  EXPECT_FALSE(registry.GetNextSearchPage(id, page));
  EXPECT_EQ(CountEntries(page), 500u);
  // The exhausted search is gone: the next request leaves the page alone.
  page = L"kept";
  EXPECT_FALSE(registry.GetNextSearchPage(id, page));
  EXPECT_EQ(page, L"kept");
}

TEST(FlrEnumRegistryTest, FinishSearchSumsRegularFilesOnlyAndDropsTheSearch) {
  temp_dir_t dir;
  write_file(dir / "a", std::string(10, 'a'));
  write_file(dir / "b", std::string(20, 'b'));
  ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
  auto& registry = CFLREnumRegistry::Instance();
  std::wstring document;
  const std::string id = registry.StartSearch(util::utf8_to_wstr(dir.path()), L"", L"", document);
  // 10 + 20 = 30. Following the link to "a" would make it 40.
  EXPECT_EQ(registry.FinishSearch(id), 30u);
  EXPECT_EQ(registry.FinishSearch(id), 0u);
  std::wstring page = L"kept";
  EXPECT_FALSE(registry.GetNextSearchPage(id, page));
  EXPECT_EQ(page, L"kept");
}

TEST(FlrEnumRegistryTest, UnknownIdsAreNoErrorAndClosedEnumerationsAreGone) {
  auto& registry = CFLREnumRegistry::Instance();
  std::wstring page = L"kept";
  EXPECT_FALSE(registry.GetNextListingPage("{no-such-id}", page));
  EXPECT_FALSE(registry.GetNextSearchPage("{no-such-id}", page));
  EXPECT_EQ(page, L"kept");
  EXPECT_EQ(registry.FinishSearch("{no-such-id}"), 0u);
  registry.CloseEnumeration("{no-such-id}");

  temp_dir_t dir;
  write_file(dir / "a", "x");
  std::wstring document;
  const std::string id = registry.StartSearch(util::utf8_to_wstr(dir.path()), L"", L"", document);
  registry.CloseEnumeration(id);
  EXPECT_FALSE(registry.GetNextSearchPage(id, page));
  EXPECT_EQ(page, L"kept");
}

TEST(FlrEnumRegistryTest, OneRegistryHoldsTheContextTheViewReads) {
  EXPECT_EQ(&CFLREnumRegistry::Instance(), &CFLREnumRegistry::Instance());
  EXPECT_EQ(CFLREnumRegistry::Instance().GetContext(), CFLREnumRegistry::Instance().GetContext());
  // Both calls lead to the same context, so a mapping rule added through one is seen through the
  // other.
  EXPECT_EQ(CFLREnumRegistry::Instance().GetContext(), fslib::GetProcessFLRContext());
}

}  // namespace

#include <atomic>
#include <thread>

namespace {

TEST(FlrEnumRegistryStressTest, ThreadsStartPageFinishAndCloseSearchesAtOnce) {
  temp_dir_t dir;
  for (int i = 0; i < 50; ++i)
    write_file(dir / ("f" + std::to_string(i)), std::string(static_cast<std::size_t>(i), 'x'));
  const std::wstring folder = util::utf8_to_wstr(dir.path());
  auto& registry = CFLREnumRegistry::Instance();
  std::atomic<int> wrongTotals{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        std::wstring document, page;
        const std::string id = registry.StartSearch(folder, L"", L"", document);
        // The sum makes each thread rotate through the three endings, while neighbouring threads
        // end their searches differently in the same round.
        switch ((t + round) % 3) {
          case 0:
            while (registry.GetNextSearchPage(id, page)) {
            }
            break;
          case 1:
            // 0 + 1 + ... + 49 bytes.
            if (registry.FinishSearch(id) != 1225u) ++wrongTotals;
            break;
          default:
            registry.CloseEnumeration(id);
        }
        // However the search ended, its id must be unknown by now, so a true result counts as an
        // error too.
        if (registry.GetNextSearchPage(id, page)) ++wrongTotals;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrongTotals.load(), 0);
}

}  // namespace
