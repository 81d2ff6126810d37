// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace io {

// Raw byte source. Read copies up to `size` bytes and returns how many it
// copied; fewer than asked means the data ended (0 at the end). A short
// read is not an error of the device: the caller decides.
class IReadOnlyDev {
 public:
  IReadOnlyDev() = default;
  IReadOnlyDev(const IReadOnlyDev&) = delete;
  IReadOnlyDev& operator=(const IReadOnlyDev&) = delete;
  virtual ~IReadOnlyDev() = default;
  virtual std::uint64_t Read(void* buffer, std::uint64_t size) = 0;
  // The bytes Read can still deliver, for a device that can tell (memory
  // devices and redirectors to them); nothing otherwise. Counts read from the
  // data are checked against it before they size anything (bounded_read.h).
  virtual std::optional<std::uint64_t> Remaining() const { return std::nullopt; }
};

// Raw byte sink. Write takes up to `size` bytes and returns how many it took.
class IWriteOnlyDev {
 public:
  IWriteOnlyDev() = default;
  IWriteOnlyDev(const IWriteOnlyDev&) = delete;
  IWriteOnlyDev& operator=(const IWriteOnlyDev&) = delete;
  virtual ~IWriteOnlyDev() = default;
  virtual std::uint64_t Write(const void* buffer, std::uint64_t size) = 0;
};

// The byte device under every stream; held by shared pointers.
class io_dev_t : public IReadOnlyDev, public IWriteOnlyDev {
 public:
  ~io_dev_t() override = default;
};

// Forwards the operations to a target device (which may itself be a
// redirector) and returns the target's counts unchanged.
class io_dev_redirector_t : public io_dev_t {
 public:
  explicit io_dev_redirector_t(std::shared_ptr<io_dev_t> target) : m_target(std::move(target)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override { return m_target->Read(buffer, size); }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override { return m_target->Write(buffer, size); }
  std::optional<std::uint64_t> Remaining() const override { return m_target->Remaining(); }
  std::shared_ptr<io_dev_t> get_device() const { return m_target; }

 private:
  std::shared_ptr<io_dev_t> m_target;
};

}  // namespace io
