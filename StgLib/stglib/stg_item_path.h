// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <map>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_path.h"
#include "core/io/binary_stream.h"

namespace stglib {

// A folder or item inside a storage: the storage path, the inner path (separators "/" and "\",
// empty for the storage itself) and the item's options. A value.
//
// Text form: the storage path's text form, "[", the inner path, "]". Binary form: the storage
// path's binary form, then u32 length and bytes of the inner path; the options are not part of it.
class CStgItemPath {
 public:
  using options_t = std::map<std::string, std::string>;

  CStgItemPath() = default;
  CStgItemPath(const CStgPath& storagePath, const std::string& innerPath);
  // The storage path gets a null extent location (filled from the local extent when a remote
  // extent connector is set).
  CStgItemPath(const std::string& platform, const std::string& path, const std::string& innerPath);
  // A text that ends with "]" and holds a "[" splits at its last "["; any other is a storage path.
  explicit CStgItemPath(const std::string& text);
  // The item below or beside base: a sub path beginning with a separator replaces the base's
  // inner path, otherwise it is appended with one "/" between. The options start empty.
  CStgItemPath(const CStgItemPath& base, const std::string& subPath);

  const CStgPath& GetStgPath() const { return m_storagePath; }
  const std::string& GetInnerPath() const { return m_innerPath; }
  const options_t& GetOptions() const { return m_options; }
  void SetOptions(const options_t& options) { m_options = options; }

  // At the last "/" or "\" of the inner path.
  void SplitInnerPath(std::string& folder, std::string& name) const;
  // The first component of a relative inner path ("a/b/c" gives "a"); for an inner path that
  // begins with a separator, the first component after it.
  std::string GetRootFolder() const;
  std::string ToString() const;

  // Inner paths without regard to case, storage paths by their equality, options byte for byte.
  bool operator==(const CStgItemPath& other) const;
  bool operator!=(const CStgItemPath& other) const { return !(*this == other); }

  void Serialize(io::binary_stream_tt& stream) const;
  static CStgItemPath Deserialize(io::binary_stream_tt& stream);

  // The split of the text form alone; false (outputs unchanged) when the text is a storage path.
  static bool SplitItemPathText(const std::string& text, std::string& storageText, std::string& innerPath);
  static bool IsPathSeparator(char c);
  // Each item's text form in double quotes, separated by ";".
  static std::string ToQuotedList(const std::vector<CStgItemPath>& items);
  static void AppendTexts(const std::vector<CStgItemPath>& items, std::vector<std::string>& texts);

 private:
  CStgPath m_storagePath;
  std::string m_innerPath;
  options_t m_options;
};

// For message arguments: ToString().
std::string to_str(const CStgItemPath& path);

}  // namespace stglib
