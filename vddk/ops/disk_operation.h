// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "vddk/session/disk_session.h"

// A synchronous read or write of a VDDK disk as one object, so that the
// disk's retry loop can run it again over a new session.
namespace disklib::vddk::ops {

class disk_operation_t {
 public:
  virtual ~disk_operation_t() = default;
  // Range-checked, then in pieces of at most the session's sector limit, in ascending order.
  virtual void Execute(const session::disk_session_ptr_t& session) = 0;
  virtual std::string GetName() const = 0;
  virtual bool IsWrite() const = 0;
};

class disk_read_operation_t : public disk_operation_t {
 public:
  disk_read_operation_t(std::uint64_t offset, std::uint64_t size, std::uint8_t* buffer)
      : m_offset(offset), m_size(size), m_buffer(buffer) {}
  void Execute(const session::disk_session_ptr_t& session) override;
  std::string GetName() const override { return "DiskRead"; }
  bool IsWrite() const override { return false; }

 private:
  const std::uint64_t m_offset;
  const std::uint64_t m_size;
  std::uint8_t* const m_buffer;
};

class disk_write_operation_t : public disk_operation_t {
 public:
  disk_write_operation_t(std::uint64_t offset, std::uint64_t size, const std::uint8_t* buffer)
      : m_offset(offset), m_size(size), m_buffer(buffer) {}
  void Execute(const session::disk_session_ptr_t& session) override;
  std::string GetName() const override { return "DiskWrite"; }
  bool IsWrite() const override { return true; }

 private:
  const std::uint64_t m_offset;
  const std::uint64_t m_size;
  const std::uint8_t* const m_buffer;
};

}  // namespace disklib::vddk::ops
