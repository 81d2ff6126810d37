// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_item_path.h"

#include "StgLib/stglib/shared/util/stg_path_helpers.h"
#include "core/util/checked_cast.h"
#include "core/util/str_helpers.h"

namespace stglib {

// Ties a storage path to a path inside that storage and converts the pair to and from text and
// binary form. SplitItemPathText takes the text apart and ToString puts it together; Serialize and
// Deserialize must keep the same field order. Splitting into folder and name is left to the shared
// path helpers.
CStgItemPath::CStgItemPath(const CStgPath& storagePath, const std::string& innerPath)
    : m_storagePath(storagePath), m_innerPath(innerPath) {}

CStgItemPath::CStgItemPath(const std::string& platform, const std::string& path, const std::string& innerPath)
    : m_storagePath(platform, path, fslib::extent_location_t()), m_innerPath(innerPath) {}

CStgItemPath::CStgItemPath(const std::string& text) {
  // Preset to the whole text because a failed split leaves both outputs alone. It must be a string
  // of its own: the split writes storageText before it reads text again for the inner path.
  std::string storageText = text;
  SplitItemPathText(text, storageText, m_innerPath);
  m_storagePath = CStgPath(storageText);
}

CStgItemPath::CStgItemPath(const CStgItemPath& base, const std::string& subPath) : m_storagePath(base.m_storagePath) {
  if (!subPath.empty() && IsPathSeparator(subPath.front())) {
    m_innerPath = subPath;
  } else if (!base.m_innerPath.empty() && IsPathSeparator(base.m_innerPath.back())) {
    m_innerPath = base.m_innerPath + subPath;
  } else {
    // An empty base inner path lands here too, so sub path "a" gives "/a".
    m_innerPath = base.m_innerPath + "/" + subPath;
  }
}

void CStgItemPath::SplitInnerPath(std::string& folder, std::string& name) const {
  shared::SplitFolderAndName(m_innerPath, folder, name);
}

// Cuts off the last component until no folder is left: "a/b/c" becomes "a/b", then "a", which is
// returned.
std::string CStgItemPath::GetRootFolder() const {
  std::string text = m_innerPath;
  for (;;) {
    std::string folder;
    std::string name;
    shared::SplitFolderAndName(text, folder, name);
    if (folder.empty()) return text;
    // The root itself: the component right after the leading separator.
    if (folder == "/") return name;
    text = folder;
  }
}

std::string CStgItemPath::ToString() const { return m_storagePath.ToString() + "[" + m_innerPath + "]"; }

bool CStgItemPath::operator==(const CStgItemPath& other) const {
  return util::str_is_equal_no_case(m_innerPath, other.m_innerPath) && m_storagePath == other.m_storagePath &&
         m_options == other.m_options;
}

void CStgItemPath::Serialize(io::binary_stream_tt& stream) const {
  // Called for its check alone: a length beyond u32 has to fail before the first byte is written.
  util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(m_innerPath.size()));
  m_storagePath.Serialize(stream);
  stream.WriteString(m_innerPath);
}

CStgItemPath CStgItemPath::Deserialize(io::binary_stream_tt& stream) {
  const CStgPath storagePath = CStgPath::Deserialize(stream);
  std::string innerPath;
  stream.ReadString(innerPath);
  return CStgItemPath(storagePath, innerPath);
}

bool CStgItemPath::SplitItemPathText(const std::string& text, std::string& storageText, std::string& innerPath) {
  if (text.empty() || text.back() != ']') return false;
  const std::size_t open = text.rfind('[');
  if (open == std::string::npos) return false;
  storageText = text.substr(0, open);
  // The text ends with "]", so open is at most size - 2 and the count cannot wrap. For "s[ab]" it
  // is 5 - 1 - 2 = 2; for "s[]" it is 0.
  innerPath = text.substr(open + 1, text.size() - open - 2);
  return true;
}

bool CStgItemPath::IsPathSeparator(char c) { return shared::IsPathSeparator(c); }

std::string CStgItemPath::ToQuotedList(const std::vector<CStgItemPath>& items) {
  std::string text;
  for (const CStgItemPath& item : items) {
    if (!text.empty()) text += ';';
    text += '"';
    text += item.ToString();
    text += '"';
  }
  return text;
}

void CStgItemPath::AppendTexts(const std::vector<CStgItemPath>& items, std::vector<std::string>& texts) {
  for (const CStgItemPath& item : items) texts.push_back(item.ToString());
}

std::string to_str(const CStgItemPath& path) { return path.ToString(); }

}  // namespace stglib
