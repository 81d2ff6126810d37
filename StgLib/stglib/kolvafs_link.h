// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

#include "StgLib/stglib/stg_item_path.h"
#include "io/block/compression_spec.h"

namespace stglib {

// One item of a storage with the way its blocks are to be compressed, as one line of text:
//   "kolvafs:" compression ["," key "=" value]... ":" item ("@" | "#") storage-path
// where compression is "*" (none), "a" (any) or a level, and item is "/" name for an item at the
// root, else folder "\" name, with every "@" doubled. A text without the prefix is a plain
// storage path. A value.
class CKolvafsLink {
 public:
  using options_t = std::map<std::string, std::string>;

  // plainPathsAllowed: a text without the prefix is a plain storage path (every caller here);
  // otherwise it is parsed as the item part of a link. An item that ends with a separator takes
  // its name from the file name of sourcePath.
  static CKolvafsLink Parse(const std::string& text, const std::string& sourcePath, bool plainPathsAllowed);
  static std::string ToString(const CKolvafsLink& link);

  bool isLink = false;
  bool uncompressed = false;
  // "a", or the level -1.
  bool anyCompression = false;
  bool hashTerminated = false;
  std::string storagePath;
  std::string name;
  // Without a trailing separator; empty at the root.
  std::string folder;
  // 5 when the text gave -1.
  std::int32_t level = 0;
  options_t options;
};

std::ostream& operator<<(std::ostream& stream, const CKolvafsLink& link);
// The empty text for no link.
std::string ToOptionalString(const CKolvafsLink* link);

io::block::compression_spec_t MakeCompressionSpec(const CKolvafsLink& link);
// -1 any; 0 none; 1-4 RLE; 5 LZ4; 6-8 zlib low; any other level zlib high.
io::block::compression_spec_t MakeCompressionSpecForLevel(std::int32_t level);
const CKolvafsLink::options_t& GetOptions(const CKolvafsLink& link);
// The storage and the link's folder.
CStgItemPath GetFolderItemPath(const CKolvafsLink& link);
// The folder's item path with the name below it, and the link's options.
CStgItemPath GetItemPath(const CKolvafsLink& link);

}  // namespace stglib
