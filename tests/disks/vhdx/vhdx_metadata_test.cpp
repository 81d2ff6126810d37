// SPDX-License-Identifier: GPL-3.0-or-later
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "disks/vhdx/vhdx_buffer_partition.h"
#include "disks/vhdx/vhdx_file_partition.h"
#include "disks/vhdx/vhdx_metadata.h"
#include "tests/disks/vhdx/vhdx_test_support.h"

namespace vhdx_metadata_test {

using namespace disklib::vhdx;
using namespace disklib::vhdx::region;
using namespace disklib::vhdx::metadata;
using testing::ElementsAre;
using testing::HasSubstr;
using vhdx_test::put16;
using vhdx_test::put32;
using vhdx_test::put64;

// Checks that a VHDX metadata region is parsed, queried by property path, changed and written back
// with the expected layout. Each test lays a region out by hand in a memory file, or builds one
// with CreateNew, and then looks at property values, error texts or raw bytes. region_t holds the
// file and a window over the same bytes, so what write() stores shows up in file->bytes and a
// second read() parses it again. Order matters: put() wipes the whole region, so it has to come
// before read().
constexpr std::uint32_t kRegion = 1048576;
// Matches none of the known item GUIDs, so an entry that carries it is kept as a raw item named
// after its table index, such as "$3".
const char* const kUnknown = "{11223344-5566-7788-99aa-bbccddeeff00}";

// One table entry plus the bytes it points at. The claimed length is separate from the data so
// that a row can lie about it, for example one byte of data with a length of 0xFFFFFFF0.
struct item_t {
  const char* guid;
  std::uint32_t offset;
  std::vector<std::uint8_t> data;
  std::uint32_t flags = 0;
  std::uint32_t length = ~0u;  // the data's size unless set
};

std::vector<std::uint8_t> le32(std::uint32_t v) {
  std::vector<std::uint8_t> b(4);
  put32(b, 0, v);
  return b;
}
std::vector<std::uint8_t> le64(std::uint64_t v) {
  std::vector<std::uint8_t> b(8);
  put64(b, 0, v);
  return b;
}
// Takes the first vector by value, so the caller's copy stays untouched while the second is
// appended to it.
std::vector<std::uint8_t> cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The metadata region laid out by hand: "metadata", the count, the entries and the items' bytes.
struct region_t {
  std::shared_ptr<vhdx_test::mem_file_t> file = vhdx_test::make_file(kRegion);
  // Spans the file from offset 0 over its full length, so offsets in the region and indexes into
  // file->bytes are the same numbers.
  base::partition_ptr_t window =
      std::make_shared<base::CVhdxBufferPartition>(std::make_shared<base::CVhdxFilePartition>(file), 0, kRegion);

  // A count of 0xFFFF means "as many as there are items"; another value is stored as given, which
  // lets a test claim 2048 entries while only 2047 are laid out. Item data is copied without a
  // bounds check, so offset plus data size must stay within kRegion.
  void put(const std::vector<item_t>& items, std::uint16_t count = 0xFFFF) {
    auto& b = file->bytes;
    std::fill(b.begin(), b.end(), 0);
    vhdx_test::put_ascii(b, 0, "metadata");
    put16(b, 10, count == 0xFFFF ? static_cast<std::uint16_t>(items.size()) : count);
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The table starts after a 32-byte header and each entry takes 32 bytes: GUID at +0, offset
      // at +16, length at +20, flags at +24. Entry 2 therefore starts at 96. With 2047 entries the
      // table ends at 32 + 32 * 2047 = 65536, exactly where the first item may begin.
      const std::size_t e = 32 + 32 * i;
      vhdx_guid_t(items[i].guid).ToBytes(b.data() + e);
      put32(b, e + 16, items[i].offset);
      put32(b, e + 20, items[i].length == ~0u ? static_cast<std::uint32_t>(items[i].data.size()) : items[i].length);
      put32(b, e + 24, items[i].flags);
      std::copy(items[i].data.begin(), items[i].data.end(), b.begin() + items[i].offset);
    }
  }
  std::shared_ptr<CVhdxMetadata> read() {
    auto metadata = std::make_shared<CVhdxMetadata>(window);
    metadata->read(window);
    return metadata;
  }
};

// Turns a throw into text so that rows can compare messages. Only exceptions derived from
// std::exception are caught; another type would escape and fail the test.
std::string error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

// The items lie back to back from 65536: 8 bytes, 8, 4, 4 and 16, which gives the offsets below.
// In the flags, 4 marks an item as required and 2 as belonging to the virtual disk, so 6 is both.
// The disk size of 10737418240 does not fit in 32 bits, so a truncated read would show.
std::vector<item_t> standard_items() {
  return {{guids::kFileParameters, 65536, cat(le32(33554432), le32(0)), 4},
          {guids::kVirtualDiskSize, 65544, le64(10737418240ull), 6},
          {guids::kLogicalSectorSize, 65552, le32(512), 6},
          {guids::kPhysicalSectorSize, 65556, le32(4096), 6},
          {guids::kPage83, 65560, std::vector<std::uint8_t>(16, 0xA5), 6}};
}

TEST(VhdxMetadata, ReadsTheStandardItemsAndAnswersPaths) {
  region_t r;
  r.put(standard_items());
  const auto m = r.read();
  EXPECT_EQ(m->Uint32Property("FileParameters.BlockSize"), 33554432u);
  EXPECT_FALSE(m->BooleanProperty("FileParameters.LeaveBlocksAllocated"));
  // The entry's flags are 4, so the required bit is set and the virtual disk bit is not. These two
  // answers come from the table entry, while LeaveBlocksAllocated comes from the item's own data.
  EXPECT_FALSE(m->BooleanProperty("FileParameters.IsVirtualDisk"));
  EXPECT_TRUE(m->BooleanProperty("FileParameters.IsRequired"));
  EXPECT_EQ(m->Uint64Property("VirtualDiskSize.VirtualDiskSize"), 10737418240ull);
  EXPECT_EQ(m->Uint32Property("LogicalSectorSize.LogicalSectorSize"), 512u);
  EXPECT_EQ(m->Uint32Property("PhysicalSectorSize.PhysicalSectorSize"), 4096u);
  EXPECT_EQ(m->GuidProperty("Page83.DataGuid").ToString(), "{a5a5a5a5-a5a5-a5a5-a5a5-a5a5a5a5a5a5}");
  EXPECT_EQ(m->GuidProperty("Page83.Guid").ToString(), guids::kPage83);
  // Offset and Length are answered for the entry itself, next to the properties decoded from the
  // item's bytes.
  EXPECT_EQ(m->Uint32Property("VirtualDiskSize.Offset"), 65544u);
  EXPECT_EQ(m->Uint32Property("VirtualDiskSize.Length"), 8u);
  struct row_t {
    std::function<void()> call;
    const char* error;
  };
  // The rows fail at different stages. A path without a dot is refused as a path;
  // "FileParameters." has its dot, so the object is found and the empty property name fails there;
  // an absent object fails in the lookup. The last row names a property that exists, but asks for
  // it as a string, so the type has to match too.
  const row_t rows[] = {
      {[&] { m->Uint32Property("FileParameters"); },
       "VHDx: Incorrect property path 'FileParameters' (examples: 'ObjectName.PropertyName', "
       "'ObjectName.PropertyName[3]')"},
      {[&] { m->Uint32Property(""); }, "VHDx: Incorrect property path ''"},
      {[&] { m->Uint32Property("FileParameters."); }, "VHDx:FileParameters: No {uint32} property with name ''"},
      {[&] { m->Uint32Property("VirtualDiskSize.BlockSize"); },
       "VHDx:VirtualDiskSize: No {uint32} property with name 'BlockSize'"},
      {[&] { m->Uint64Property("ParentLocator.KeyValueCount"); },
       "VHDx:CVhdxMetadata: Failed to get metaobject with name 'ParentLocator'"},
      {[&] { m->StringProperty("Page83.DataGuid"); }, "VHDx:Page83: No {string} property with name 'DataGuid'"},
  };
  for (const auto& row : rows) EXPECT_THAT(error_of(row.call), HasSubstr(row.error));
}

TEST(VhdxMetadata, EntryCountAndItemLengthsAreChecked) {
  struct row_t {
    const char* name;
    std::vector<item_t> items;
    std::uint16_t count;
    const char* error;
  };
  std::vector<item_t> many;
  // All 2047 entries share one GUID and one offset. The read still succeeds, so neither repeated
  // unknown GUIDs nor overlapping items are refused.
  for (int i = 0; i < 2047; ++i) many.push_back({kUnknown, 65536, {1}});
  // A null error means the read must succeed. In the last row the item starts 4 bytes before the
  // region's end and claims 8, so it runs 4 bytes over; its data is left empty because put() would
  // otherwise copy past the vector.
  const row_t rows[] = {
      {"2047 entries", many, 0xFFFF, nullptr},
      {"2048 entries", many, 2048,
       "VHDx:CVhdxMetadata.read: Too many entries (entry count: 2048, maximum entry count: 2047)"},
      {"no entries", {}, 0xFFFF, nullptr},
      {"file parameters of 12 bytes", {{guids::kFileParameters, 65536, std::vector<std::uint8_t>(12)}}, 0xFFFF,
       "VHDx:FileParametersMeta.read: Failed to read data, incorrect length (requested length: 12, needed length: 8)"},
      {"page 83 of 8 bytes", {{guids::kPage83, 65536, std::vector<std::uint8_t>(8)}}, 0xFFFF,
       "VHDx:Page83Meta.read: Failed to read data, incorrect length (requested length: 8, needed length: 16)"},
      {"raw item of length 0", {{kUnknown, 65536, {}}}, 0xFFFF,
       "VHDx:RawMeta.read: Failed to read zero length metadata block"},
      // A claimed 4 GiB item is refused before anything is allocated for it.
      {"raw item of 4 GiB", {{kUnknown, 65536, {1}, 0, 0xFFFFFFF0u}}, 0xFFFF, "lies beyond the metadata region"},
      {"item past the region", {{guids::kVirtualDiskSize, kRegion - 4, {}, 0, 8}}, 0xFFFF, "Invalid read request."},
  };
  for (const auto& row : rows) {
    region_t r;
    r.put(row.items, row.count);
    std::shared_ptr<CVhdxMetadata> m;
    // The result is assigned inside the lambda, so a read that throws leaves m null and only the
    // message is checked.
    const std::string error = error_of([&] { m = r.read(); });
    if (!row.error) {
      EXPECT_EQ(error, "no failure") << row.name;
      continue;
    }
    EXPECT_THAT(error, HasSubstr(row.error)) << row.name;
  }
  region_t empty;
  empty.put({});
  const auto m = empty.read();
  EXPECT_TRUE(m->GetItems().empty());
  m->write();
  // The 16-bit count lies at bytes 10 and 11, the upper half of the little-endian word at 8, hence
  // the shift by 16.
  EXPECT_EQ(vhdx_test::get32(empty.file->bytes, 8) >> 16, 0u);
}

TEST(VhdxMetadata, WriteLaysItemsOutFrom64KiBInNameOrderAndKeepsUnknownItems) {
  region_t r;
  auto items = standard_items();
  // Placed at index 3 and at a distant offset, 200000, so that both its generated name and its
  // move to the front of the item area can be seen.
  items.insert(items.begin() + 3, item_t{kUnknown, 200000, std::vector<std::uint8_t>(40, 0x3E), 5});
  r.put(items);
  auto m = r.read();
  // The number in the name is the entry's position in the table that was read. An ASSERT is used
  // because the layout below makes sense only if this item was kept.
  ASSERT_TRUE(m->GetItems().count("$3"));
  m->write();
  const auto& b = r.file->bytes;
  EXPECT_EQ(vhdx_test::get32(b, 8) >> 16, 6u);
  // "$3" first, then the known items by name.
  struct placed_t {
    const char* guid;
    std::uint32_t offset;
    std::uint32_t length;
    std::uint32_t flags;
  };
  // Each offset is the previous one plus the previous length, with no padding: 65536 + 40 = 65576,
  // + 8 = 65584, + 4 = 65588, + 16 = 65604, + 4 = 65608. "$" sorts before the letters, and
  // "Page83" before "PhysicalSectorSize". Flags travel with their item, including the unknown
  // item's 5.
  const placed_t placed[] = {{kUnknown, 65536, 40, 5},
                             {guids::kFileParameters, 65576, 8, 4},
                             {guids::kLogicalSectorSize, 65584, 4, 6},
                             {guids::kPage83, 65588, 16, 6},
                             {guids::kPhysicalSectorSize, 65604, 4, 6},
                             {guids::kVirtualDiskSize, 65608, 8, 6}};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t e = 32 + 32 * i;
    EXPECT_EQ(vhdx_guid_t::FromBytes(b.data() + e).ToString(), placed[i].guid) << i;
    EXPECT_EQ(vhdx_test::get32(b, e + 16), placed[i].offset) << i;
    EXPECT_EQ(vhdx_test::get32(b, e + 20), placed[i].length) << i;
    EXPECT_EQ(vhdx_test::get32(b, e + 24), placed[i].flags) << i;
  }
  EXPECT_EQ(std::vector<std::uint8_t>(b.begin() + 65536, b.begin() + 65576), std::vector<std::uint8_t>(40, 0x3E));
  EXPECT_EQ(vhdx_test::get32(b, 65576), 33554432u);
  EXPECT_EQ(vhdx_test::get64(b, 65608), 10737418240ull);
  // The table's offsets stay those that were read.
  EXPECT_EQ(m->Uint32Property("VirtualDiskSize.Offset"), 65544u);
}

TEST(VhdxMetadata, CreateNewGivesTheStandardItemsOfABaseDisk) {
  region_t r;
  CVhdxMetadata m(r.window);
  m.CreateNew();
  m.SetUint32Property("FileParameters.BlockSize", 1048576);
  m.SetBooleanProperty("FileParameters.LeaveBlocksAllocated", true);
  m.SetUint64Property("VirtualDiskSize.VirtualDiskSize", 8388608);
  m.SetUint32Property("LogicalSectorSize.LogicalSectorSize", 512);
  m.SetUint32Property("PhysicalSectorSize.PhysicalSectorSize", 4096);
  m.SetGuidProperty("Page83.DataGuid", vhdx_guid_t(kUnknown));
  // CreateNew makes no parent locator, so asking for one throws instead of returning an empty
  // object.
  EXPECT_THROW(m.GetMetaObject("ParentLocator"), exc::runtime_exc_t);
  // Here the target window is passed in, whereas the other tests call write() without one after a
  // read.
  m.write(r.window);
  const auto& b = r.file->bytes;
  // Name order again, packed from 65536 by item sizes 8, 4, 16, 4 and 8; the last item starts at
  // 65536 + 8 + 4 + 16 + 4 = 65568.
  const std::pair<const char*, std::uint32_t> expected[] = {{guids::kFileParameters, 65536},
                                                            {guids::kLogicalSectorSize, 65544},
                                                            {guids::kPage83, 65548},
                                                            {guids::kPhysicalSectorSize, 65564},
                                                            {guids::kVirtualDiskSize, 65568}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(vhdx_guid_t::FromBytes(b.data() + 32 + 32 * i).ToString(), expected[i].first);
    EXPECT_EQ(vhdx_test::get32(b, 32 + 32 * i + 16), expected[i].second);
  }
  EXPECT_EQ(vhdx_test::get32(b, 32 + 24), 4u);        // file parameters: required only
  EXPECT_EQ(vhdx_test::get32(b, 32 + 32 + 24), 6u);   // the others: virtual disk and required
  EXPECT_EQ(vhdx_test::get32(b, 65536), 1048576u);
  // The flags word follows the 4-byte block size. LeaveBlocksAllocated is bit 0, so setting it
  // alone gives 1.
  EXPECT_EQ(vhdx_test::get32(b, 65540), 1u);
  EXPECT_EQ(vhdx_test::get64(b, 65568), 8388608u);
  EXPECT_EQ(vhdx_guid_t::FromBytes(b.data() + 65548).ToString(), kUnknown);
  // Read back through a fresh object.
  const auto again = r.read();
  EXPECT_EQ(again->Uint32Property("PhysicalSectorSize.PhysicalSectorSize"), 4096u);
}

TEST(VhdxMetadataItems, FileParameterFlagsChangeBitByBit) {
  region_t r;
  // The flags word has bits 0, 1 and 31 set. The first two are the named properties; bit 31 has no
  // property here and is there to show that it survives a change.
  r.put({{guids::kFileParameters, 65536, cat(le32(2097152), le32(0x80000003u))}});
  auto m = r.read();
  EXPECT_TRUE(m->BooleanProperty("FileParameters.LeaveBlocksAllocated"));
  EXPECT_TRUE(m->BooleanProperty("FileParameters.HasParent"));
  m->SetBooleanProperty("FileParameters.HasParent", false);
  m->write();
  // Clearing HasParent removes only bit 1: 0x80000003 becomes 0x80000001, so the setter must
  // change the stored word rather than rebuild it from the known flags.
  EXPECT_EQ(vhdx_test::get32(r.file->bytes, 65540), 0x80000001u);
  std::ostringstream dump;
  // Dumped after the setter ran, so HasParent prints as false although the region was read with
  // true.
  m->GetMetaObject("FileParameters")->Dump(dump);
  EXPECT_THAT(dump.str(), HasSubstr(" Metaobject.Offset        : 65536\n"));
  EXPECT_THAT(dump.str(), HasSubstr(" {*}.BlockSize            : 2097152\n {*}.LeaveBlocksAllocated : true\n"
                                    " {*}.HasParent            : false\n"));
}

// A parent locator of the given records and texts, laid out from offset 0 of the item.
struct locator_t {
  const char* type = guids::kVhdxParentLocatorType;
  std::vector<std::pair<std::u16string, std::u16string>> pairs;
  std::vector<std::uint8_t> bytes() const {
    // A 20-byte header, with the type GUID at 0 and the record count at 18, is followed by 12
    // bytes per pair. The records are reserved first because their text offsets are known only
    // once the texts have been appended.
    std::vector<std::uint8_t> b(20 + 12 * pairs.size());
    vhdx_guid_t(type).ToBytes(b.data());
    put16(b, 18, static_cast<std::uint16_t>(pairs.size()));
    // Texts stored values first, in reverse, to show the writer repacks them.
    for (std::size_t i = pairs.size(); i-- > 0;) {
      // Appends the text as UTF-16 little-endian and returns where it starts, counted from the
      // item's start. The append may reallocate the vector, so records are later filled by index
      // and not through a kept pointer.
      const auto text = [&](const std::u16string& s) {
        const auto at = static_cast<std::uint32_t>(b.size());
        for (char16_t c : s) {
          b.push_back(static_cast<std::uint8_t>(c));
          b.push_back(static_cast<std::uint8_t>(c >> 8));
        }
        return at;
      };
      const std::uint32_t value = text(pairs[i].second);
      const std::uint32_t key = text(pairs[i].first);
      put32(b, 20 + 12 * i, key);
      put32(b, 20 + 12 * i + 4, value);
      // Lengths are stored in bytes, two per UTF-16 unit: "relative_path" has 13 units and is
      // stored as 26.
      put16(b, 20 + 12 * i + 8, static_cast<std::uint16_t>(2 * pairs[i].first.size()));
      put16(b, 20 + 12 * i + 10, static_cast<std::uint16_t>(2 * pairs[i].second.size()));
    }
    return b;
  }
};

TEST(VhdxMetadataItems, ParentLocatorKeysAreReadByNameAndIndex) {
  locator_t locator;
  locator.pairs = {{u"parent_linkage", u"{83ee0a3f-0000-4000-8000-000000000001}"},
                   {u"relative_path", u"..\\base\u00e9.vhdx"},
                   {u"volume_path", u"\\\\?\\Volume{1}\\"},
                   {u"custom", u""}};
  region_t r;
  r.put({{guids::kParentLocator, 65536, locator.bytes(), 6}});
  auto m = r.read();
  // Stored text is UTF-16 and comes back as UTF-8, so the single unit U+00E9 turns into the two
  // bytes C3 A9.
  EXPECT_EQ(m->StringProperty("ParentLocator.KeyValue.relative_path"), "..\\base\xc3\xa9.vhdx");
  EXPECT_EQ(m->StringProperty("ParentLocator.KeyValue.parent_linkage"), "{83ee0a3f-0000-4000-8000-000000000001}");
  // A key name the reader knows but the locator does not hold gives an empty string instead of an
  // error.
  EXPECT_EQ(m->StringProperty("ParentLocator.KeyValue.absolute_win32_path"), "");
  EXPECT_EQ(m->StringProperty("ParentLocator.KeyValue[1]"), "relative_path:..\\base\xc3\xa9.vhdx");
  // The index form returns key and value joined by a colon. It is how "custom" can be reached: by
  // name it fails, as a row below shows, although the pair is stored.
  EXPECT_EQ(m->StringProperty("ParentLocator.KeyValue[3]"), "custom:");
  EXPECT_EQ(m->GuidProperty("ParentLocator.LocatorType").ToString(), guids::kVhdxParentLocatorType);
  EXPECT_EQ(m->WStringProperty("ParentLocator.KeyValue.volume_path"), L"\\\\?\\Volume{1}\\");
  // Indexes are parsed as signed numbers and then checked against the pair count, so -1 is
  // reported as out of range and not as a bad number. With four pairs, 3 is the last valid index.
  const std::pair<const char*, const char*> failures[] = {
      {"ParentLocator.KeyValue[4]", "VHDx:ParentLocatorMeta.StringProperty: Index out of a range (index: 4, array size: 4)"},
      {"ParentLocator.KeyValue[-1]", "Index out of a range (index: -1, array size: 4)"},
      {"ParentLocator.KeyValue[x]", "x"},
      {"ParentLocator.KeyValue.custom", "VHDx:ParentLocatorMeta.StringProperty: Failed to parse array index '.custom'"},
      {"ParentLocator.Key", "No {string} property with name 'Key'"},
  };
  // The path is copied into the lambda by an init-capture because C++17 does not allow a
  // structured binding to be captured by name.
  for (const auto& [path, error] : failures)
    EXPECT_THAT(error_of([&, path = path] { m->StringProperty(path); }), HasSubstr(error)) << path;
  EXPECT_THAT(error_of([&] { m->GetMetaObject("ParentLocator")->SetGuidProperty("LocatorType", vhdx_guid_t()); }),
              HasSubstr("TODO"));
  // Written back: same header and entries, texts packed after the records, key then value.
  m->write();
  const auto& b = r.file->bytes;
  const std::uint32_t item = vhdx_test::get32(b, 32 + 16);
  EXPECT_EQ(item, 65536u);
  // The first record's key offset: the texts start right after the header and four records, at 20
  // + 48 = 68. "parent_linkage" takes 14 units or 28 bytes, so its value follows at 96.
  EXPECT_EQ(vhdx_test::get32(b, item + 20), 20u + 12 * 4);
  EXPECT_EQ(vhdx_test::get32(b, item + 24), 20u + 12 * 4 + 28);
  const auto again = r.read();
  EXPECT_EQ(again->StringProperty("ParentLocator.KeyValue[1]"), "relative_path:..\\base\xc3\xa9.vhdx");
  // Repacking only reorders the texts, so the item keeps the length it had in the hand-made
  // layout.
  EXPECT_EQ(vhdx_test::get32(b, 32 + 20), locator.bytes().size());
}

TEST(VhdxMetadataItems, DamagedParentLocatorsFailToRead) {
  struct row_t {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::uint32_t length;  // 0: the bytes' size
    const char* error;
  };
  // The lone pair gives 32 bytes of header and record, 12 of value and 26 of key, 70 in all. A key
  // moved to 70 - 25 = 45 ends at 71, one byte too far. In the last row the bytes are intact, but
  // a claimed length of 30 cuts into the record, which ends at 32.
  const row_t rows[] = {
      {"another locator type", [](auto& b) { b[0] ^= 1; }, 0,
       "VHDx:ParentLocatorMeta.read: Parent locator type '{b04aefb6-d19e-4a81-b789-25b8e9445913}' is not supported"},
      {"key length 0", [](auto& b) { put16(b, 20 + 8, 0); }, 0,
       "VHDx:ParentLocatorMeta.read: Failed to read parent locator meta data structure (incorrect entry value: "
       "key_length = 0, key_offset = "},
      {"key offset 0", [](auto& b) { put32(b, 20, 0); }, 0, "key_length = 26, key_offset = 0)"},
      // No whole UTF-16 unit: read as an empty key, which a write stored
      // with length 0, so that the image it wrote no longer opened.
      {"key length 1", [](auto& b) { put16(b, 20 + 8, 1); }, 0, "key_length = 1, key_offset = "},
      {"key one byte past the item", [](auto& b) { put32(b, 20, static_cast<std::uint32_t>(b.size()) - 25); }, 0,
       "VHDx:ParentLocatorMeta.read: Failed to read data from meta data section (not enough data)"},
      {"records past the item", [](auto&) {}, 30, "(not enough data)"},
  };
  for (const auto& row : rows) {
    locator_t locator;
    locator.pairs = {{u"relative_path", u"a.vhdx"}};
    auto bytes = locator.bytes();
    row.damage(bytes);
    region_t r;
    r.put({{guids::kParentLocator, 65536, bytes, 0, row.length ? row.length : ~0u}});
    EXPECT_THAT(error_of([&] { r.read(); }), HasSubstr(row.error)) << row.name;
  }
  // A value of length 0 is empty; its offset is not looked at.
  locator_t empty;
  empty.pairs = {{u"relative_path", u""}};
  auto bytes = empty.bytes();
  // Byte 24 is the value offset of the first record. An offset this large would fail the range
  // check if it were used.
  put32(bytes, 24, 0xFFFFFFF0u);
  region_t r;
  r.put({{guids::kParentLocator, 65536, bytes}});
  EXPECT_EQ(r.read()->StringProperty("ParentLocator.KeyValue.relative_path"), "");
}

}  // namespace vhdx_metadata_test
