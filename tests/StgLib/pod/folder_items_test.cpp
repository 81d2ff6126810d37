// SPDX-License-Identifier: GPL-3.0-or-later
// The "Items" listing of a remote folder, read from bytes written down from its layout.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "StgLib/stglib/pod/folder_items.h"
#include "StgLib/stglib/pod/protocol_buffers.h"
#include "tests/support/exception_text.h"

namespace folder_items_test {

using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CFastBufferStream;
using stglib::tstg::SStgItemInfo;

// Each int is narrowed to one byte and appended by itself, so zero bytes stay in the string and
// values up to 0xff can be written as plain numbers.
std::string bytes_of(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// kind 1 "sub" 0; kind 3 "a.vmdk" 0x1000; kind 5 "" 7
const std::string kItem1 = bytes_of({1, 0, 0, 0, 3, 0, 0, 0, 's', 'u', 'b', 0, 0, 0, 0, 0, 0, 0, 0});
// An item is four bytes of kind, four of name length, the name without a terminator and eight of
// size, low byte first. Here the length is 6 and the size bytes 0, 0x10 give 0x1000, printed later
// as 4096.
const std::string kItem2 = bytes_of({3, 0, 0, 0, 6, 0, 0, 0, 'a', '.', 'v', 'm', 'd', 'k', 0, 0x10, 0, 0, 0, 0, 0, 0});
// With a name length of 0 the size follows at once, at offset 8. Cutting this item to 10 bytes
// therefore leaves two of the eight size bytes.
const std::string kItem3 = bytes_of({5, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0});

// Copies the integer as it lies in memory, which matches the low-byte-first items on a
// little-endian host. The explicit length keeps the zero bytes.
std::string count_of(std::uint64_t count) { return std::string(reinterpret_cast<const char*>(&count), 8); }

std::string stg_count_of(std::int32_t count) { return std::string(reinterpret_cast<const char*>(&count), 4); }

// The reader is a parameter so both listings run through the same steps. The items come by
// reference, so whatever was appended before a failure is still there for the test to inspect.
template <class Read>
std::string read_with(Read read, const std::string& bytes, std::vector<SStgItemInfo>& items) {
  // The buffer is made for exactly the bytes given, so a count or length that promises more has to
  // end in the boundary failure.
  auto buffer = std::make_shared<CFastBuffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  CFastBufferStream stream(buffer);
  return testsupport::first_msg_of([&] { read(stream, items); });
}

std::string read_into(const std::string& bytes, std::vector<SStgItemInfo>& items) {
  return read_with(stglib::pod::ReadFolderItems, bytes, items);
}

// Writes each item as kind:name:size; in list order, so an empty name shows as two colons in a
// row, as in "5::7;".
std::string describe(const std::vector<SStgItemInfo>& items) {
  std::string out;
  for (const auto& item : items)
    out += std::to_string(item.kind) + ":" + item.name + ":" + std::to_string(item.size) + ";";
  return out;
}

TEST(FolderItems, ListingsAppendTheirItemsToWhatTheCallerHolds) {
  struct case_t {
    std::string name;
    std::string bytes;
    std::string items;  // after the caller's own item "0:mine:9;"
    std::string failure;
  };
  // The overlong name announces 0x7fffffff bytes where one is left. It fails before its item is
  // added, so the caller's item stands alone.
  const std::vector<case_t> cases = {
      {"none", count_of(0), "0:mine:9;", testsupport::kNoException},
      {"three", count_of(3) + kItem1 + kItem2 + kItem3, "0:mine:9;1:sub:0;3:a.vmdk:4096;5::7;",
       testsupport::kNoException},
      // A damaged count ends where the bytes end, keeping what was read.
      {"huge count, third item cut", count_of(0xFFFFFFFF) + kItem1 + kItem2 + kItem3.substr(0, 10),
       "0:mine:9;1:sub:0;3:a.vmdk:4096;", "Attempted to read beyond buffer boundary."},
      {"name longer than the bytes", count_of(1) + bytes_of({1, 0, 0, 0, 0xff, 0xff, 0xff, 0x7f, 'x'}), "0:mine:9;",
       "Attempted to read beyond buffer boundary."},
      {"no count", std::string(5, '\0'), "0:mine:9;", "Attempted to read beyond buffer boundary."},
  };
  for (const case_t& c : cases) {
    std::vector<SStgItemInfo> items{{0, "mine", 9}};
    EXPECT_EQ(read_into(c.bytes, items), c.failure) << c.name;
    EXPECT_EQ(describe(items), c.items) << c.name;
  }
}

// A storage's listing counts in 32 bits, taken as signed; a negative count means none.
TEST(StgItems, ListingsAppendTheirItemsAndANegativeCountMeansNone) {
  struct case_t {
    std::string name;
    std::string bytes;
    std::string items;  // after the caller's own item "0:mine:9;"
    std::string failure;
  };
  // A negative count leaves the item bytes after it unread and is no failure. With INT32_MAX the
  // second item is cut to 5 bytes, its kind and one byte of the name length, so the first item
  // alone is kept.
  const std::vector<case_t> cases = {
      {"none", stg_count_of(0), "0:mine:9;", testsupport::kNoException},
      {"two", stg_count_of(2) + kItem1 + kItem2, "0:mine:9;1:sub:0;3:a.vmdk:4096;", testsupport::kNoException},
      {"0xFFFFFFFF is -1", stg_count_of(-1) + kItem1, "0:mine:9;", testsupport::kNoException},
      {"most negative", stg_count_of(INT32_MIN) + kItem1, "0:mine:9;", testsupport::kNoException},
      {"largest, second item cut", stg_count_of(INT32_MAX) + kItem1 + kItem2.substr(0, 5), "0:mine:9;1:sub:0;",
       "Attempted to read beyond buffer boundary."},
      {"third item cut", stg_count_of(3) + kItem1 + kItem2 + kItem3.substr(0, 10), "0:mine:9;1:sub:0;3:a.vmdk:4096;",
       "Attempted to read beyond buffer boundary."},
      {"no count", std::string(3, '\0'), "0:mine:9;", "Attempted to read beyond buffer boundary."},
  };
  for (const case_t& c : cases) {
    std::vector<SStgItemInfo> items{{0, "mine", 9}};
    // The read has to come before describe, which looks at the same vector. Both checks are
    // non-fatal, so a wrong message does not hide a wrong list.
    EXPECT_EQ(read_with(stglib::pod::ReadStgItems, c.bytes, items), c.failure) << c.name;
    EXPECT_EQ(describe(items), c.items) << c.name;
  }
}

}  // namespace folder_items_test
