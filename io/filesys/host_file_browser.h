// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/filesys/filesys_browser.h"

namespace filesys {

// The browser over a folder of the local file system; files come back as
// host_file_object_t. A bare name, or one in ".", is taken under the root;
// a name with any other folder part, the top of the file system included, is
// used as it is.
class host_file_browser_t : public filesys_browser_t {
 public:
  // Writable, with the system's cache.
  explicit host_file_browser_t(const std::wstring& root);
  host_file_browser_t(const std::wstring& root, bool readOnly, bool noCache);

  // A failure gains the trace line "Host File Browser: Failed to check
  // whether item '%1' exists.".
  std::int32_t GetItemKind(const std::wstring& name) override;
  filesys_object_ptr_t OpenFile(const std::wstring& name) override;
  // A failure gains the trace line "Host File Browser: Failed to create file '%1'.".
  filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) override;
  // "Host file system browser".
  std::wstring GetName() override;
  bool IsReadOnly() override { return m_readOnly; }
  std::shared_ptr<filesys_browser_i> CloneReadOnly() override;

  // Where the name is opened: the root and the last part joined with the
  // host's separator, or the name itself.
  std::wstring GetFullPath(const std::wstring& name) const;

 private:
  bool m_readOnly;
  bool m_noCache;
  std::wstring m_root;
};

}  // namespace filesys
