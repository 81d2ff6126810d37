// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/filesys/filesys_browser.h"

#include "core/exc/exceptions.h"
#include "core/util/text_conv.h"

namespace filesys {

// Settles opens whose requested access may differ from the browser's own mode, and derives
// existence from the item kind, leaving the real work to the concrete browser.
filesys_object_ptr_t filesys_browser_t::OpenFileWithAccess(const std::wstring& path, bool readOnly) {
  const bool browserReadOnly = IsReadOnly();
  if (readOnly == browserReadOnly) return OpenFileByFullPath(path);
  // The modes differ here, so a read-only browser means write access was asked for.
  if (browserReadOnly) {
    throw exc::runtime_exc_t("Failed to open file '" + util::wstr_to_utf8_safe(path) +
                             "' for write on read only file system");
  }
  return CloneReadOnly()->OpenFileByFullPath(path);
}

bool filesys_browser_t::Exists(const std::wstring& name) { return GetItemKind(name) != 0; }

}  // namespace filesys
