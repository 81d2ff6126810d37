// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/posix_dir_iterator.h"

#include <cerrno>

#include "core/posix/errno_exc.h"

namespace posix {

CPosixDirIterator::CDirHandle::CDirHandle(const std::string& path) : m_dir(opendir(path.c_str())) {
  if (m_dir == nullptr) throw errno_exc_t("Dirent opendir(%1) failed.", path, errno);
}

CPosixDirIterator::CDirHandle::~CDirHandle() { closedir(m_dir); }

CPosixDirIterator::CPosixDirIterator(const std::string& path)
    : m_path(path), m_handle(std::make_shared<CDirHandle>(path)) {
  ReadEntry();
}

void CPosixDirIterator::ReadEntry() {
  // readdir64 reports both the end and an error with a null entry; only
  // errno tells them apart, so it must be clear before the call.
  errno = 0;
  const dirent64* entry = readdir64(m_handle->GetDir());
  if (entry != nullptr) {
    m_current = entry->d_name;
    return;
  }
  const int error = errno;
  m_eof = true;
  m_current.clear();
  if (error != 0) throw errno_exc_t("Dirent readdir(%1) failed.", m_path, error);
}

std::string CPosixDirIterator::Next() {
  std::string name = std::move(m_current);
  m_current.clear();
  if (!m_eof) ReadEntry();
  return name;
}

}  // namespace posix
