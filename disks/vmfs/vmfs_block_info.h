// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where each range of a virtual disk on a VMFS datastore lies: the host's
// block-map document (HostDiskManagerLeaseInfo) in its parsed form, and the
// logical-volume identifiers (LVIDs) that name the datastore's volumes.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace xml {
class document_t;
}

namespace disklib::vmfs_san {

// 16 bytes, compared byte by byte.
using lvid_t = std::array<std::uint8_t, 16>;

// The document's form 8-8-4-12 hex digits ("4d8bd13a-6f3f5b6e-26c4-001b21857b66"):
// u32 and u32 little-endian, u16 little-endian, then 6 bytes as written.
// "Failed to convert string [%1] to UUID." for other text.
lvid_t LvidFromDocumentText(const std::string& text);
// The bytes read as a Windows GUID, braced lower-case 8-4-4-4-12:
// "{4d8bd13a-5b6e-6f3f-c426-001b21857b66}" for the text above.
std::string LvidToText(const lvid_t& lvid);

// One mapped range; offsets and lengths in bytes, as the document gives them
// (signed: the disk checks them before use).
struct SVmfsExtentRecord {
  bool lazyZero = false;
  bool readOnly = false;
  std::int64_t length = 0;
  std::int64_t logicalStart = 0;
  std::int64_t physicalStart = 0;
};

// The ranges of one VMFS logical volume.
struct SVmfsExtentGroup {
  std::vector<SVmfsExtentRecord> extents;
  lvid_t lvid{};
};

// granularity, minBlockSize and the read-only flags are kept, not used.
class DiskBlockInfo {
 public:
  std::vector<SVmfsExtentGroup> extent_groups;
  std::int64_t granularity = 0;
  // The virtual disk's size in bytes.
  std::int64_t size = 0;
  std::int64_t minBlockSize = 0;
};

// The text of a map element that marks a zero-filled region.
inline constexpr const char* kZeroMapElement = "<ZERO>/00000";

// Zero maps are left out. A damaged map adds "Failed to load mapping."; any
// failure is logged as "Failed to unserialize disk block info." and passed on.
std::shared_ptr<DiskBlockInfo> LoadDiskBlockInfo(const xml::document_t& document);

}  // namespace disklib::vmfs_san
