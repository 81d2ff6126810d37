// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/host_file_browser.h"

#include <exception>

#include "core/exc/rethrow.h"
#include "core/util/fs_helpers.h"
#include "core/util/host_path_separator.h"
#include "core/util/path_text.h"
#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"
#include "io/filesys/host_file_object.h"

namespace filesys {

// Turns names into paths under a root folder and opens them as file objects. OpenFile resolves the
// name with GetFullPath and passes the result to OpenFileByFullPath, while GetItemKind resolves it
// the same way and just looks. The root and the two flags are fixed at construction and go into
// each file opened.
host_file_browser_t::host_file_browser_t(const std::wstring& root) : host_file_browser_t(root, false, false) {}

host_file_browser_t::host_file_browser_t(const std::wstring& root, bool readOnly, bool noCache)
    : m_readOnly(readOnly), m_noCache(noCache), m_root(root) {}

std::wstring host_file_browser_t::GetFullPath(const std::wstring& name) const {
  std::wstring folder, last;
  util::fs_split_last_w(name, folder, last);
  // With the root "/data", "a.vhd" is bare and gives "/data/a.vhd", while "sub/a.vhd" comes back
  // unchanged.
  const bool bare = last.size() == name.size();
  // A name that starts at the top of the file system ("/disk.vhd") has an
  // empty folder part too, but it is a full path and not one under the root.
  if (bare || folder == L".") return m_root + util::kHostPathSeparatorW + last;
  return name;
}

std::int32_t host_file_browser_t::GetItemKind(const std::wstring& name) {
  try {
    util::file_short_stat_t stat;
    if (!util::fs_short_stat(GetFullPath(name), &stat)) return 0;
    // 0 means nothing was found, 1 a directory and 2 anything else that exists.
    return stat.is_directory ? 1 : 2;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Host File Browser: Failed to check whether item '%1' exists.",
                            util::wstr_to_mbstr_safe(name), e);
  }
}

filesys_object_ptr_t host_file_browser_t::OpenFile(const std::wstring& name) {
  return OpenFileByFullPath(GetFullPath(name));
}

// The path is used as given, without the root.
filesys_object_ptr_t host_file_browser_t::OpenFileByFullPath(const std::wstring& path) {
  try {
    return std::make_shared<host_file_object_t>(path, m_readOnly, m_noCache);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Host File Browser: Failed to create file '%1'.", util::wstr_to_mbstr_safe(path), e);
  }
}

std::wstring host_file_browser_t::GetName() { return L"Host file system browser"; }

std::shared_ptr<filesys_browser_i> host_file_browser_t::CloneReadOnly() {
  // The clone keeps the root and the cache setting; this browser stays as it was.
  return std::make_shared<host_file_browser_t>(m_root, true, m_noCache);
}

}  // namespace filesys
