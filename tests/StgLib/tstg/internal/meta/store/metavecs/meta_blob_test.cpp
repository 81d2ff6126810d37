// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/meta_blob.h"

#include <gtest/gtest.h>

#include "tests/StgLib/tstg/internal/meta/store/metavecs/metastore_test_support.h"

#include <map>

#include "core/exc/exceptions.h"
#include "tests/StgLib/tstg/internal/meta/pool_test_support.h"
#include "tests/support/bytes.h"

namespace {

using namespace stglib::tstg;

// Reads the link kept in bytes 0 to 7 of a blob page straight from the pool, so a test can check
// the stored chain without going through CMetaBlobRW.
std::uint64_t blob_next_of(pooltest::pool_t& pool, std::uint64_t page) {
  std::uint64_t next;
  // The page pointer is a temporary that lasts until the end of this statement, so the value is
  // copied out instead of keeping an address into the page.
  std::memcpy(&next, pool.allocator->OpenPageRO(page).get(), 8);
  return next;
}

// The size is a 4-byte field right behind the 8-byte link. Together they make a 12-byte head,
// which leaves 4096 - 12 = 4084 bytes of a page for data, the number the tests below count with.
std::uint32_t blob_size_of(pooltest::pool_t& pool, std::uint64_t page) {
  std::uint32_t size;
  std::memcpy(&size, pool.allocator->OpenPageRO(page).get() + 8, 4);
  return size;
}

CMetaBlobRW::data_ptr_t blob_pattern(std::uint64_t size) {
  auto data = std::make_shared<CMetaBlobRW::data_t>(size);
  // Keeps the low eight bits, giving 3, 10, 17 and so on. The pattern repeats after 256 bytes, and
  // 4084 is not a multiple of 256, so the data of neighbouring pages starts with different bytes
  // and swapped pages show up.
  for (std::uint64_t i = 0; i < size; ++i) (*data)[i] = static_cast<char>(i * 7 + 3);
  return data;
}

TEST(MetaBlobTest, ANewBlobIsARootPageWithNextMinusOneAndEightZeroBytes) {
  pooltest::pool_t pool;
  const std::uint64_t root = CMetaBlobRW::CreateBlob(pool.allocator);
  const std::string bytes = pool.page_bytes(root);
  // The eight zero bytes cover the 4-byte size and the first four data bytes.
  EXPECT_TRUE(testsupport::same_bytes(bytes.substr(0, 16), std::string(8, '\xFF') + std::string(8, '\0')));
  EXPECT_TRUE(CMetaBlobRW(root, pool.allocator).Read()->empty());
}

TEST(MetaBlobTest, PageCountFollowsTheSizeAndBytesLieWhereTheLayoutSays) {
  struct case_t {
    std::uint64_t size;
    std::size_t pages;
  };
  // The sizes sit on the page boundaries: 4084 bytes just fill one page, 4085 need a second page
  // for a single byte, and size 0 still has the root.
  for (const case_t c : {case_t{0, 1}, case_t{1, 1}, case_t{4084, 1}, case_t{4085, 2}, case_t{3 * 4084, 3}}) {
    pooltest::pool_t pool;
    const std::uint64_t root = CMetaBlobRW::CreateBlob(pool.allocator);
    CMetaBlobRW(root, pool.allocator).Write(blob_pattern(c.size));
    // Opened again after the write, so the page list comes from the stored links and not from the
    // object that wrote them.
    CMetaBlobRW blob(root, pool.allocator);
    ASSERT_EQ(blob.GetPages().size(), c.pages) << c.size;
    EXPECT_EQ(blob_size_of(pool, root), c.size);
    EXPECT_EQ(blob_next_of(pool, blob.GetPages().back()), ~std::uint64_t{0});
    const auto expected = blob_pattern(c.size);
    // 1021 is a quarter of 4084, so the probes hit offsets 0, 1021, 2042 and 3063 of each page's
    // data. For example k = 5105 is page 1, byte 12 + 1021 = 1033. With size 4085 the last probe
    // is k = 4084, the lone byte on the second page.
    for (std::uint64_t k = 0; k < c.size; k += 1021) {
      const std::string page = pool.page_bytes(blob.GetPages()[k / 4084]);
      EXPECT_EQ(page[12 + k % 4084], (*expected)[k]) << k;
    }
    EXPECT_TRUE(testsupport::same_bytes(*blob.Read(), *expected));
  }
}

TEST(MetaBlobTest, ShrinkingToZeroFreesThePagesBehindTheRoot) {
  pooltest::pool_t pool;
  const std::uint64_t root = CMetaBlobRW::CreateBlob(pool.allocator);
  CMetaBlobRW(root, pool.allocator).Write(blob_pattern(3 * 4084));
  // The page ids must be noted before shrinking, because afterwards the chain no longer leads to
  // them.
  const auto pages = CMetaBlobRW(root, pool.allocator).GetPages();
  CMetaBlobRW(root, pool.allocator).Write(blob_pattern(0));
  EXPECT_EQ(blob_next_of(pool, root), ~std::uint64_t{0});
  EXPECT_EQ(blob_size_of(pool, root), 0u);
  // pages[0] is the root, which outlives the shrinking and goes with FreeBlob below. The final
  // count of 0 then shows that no page was left behind.
  EXPECT_TRUE(pool.is_free(pages[1]));
  EXPECT_TRUE(pool.is_free(pages[2]));
  EXPECT_TRUE(CMetaBlobRW(root, pool.allocator).Read()->empty());
  CMetaBlobRW::FreeBlob(root, pool.allocator);
  EXPECT_TRUE(pool.is_free(root));
  EXPECT_EQ(pool.used_pages(), 0u);
}

TEST(MetaBlobTest, RootOfMinusOneIsRefusedAndFreeingItDoesNothing) {
  pooltest::pool_t pool;
  // The constructor itself has to throw, as neither Read nor Write is called. FreeBlob takes the
  // same id as nothing to free.
  EXPECT_EQ(storetest::message_of([&] { CMetaBlobRW(~std::uint64_t{0}, pool.allocator); }),
            "Meta-blob is not initialized.");
  EXPECT_NO_THROW(CMetaBlobRW::FreeBlob(~std::uint64_t{0}, pool.allocator));
}

TEST(MetaBlobTest, ASizeLargerThanTheChainIsRefusedOnRead) {
  pooltest::pool_t pool;
  const std::uint64_t root = CMetaBlobRW::CreateBlob(pool.allocator);
  CMetaBlobRW(root, pool.allocator).Write(blob_pattern(100));
  // 5000 bytes need two pages, but the chain written for 100 bytes has one. The claimed size is
  // patched into the root at byte 8, behind the link.
  const std::uint32_t claimed = 5000;
  std::memcpy(pool.allocator->OpenPageRW(root).get() + 8, &claimed, 4);
  const std::string message = storetest::message_of([&] { CMetaBlobRW(root, pool.allocator).Read(); });
  // Searches for the sentence inside the message, so text around it does not matter.
  EXPECT_NE(message.find("The length of the blob's list of pages [1] does not correlate to the declared blob size "
                         "[5000]."),
            std::string::npos)
      << message;
}

TEST(MetaBlobTest, WritesKeepThisBuildsPageLimit) {
  pooltest::pool_t pool;
  const std::uint64_t root = CMetaBlobRW::CreateBlob(pool.allocator);
  // The largest accepted blob fills two pages fewer than the limit. One byte more needs
  // kMetaBlobWritePageLimit - 1 pages and is refused already, although the limit itself is not
  // reached.
  const std::uint64_t largest = (kMetaBlobWritePageLimit - 2) * 4084;
  CMetaBlobRW(root, pool.allocator).Write(blob_pattern(largest));
  EXPECT_EQ(CMetaBlobRW(root, pool.allocator).GetPages().size(), kMetaBlobWritePageLimit - 2);
  EXPECT_EQ(storetest::message_of([&] { CMetaBlobRW(root, pool.allocator).Write(blob_pattern(largest + 1)); }),
            "Cannot allocate pages in meta blob: number of required pages (" +
                std::to_string(kMetaBlobWritePageLimit - 1) + ") exceeds the limit (" +
                std::to_string(kMetaBlobWritePageLimit) + ").");
}

// Pages whose next fields are computed: page i points to i + 1 up to the
// chain's last page. Chains of any length cost no memory.
class computed_chain_t : public IMetaBlobPages {
 public:
  // loopTo: where the last page links; none ends the chain there.
  explicit computed_chain_t(std::uint64_t length, std::uint64_t loopTo = kNone) : m_length(length), m_loopTo(loopTo) {}
  page_ro_ptr_t OpenPageRO(std::uint64_t pageId) override {
    ++opened;
    // A chain walk reads only the next field: the fake page is that long.
    auto page = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[8]());
    // With length 3 page 0 links to 1, page 1 to 2, and page 2 to m_loopTo: kNone ends the chain,
    // while a page id closes a loop.
    std::uint64_t next = pageId + 1 < m_length ? pageId + 1 : m_loopTo;
    std::memcpy(page.get(), &next, 8);
    return page;
  }
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  // Counts the pages handed out, so a test can tell how far a walk went before it stopped.
  std::uint64_t opened = 0;
  // The three changing calls throw, so a walk that tries to write, allocate or free shows up as an
  // exception with the wrong message.
  page_rw_ptr_t OpenPageRW(std::uint64_t) override { throw exc::runtime_exc_t("read only"); }
  std::uint64_t AllocPage() override { throw exc::runtime_exc_t("read only"); }
  void FreePage(std::uint64_t) override { throw exc::runtime_exc_t("read only"); }

 private:
  std::uint64_t m_length;
  std::uint64_t m_loopTo;
};

TEST(MetaBlobTest, BothBuildsOpenChainsBelowTheLargerLimitAndRefuseLongerOnes) {
  // The boundary lies between these two lengths: 524287 pages open, and 524288 are refused
  // already.
  EXPECT_EQ(CMetaBlobRW(0, std::make_shared<computed_chain_t>(524287)).GetPages().size(), 524287u);
  EXPECT_EQ(storetest::message_of([] { CMetaBlobRW(0, std::make_shared<computed_chain_t>(524288)); }),
            "Metablob refers to more than [524288] pages.");
}

// A loop is named at its first repeated page, before the walk runs on to the
// step limit.
TEST(MetaBlobTest, AChainThatLoopsIsRefusedAtTheRepeatedPage) {
  struct case_t {
    std::uint64_t length;
    std::uint64_t loopTo;
  };
  // The last page links back to the root, to the middle and to itself, and the last case is a root
  // that links to itself.
  for (const case_t c : {case_t{3, 0}, case_t{3, 1}, case_t{3, 2}, case_t{1, 0}}) {
    SCOPED_TRACE(std::to_string(c.length) + " -> " + std::to_string(c.loopTo));
    const auto pages = std::make_shared<computed_chain_t>(c.length, c.loopTo);
    EXPECT_EQ(storetest::message_of([&] { CMetaBlobRW(0, pages); }),
              "Metablob is corrupted: its page chain returns to page [" + std::to_string(c.loopTo) + "].");
    // The repeated page is recognised by its id without being opened again. For 3 -> 1 the walk
    // opens pages 0, 1 and 2, then meets 1 and stops at three.
    EXPECT_EQ(pages->opened, c.length);
    // FreeBlob walks first and frees nothing of a damaged chain (FreePage would throw here).
    EXPECT_EQ(storetest::message_of([&] { CMetaBlobRW::FreeBlob(0, *pages); }),
              "Metablob is corrupted: its page chain returns to page [" + std::to_string(c.loopTo) + "].");
  }
}

}  // namespace
