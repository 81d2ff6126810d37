// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace posix {

// Reads a directory's entry names in the order the file system returns
// them, "." and ".." included. Used by one thread.
//
//   for (posix::CPosixDirIterator it(path); !it.IsEof();) use(it.Next());
class CPosixDirIterator {
 public:
  // The open directory stream, closed when its last owner lets go.
  class CDirHandle {
   public:
    explicit CDirHandle(const std::string& path);
    ~CDirHandle();
    CDirHandle(const CDirHandle&) = delete;
    CDirHandle& operator=(const CDirHandle&) = delete;
    DIR* GetDir() const { return m_dir; }

   private:
    DIR* m_dir;
  };

  // Opens the directory and reads the first entry.
  explicit CPosixDirIterator(const std::string& path);

  bool IsEof() const { return m_eof; }
  // The current name (empty after the end), then reads the next entry. A
  // read error of the directory throws instead of looking like its end.
  std::string Next();

 private:
  void ReadEntry();

  std::string m_path;
  std::shared_ptr<CDirHandle> m_handle;
  std::string m_current;
  bool m_eof = false;
};

}  // namespace posix
