// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_sector_aligner.h"
#include "core/win/win_file.h"
#include "io/file/async_file_reader.h"

namespace stglib::shared {

// The host storage file over a handle opened without the system cache (the
// Windows build only), which takes only sector-aligned transfers. Reads and
// writes at any offset and length go through a sector aligner under the
// file's own transfer mutex; the logical size is kept here and the file is
// trimmed to it when this object goes. With a reader (the asynchronous read
// mode) the reads go through it.
class CHtUnbufferedStgFile : public CHtStgFile {
 public:
  // The alignment is the sector size of the path's volume, else 4096.
  CHtUnbufferedStgFile(const stglib::CStgPath& path, const win::win_file_ptr_t& file, bool asyncMode,
                       std::shared_ptr<io::IAsyncFileReader> reader);
  ~CHtUnbufferedStgFile() override;

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>& task) override;
  // The logical size.
  std::uint64_t GetFileSize() override;
  void Write(std::uint64_t offset, const void* buffer, std::uint64_t size) override;
  // "Not supported.": a clone would bypass the alignment and the logical size.
  void DuplicateExtent(std::uint64_t targetOffset, const std::shared_ptr<io::stg::IStgDataSource>& source,
                       std::uint64_t sourceOffset, std::uint64_t length) override;
  // Callers clone only where this says so, and DuplicateExtent refuses every clone.
  bool IsBlockCloningAvailable() override { return false; }
  std::uint32_t GetStgVersion() override;
  std::uint32_t GetAlignment() const { return m_aligner->GetAlignment(); }

  // For tests: called before every transfer of the handle with its offset,
  // buffer and length; it throws to refuse one. Null removes it. Returns the one before.
  using transfer_check_t = void (*)(std::uint64_t offset, const void* buffer, std::uint64_t size);
  static transfer_check_t SetTransferCheck(transfer_check_t check);

 private:
  std::unique_ptr<CStgSectorAligner> m_aligner;
};

}  // namespace stglib::shared
