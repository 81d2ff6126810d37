// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/filesys/filesys_object.h"

namespace filesys {

// Tests and opens the files of a set (a disk image with its parents, say) by
// name, wherever they are stored. Files open in the browser's own mode unless
// OpenFileWithAccess asks otherwise. Browsers hold no mutable state after
// construction: shared by pointer, usable from several threads.
class filesys_browser_i {
 public:
  virtual ~filesys_browser_i() = default;
  // 0 the item does not exist, 1 it is a directory, 2 it exists and is not.
  virtual std::int32_t GetItemKind(const std::wstring& name) = 0;
  // A name relative to the browser's root.
  virtual filesys_object_ptr_t OpenFile(const std::wstring& name) = 0;
  virtual filesys_object_ptr_t OpenFileByFullPath(const std::wstring& path) = 0;
  virtual std::wstring GetName() = 0;
  // Whether files are opened for reading only.
  virtual bool IsReadOnly() = 0;
  // A browser over the same files that opens them read-only.
  virtual std::shared_ptr<filesys_browser_i> CloneReadOnly() = 0;
  virtual filesys_object_ptr_t OpenFileWithAccess(const std::wstring& path, bool readOnly) = 0;
  virtual bool Exists(const std::wstring& name) = 0;
};

using filesys_browser_ptr_t = std::shared_ptr<filesys_browser_i>;

// What every browser does alike.
class filesys_browser_t : public filesys_browser_i {
 public:
  // In the browser's mode when it is the one asked for; a writable file of a
  // read-only browser is refused with "Failed to open file '<path>' for write
  // on read only file system"; a read-only file of a writable browser comes
  // through its read-only clone.
  filesys_object_ptr_t OpenFileWithAccess(const std::wstring& path, bool readOnly) override;
  // GetItemKind differs from 0.
  bool Exists(const std::wstring& name) override;
};

}  // namespace filesys
