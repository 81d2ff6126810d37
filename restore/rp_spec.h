// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_item_path.h"
#include "core/io/binary_stream.h"

namespace restore {

// Which storage items a restore point is assembled from: one item path per storage of the chain
// (the storage and the folder inside it that holds the machine's files), in the order the caller
// gave them, plus the force-export flag the restore point builder takes over. Held by a shared
// pointer; not changed once built, apart from the flag.
//
// Binary form (little-endian, no header or version): u32 count N, N item paths in their binary
// form (qualified platform, storage path, inner path, each a u32 length and its bytes; options are
// not written), u32 force-export flag (1 set, any other value clear).
class CRPSpec {
 public:
  explicit CRPSpec(const std::vector<stglib::CStgItemPath>& itemPaths);

  const std::vector<stglib::CStgItemPath>& GetItemPaths() const { return m_itemPaths; }
  void SetForceExport(bool forceExport) { m_forceExport = forceExport; }
  bool IsForceExport() const { return m_forceExport; }

  // The header, "{", one line per item path in its text form one step deeper, "}"; info level.
  void Log(const std::string& header) const;

  // "Failed to serialize restore point specification." is added to any failure.
  void Serialize(io::binary_stream_tt& stream) const;
  // "Failed to de-serialize restore point specification." is added to any failure; nothing is
  // returned then. A count that the bytes left cannot hold is refused before any item is read.
  static std::shared_ptr<CRPSpec> Deserialize(io::binary_stream_tt& stream);

 private:
  std::vector<stglib::CStgItemPath> m_itemPaths;
  bool m_forceExport = false;
};

using rp_spec_ptr_t = std::shared_ptr<CRPSpec>;

}  // namespace restore
