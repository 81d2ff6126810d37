// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/host_file.h"
#include "io/file/file_io_dev.h"

namespace io::file {

// A file device over a file of the host file system. Open from creation;
// the file closes when the device and every other holder of the host
// file have let it go. Two devices over one host file share, and move, one
// position.
class hosted_file_dev_t : public file_io_dev_t {
 public:
  // Opens or creates the file as the mode says (a read-only device accepts
  // only EOpenExisting); a created file gets the template's size (0 without
  // one) after a free-space check of its folder. A new file is created
  // exclusively, so a file that appears meanwhile is never cut or grown.
  // Failures carry the trace line "Failed to create file. ...".
  static file_io_dev_ptr_t Create(const std::string& path, bool readOnly, EFileCreateMode mode,
                                  const file_template_ptr_t& fileTemplate);

  hosted_file_dev_t(std::string path, host_file_ptr_t file);

  // Up to size bytes from the current offset; fewer only at the end of the file.
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // All size bytes at the current offset, or throws.
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  void Flush() override;
  std::uint64_t GetSize() override;
  // Asks the file system of the folder for the missing bytes only when the
  // file must grow.
  void ChkCanGrow(std::uint64_t newSize) override;

  const std::string& GetPath() const { return m_path; }

 private:
  std::string m_path;
  host_file_ptr_t m_file;
};

// Creates host file devices and splits and joins host paths.
class hosted_file_factory_t : public file_factory_t {
 public:
  file_io_dev_ptr_t Create(const std::string& path, bool readOnly, EFileCreateMode mode,
                           const file_template_ptr_t& fileTemplate) override;
  // False for an empty path and one that begins with "."; otherwise whether
  // it holds a "/" or a "\".
  bool IsQualifiedPath(const std::string& path) override;
  // At the last "/": folder without the separator, and name.
  void SplitPath(const std::string& path, std::string& folder, std::string& name) override;
  std::string CombinePath(const std::string& folder, const std::string& name) override;
};

}  // namespace io::file
