// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/sec_allocator.h"
#include "core/exc/exceptions.h"
#include "core/util/bytes.h"
#include "core/util/hex_str.h"
#include "core/util/secure_zero.h"
#include "core/util/str_t.h"
#include "tests/support/exception_text.h"

namespace {

TEST(StrT, MissingFormIsFilledInOnceAndKept) {
  const util::str_t wide(std::wstring(L"caf\x00e9"));
  EXPECT_FALSE(wide.has_str());
  const std::string& narrow = wide.str();
  EXPECT_EQ(narrow, "caf\xC3\xA9");
  EXPECT_TRUE(wide.has_str());
  EXPECT_TRUE(wide.has_wstr());
  EXPECT_EQ(&wide.str(), &narrow);

  const util::str_t fromNarrow("dir/\xE2\x82\xAC");
  EXPECT_FALSE(fromNarrow.has_wstr());
  EXPECT_EQ(fromNarrow.wstr(), L"dir/\x20ac");

  const util::str_t empty;
  EXPECT_TRUE(empty.has_str());
  EXPECT_TRUE(empty.has_wstr());
  EXPECT_EQ(empty.str(), "");
}

TEST(StrT, OrderingComparesWideFormsWhenOneSideLacksTheNarrowForm) {
  util::str_t::less less;
  // Narrow against narrow compares bytes: "\xC3\xA9" (e acute) sorts after "z".
  EXPECT_TRUE(less(util::str_t("z"), util::str_t("\xC3\xA9")));
  // Narrow only against wide only: the narrow side is converted and wide forms compared.
  const util::str_t narrowOnly("b");
  EXPECT_TRUE(less(narrowOnly, util::str_t(std::wstring(L"c"))));
  EXPECT_TRUE(narrowOnly.has_wstr());
  EXPECT_FALSE(less(util::str_t(std::wstring(L"c")), util::str_t("b")));
  EXPECT_TRUE(less(util::str_t("ab"), util::str_t("abc")));

  util::str_t::less_no_case noCase;
  EXPECT_FALSE(noCase(util::str_t("ABC"), util::str_t("abc")));
  EXPECT_FALSE(noCase(util::str_t("abc"), util::str_t(std::wstring(L"ABC"))));
  EXPECT_TRUE(noCase(util::str_t("ABC"), util::str_t(std::wstring(L"abd"))));

  std::map<util::str_t, int, util::str_t::less_no_case> byName;
  byName[util::str_t("Disk")] = 1;
  byName[util::str_t(std::wstring(L"disk"))] = 2;
  EXPECT_EQ(byName.size(), 1u);
}

TEST(HexStr, PaddedToTwiceTheValueSize) {
  EXPECT_EQ(util::to_hex_str(std::uint8_t{10}), "0x0a");
  EXPECT_EQ(util::to_hex_str(std::uint16_t{0xBEEF}), "0xbeef");
  EXPECT_EQ(util::to_hex_str(std::int32_t{-1}), "0xffffffff");
  EXPECT_EQ(util::to_hex_str(std::uint32_t{255}), "0x000000ff");
  EXPECT_EQ(util::to_hex_str(std::uint64_t{255}), "0x00000000000000ff");
  EXPECT_EQ(util::to_hex_str(static_cast<unsigned long long>(1) << 63), "0x8000000000000000");
  int object = 0;
  const std::string address = util::to_hex_str(static_cast<const void*>(&object));
  EXPECT_EQ(address.size(), 18u);
  EXPECT_EQ(std::strtoull(address.c_str() + 2, nullptr, 16), reinterpret_cast<std::uintptr_t>(&object));
}

TEST(SecureZero, ClearsExactlyTheGivenLength) {
  unsigned char buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  util::secure_zero(buffer, 0);
  EXPECT_EQ(buffer[0], 1);
  util::secure_zero(buffer + 2, 4);
  const unsigned char expected[8] = {1, 2, 0, 0, 0, 0, 7, 8};
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 8), std::vector<unsigned char>(expected, expected + 8));
}

// Records, for every buffer handed back, whether all of its bytes were zero.
struct freed_log_t {
  std::vector<bool> allZero;
  std::vector<std::size_t> sizes;
};
freed_log_t* g_freed = nullptr;

template <class T>
struct checking_allocator_t {
  using value_type = T;
  checking_allocator_t() = default;
  template <class U>
  checking_allocator_t(const checking_allocator_t<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(p);
    bool zero = true;
    for (std::size_t i = 0; i < n * sizeof(T); ++i) zero = zero && bytes[i] == 0;
    g_freed->allZero.push_back(zero);
    g_freed->sizes.push_back(n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const checking_allocator_t<U>&) const {
    return true;
  }
};

TEST(SecAllocator, WipesEveryReleasedBufferOverItsWholeCapacity) {
  freed_log_t log;
  g_freed = &log;
  {
    std::vector<std::uint8_t, crypto::sec_allocator_t<std::uint8_t, checking_allocator_t<std::uint8_t>>> key;
    key.reserve(4);
    for (int i = 0; i < 100; ++i) key.push_back(static_cast<std::uint8_t>(0xA5));  // grows several times
    key.resize(10);  // the unused capacity still holds key bytes
  }
  g_freed = nullptr;
  ASSERT_GE(log.allZero.size(), 3u);
  for (std::size_t i = 0; i < log.allZero.size(); ++i) EXPECT_TRUE(log.allZero[i]) << "buffer " << i;
  EXPECT_GE(log.sizes.back(), 100u);

  // The wiping byte vector of the code base uses this allocator.
  static_assert(std::is_same_v<util::sec_byte_vector_t::allocator_type, crypto::sec_allocator_t<std::uint8_t>>);
}

}  // namespace
