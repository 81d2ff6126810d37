// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The on-disk records of a VHD image: the 512-byte footer (at the end of
// every image, and copied to offset 0 of dynamic ones), the 1024-byte
// dynamic header and the block allocation table. Numbers are big-endian in
// the file and in host order in these structures once loaded; the character
// fields and the ids stay in file order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/util/rangeset.h"
#include "io/filesys/filesys_object.h"

namespace disklib::vhd {

inline constexpr std::uint32_t kVhdSectorSize = 512;
inline constexpr std::uint32_t kVhdFooterSize = 512;
inline constexpr std::uint32_t kVhdDynHeaderSize = 1024;
inline constexpr std::uint32_t kVhdUnallocated = 0xFFFFFFFFu;
inline constexpr std::uint64_t kVhdNoDataOffset = 0xFFFFFFFFFFFFFFFFull;
inline constexpr std::uint32_t kVhdTypeFixed = 2;
inline constexpr std::uint32_t kVhdTypeDynamic = 3;
inline constexpr std::uint32_t kVhdTypeDifferencing = 4;
// Footer bytes from the cookie through the saved-state flag: what the
// footers of the files of one unit must share.
inline constexpr std::size_t kVhdFooterIdentityBytes = 85;

// One file of a unit: the range [start, end) of the unit's bytes it holds.
class CVhdExtent {
 public:
  CVhdExtent(filesys::filesys_object_ptr_t file, std::wstring name, std::uint64_t length, std::uint64_t start)
      : length(length), start(start), end(start + length), file(std::move(file)), name(std::move(name)) {}
  virtual ~CVhdExtent() = default;
  virtual filesys::filesys_object_ptr_t GetFile() const { return file; }

  std::uint64_t length;
  std::uint64_t start;
  std::uint64_t end;
  std::uint32_t flags = 0;
  filesys::filesys_object_ptr_t file;
  std::wstring name;
};

namespace detail {

#pragma pack(push, 1)
struct vs_vhd_image_footer_t {
  char cookie[8];
  std::uint32_t features;
  std::uint16_t versionMajor;
  std::uint16_t versionMinor;
  std::uint64_t dataOffset;
  std::uint32_t timeStamp;
  char creatorApplication[4];
  std::uint16_t creatorVersionMajor;
  std::uint16_t creatorVersionMinor;
  char creatorHostOs[4];
  std::uint64_t originalSize;
  std::uint64_t currentSize;
  std::uint16_t cylinders;
  std::uint8_t heads;
  std::uint8_t sectorsPerTrack;
  std::uint32_t diskType;
  std::uint32_t checksum;
  std::uint8_t uniqueId[16];
  std::uint8_t savedState;
  std::uint8_t reserved[427];
};

// The footer of a new image; the same bytes.
struct vhd_footer_t : vs_vhd_image_footer_t {};

struct vs_vhd_parent_locator_t {
  char platformCode[4];
  std::uint32_t platformDataSpace;
  std::uint32_t platformDataLength;
  std::uint32_t reserved;
  std::uint64_t platformDataOffset;
};

struct vs_vhd_image_dyn_header_t {
  char cookie[8];
  std::uint64_t dataOffset;
  std::uint64_t tableOffset;
  std::uint16_t headerVersionMajor;
  std::uint16_t headerVersionMinor;
  std::uint32_t maxTableEntries;
  std::uint32_t blockSize;
  std::uint32_t checksum;
  std::uint8_t parentUniqueId[16];
  std::uint32_t parentTimeStamp;
  std::uint8_t reserved1[4];
  std::uint8_t parentUnicodeName[512];
  vs_vhd_parent_locator_t parentLocators[8];
  std::uint8_t reserved2[256];
};
#pragma pack(pop)

static_assert(sizeof(vs_vhd_image_footer_t) == kVhdFooterSize);
static_assert(sizeof(vhd_footer_t) == kVhdFooterSize);
static_assert(offsetof(vs_vhd_image_footer_t, dataOffset) == 16);
static_assert(offsetof(vs_vhd_image_footer_t, currentSize) == 48);
static_assert(offsetof(vs_vhd_image_footer_t, diskType) == 60);
static_assert(offsetof(vs_vhd_image_footer_t, checksum) == 64);
static_assert(offsetof(vs_vhd_image_footer_t, uniqueId) == 68);
static_assert(offsetof(vs_vhd_image_footer_t, savedState) == kVhdFooterIdentityBytes - 1);
static_assert(sizeof(vs_vhd_parent_locator_t) == 24);
static_assert(sizeof(vs_vhd_image_dyn_header_t) == kVhdDynHeaderSize);
static_assert(offsetof(vs_vhd_image_dyn_header_t, tableOffset) == 16);
static_assert(offsetof(vs_vhd_image_dyn_header_t, checksum) == 36);
static_assert(offsetof(vs_vhd_image_dyn_header_t, parentUnicodeName) == 64);
static_assert(offsetof(vs_vhd_image_dyn_header_t, parentLocators) == 576);
static_assert(offsetof(vs_vhd_image_dyn_header_t, reserved2) == 768);

// Cylinders (bits 31-16), heads (15-8), sectors per track (7-0).
using vhd_geometry_t = std::uint32_t;

// The one's complement of the byte sum, the checksum field counted as zero.
std::uint32_t FooterChecksum(const void* footer512);
std::uint32_t DynHeaderChecksum(const void* header1024);

// The main copy (last 512 bytes), or with reserveCopy the copy at offset 0.
std::shared_ptr<vs_vhd_image_footer_t> LoadFooter(const filesys::filesys_object_ptr_t& file, std::uint32_t& size,
                                                  bool reserveCopy);
void ValidateFooter(const vs_vhd_image_footer_t& footer);
void FooterToHostOrder(vs_vhd_image_footer_t& footer);
void FooterToDiskOrder(const vs_vhd_image_footer_t& footer, vs_vhd_image_footer_t& copy);
std::shared_ptr<vhd_footer_t> MakeFixedFooter(std::uint64_t size, vhd_geometry_t geometry, const std::uint8_t* uniqueId,
                                              std::uint32_t timeStamp);
std::shared_ptr<vhd_footer_t> MakeDynamicFooter(std::uint64_t size, vhd_geometry_t geometry,
                                                const std::uint8_t* uniqueId, std::uint32_t timeStamp,
                                                std::uint64_t dataOffset);
void SaveFooter(const vs_vhd_image_footer_t& footer, const filesys::filesys_object_ptr_t& file, std::uint64_t offset);
void ClearFooter(std::uint64_t offset, const filesys::filesys_object_ptr_t& file);
// Rounds up to whole sectors and recomputes the geometry; the original size stays.
void SetCurrentSize(vs_vhd_image_footer_t& footer, std::uint64_t bytes);
vhd_geometry_t ComputeGeometry(std::uint64_t bytes);
std::string DumpFooter(const vs_vhd_image_footer_t& footer);

// The header of a dynamic or differencing image, validated, in host order.
std::shared_ptr<vs_vhd_image_dyn_header_t> LoadDynHeader(const filesys::filesys_object_ptr_t& file);
void ValidateDynHeader(const vs_vhd_image_footer_t& footer, const vs_vhd_image_dyn_header_t& header,
                       const filesys::filesys_object_ptr_t& file);
void DynHeaderToHostOrder(vs_vhd_image_dyn_header_t& header);
void DynHeaderToDiskOrder(const vs_vhd_image_dyn_header_t& header, vs_vhd_image_dyn_header_t& copy);
void SaveDynHeader(const vs_vhd_image_dyn_header_t& header, const filesys::filesys_object_ptr_t& file,
                   std::uint64_t offset);
// "Invalid block size: ..." unless a power of two and a multiple of 512.
void ValidateBlockSize(std::uint64_t blockSize);
// The parent's name as the header holds it: at most 256 big-endian UTF-16
// units, up to the first zero.
std::wstring ParentUnicodeName(const vs_vhd_image_dyn_header_t& header);

// The whole sectors [first, end) that hold a parent locator's data, when it
// has any and all of it lies inside a file of `fileSize` bytes. Every
// platform code counts, not only the two a unit reads: the data is the
// image's all the same.
bool LocatorSectors(const vs_vhd_parent_locator_t& locator, std::uint64_t fileSize, std::uint64_t& first,
                    std::uint64_t& end);

// Writes the footer back at its place (when given one) when released armed:
// a failed move of the terminal footer leaves it where it was. Given the
// file's old length, it then cuts off what the move wrote past it, so that
// the file ends as it did.
class footer_guard_t {
 public:
  footer_guard_t(const vs_vhd_image_footer_t& footer, filesys::filesys_object_ptr_t file,
                 std::optional<std::uint64_t> offset, std::optional<std::uint64_t> length = std::nullopt)
      : m_footer(footer), m_file(std::move(file)), m_offset(offset), m_length(length) {}
  ~footer_guard_t();
  footer_guard_t(const footer_guard_t&) = delete;
  footer_guard_t& operator=(const footer_guard_t&) = delete;
  void Disarm() { m_armed = false; }

 private:
  bool m_armed = true;
  vs_vhd_image_footer_t m_footer;
  filesys::filesys_object_ptr_t m_file;
  std::optional<std::uint64_t> m_offset;
  std::optional<std::uint64_t> m_length;
};

}  // namespace detail

namespace dyn {

// The dynamic header of a new image.
struct CDynVhdHdr : detail::vs_vhd_image_dyn_header_t {};
static_assert(sizeof(CDynVhdHdr) == kVhdDynHeaderSize);

std::shared_ptr<CDynVhdHdr> MakeDynHeader(std::uint32_t blockSize, std::uint64_t tableOffset,
                                          std::uint32_t maxTableEntries);

// The block allocation table in host order: per block the sector of its
// record (bitmap, then data), or kVhdUnallocated. Entries are kept in pages
// of kPageEntries, and a page whose entries are all one value keeps only
// that value: a table sized for a large disk holds mostly unallocated (or,
// damaged, zeroed) pages, and costs neither their memory nor a walk of each
// of their entries.
class CBatTab {
 public:
  static constexpr std::uint32_t kPageEntries = 1024;

  explicit CBatTab(std::uint32_t entries);
  std::shared_ptr<CBatTab> Clone() const { return std::make_shared<CBatTab>(*this); }
  // A table of `entries` entries: this one's first `keep` (as far as it has
  // them), then unallocated ones.
  std::shared_ptr<CBatTab> Resized(std::uint32_t entries, std::uint32_t keep = kVhdUnallocated) const;

  static std::shared_ptr<CBatTab> Load(const filesys::filesys_object_ptr_t& file, std::uint64_t offset,
                                       std::uint32_t maxTableEntries);
  // The entries, then zeroes up to the next whole sector.
  void Save(const filesys::filesys_object_ptr_t& file, std::uint64_t offset) const;
  // The entries, then unallocated slots up to the next whole sector and up
  // to `slots` entries, written with the entries: a slot past them that the
  // header still counts never reads 0, the sector of the footer copy.
  void SaveWithUnallocatedSlots(const filesys::filesys_object_ptr_t& file, std::uint64_t offset,
                                std::uint64_t slots) const;

  void ResetAll();
  std::uint32_t GetEntry(std::uint32_t block) const;
  void SetEntry(std::uint32_t block, std::uint32_t value);
  std::uint32_t Size() const { return m_size; }
  // "Out of the array bound. ..." outside the table.
  std::uint32_t operator[](std::size_t index) const;
  // Of the first `count` entries: how many are allocated, and how many of
  // those have their record of `record` bytes end at or before `fileSize`
  // (a file cut short of its footer ends where its last record does).
  // "Out of the array bound. ..." when the table holds fewer.
  std::pair<std::uint64_t, std::uint64_t> CountAllocated(std::uint32_t count, std::uint64_t record,
                                                         std::uint64_t fileSize) const;
  // Appends the file bytes of each allocated block's record, from `before`
  // bytes ahead of it to `length` bytes from its start; records stored one
  // after another (or overlapping) come as one range.
  void AppendRecordRanges(std::uint64_t before, std::uint64_t length, std::vector<util::rangeset_t>& ranges) const;
  // The record offset of the block stored last in the file.
  bool GetMaxAllocatedOffset(std::uint64_t& offset) const;
  void ForEachAllocatedRun(std::vector<std::pair<std::uint32_t, std::uint32_t>>& runs) const;
  // 0 empty table; 1 no block data on 4 KiB boundaries (or nothing
  // allocated); 2 every block's data on one; 3 mixed.
  std::uint32_t DetectAlignment() const;

 private:
  // `entries` empty: every entry of the page is `fill`.
  struct page_t {
    std::uint32_t fill = 0;
    std::vector<std::uint32_t> entries;
  };

  std::uint32_t PageEntries(std::size_t page) const;
  void Save(const filesys::filesys_object_ptr_t& file, std::uint64_t offset, std::uint64_t slots,
            std::uint8_t padding) const;
  // Calls visit(first, count, entries, fill) for the pages of the first
  // `limit` entries in turn: the entries [first, first + count), `entries`
  // null when all of them are `fill`.
  template <class Visit>
  void ForEachPage(std::uint32_t limit, Visit&& visit) const;

  std::uint32_t m_size;
  std::vector<page_t> m_pages;
};

}  // namespace dyn
}  // namespace disklib::vhd
