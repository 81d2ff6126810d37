// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "fs/file_streams.h"
#include "fs/mem/memory_slots.h"

namespace fslib {

// Reads the bytes of a memory slot from the start. Shares the slot's array
// (no copy) and sees it live; writing the slot while reading is not allowed.
class mem_rstream_t : public file_rstream_t {
 public:
  mem_rstream_t(const std::string& path, mem_slot_buf_ptr_t data);

  std::string GetPath() const override { return m_path; }
  std::uint64_t GetSize() override { return m_data->size(); }
  // Always "mem_rstream_t::SeekTo is not implemented.".
  std::uint64_t SeekTo(std::uint64_t offset) override;
  std::uint64_t Read(void* buffer, std::uint64_t size) override;
  // The array stays referenced until the stream goes.
  void Close() override {}

 private:
  std::string m_path;
  mem_slot_buf_ptr_t m_data;
  std::uint64_t m_position = 0;
};

}  // namespace fslib
