// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

namespace stglib::shared {
class IStgFile;
}

namespace stglib::tstg {

// How the bank cache's accessors read bank bytes from the storage file.
// Readers are owned through shared pointers made with their own type.
class IStgReader {
 public:
  virtual void Read(std::uint64_t offset, void* buffer, std::uint64_t size) = 0;

 protected:
  ~IStgReader() = default;
};

// Holds the storage file weakly: a read after the file is gone fails with
// "Storage was closed.", and no reader keeps the file alive between reads.
// A read reaching past the end of the file fails as corrupted metadata.
// Safe on any thread as far as the file's reads are.
class CStgReader final : public IStgReader {
 public:
  explicit CStgReader(std::weak_ptr<shared::IStgFile> target) : m_target(std::move(target)) {}
  // The file is held for the length of the read only.
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override;

 private:
  std::weak_ptr<shared::IStgFile> m_target;
};

}  // namespace stglib::tstg
