// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/remote/remote_store_file_dev.h"
#include "io/file/file_io_dev.h"

namespace storeonce {
class CStoreOncePath;
class IStoreOnceFile;
}  // namespace storeonce

// The byte devices through which the storage layers open, create and size
// storage and extent files on a StoreOnce store.
namespace fslib::storeoncefs {

using fslib::kDiskFullCode;

// A position of its own over one StoreOnce file. No lock: the position
// belongs to the one holder that uses the device; the file serialises whole
// calls, so devices sharing a cached file interleave calls but never split one.
// The grow check asks the server's free space only when the file grows.
class storeonce_file_dev_t : public remote_store_file_dev_t {
 public:
  storeonce_file_dev_t(std::shared_ptr<const storeonce::CStoreOncePath> path,
                       std::shared_ptr<storeonce::IStoreOnceFile> file);

  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  std::uint64_t Write(const void* buffer, std::uint64_t size) override;
  // A position before the start of the file is refused and the position kept.
  std::uint64_t Seek(std::int64_t distance, std::int32_t method) override;
  void Flush() override;
  std::uint64_t GetSize() override;

 private:
  std::string PathText() const override;
  std::uint64_t FreeSpace() const override;

  std::shared_ptr<const storeonce::CStoreOncePath> m_path;
  std::shared_ptr<storeonce::IStoreOnceFile> m_file;
  std::uint64_t m_position = 0;
};

// A new object is given the template's size (0 without one) after the
// server's free space was checked; an existing one is opened unchanged
// unless the disposition removes it first. Read-only opens take only
// EOpenExisting.
io::file::file_io_dev_ptr_t OpenFileDevice(const std::shared_ptr<const storeonce::CStoreOncePath>& path, bool readOnly,
                                           io::file::EFileCreateMode disposition,
                                           const io::file::file_template_ptr_t& fileTemplate);

// Throws code 112 when the server has less than `requested` bytes free;
// returns the free space it read, which is also left in `available` once
// read, so a refusal can show it (0 there when the server was not reached). The command session is opened with the
// credentials of the path's store, or those stored for the host with an
// empty store name when the store has none.
std::uint64_t CheckFreeSpace(const std::shared_ptr<const storeonce::CStoreOncePath>& path, std::uint64_t requested,
                             std::uint64_t* available = nullptr);

}  // namespace fslib::storeoncefs
