// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/io/io_dev.h"
#include "io/area/area.h"
#include "io/block/block_identity.h"

namespace io::area {

// A source of areas: each call hands out the next area of a file, or an
// empty pointer at the end. One thread at a time.
class area_read_dev_t {
 public:
  area_read_dev_t() = default;
  area_read_dev_t(const area_read_dev_t&) = delete;
  area_read_dev_t& operator=(const area_read_dev_t&) = delete;
  virtual ~area_read_dev_t() = default;

  virtual area_ptr_t ReadArea() = 0;
  virtual std::string GetName() = 0;
  // The most blocks one area may cover; devices that cut one block per area ignore it.
  virtual void SetMaxAreaBlocks(std::uint64_t count) = 0;
};

namespace baseimpl {

// Cuts a byte device into data areas of one block each. Each block is read
// straight into the pooled content buffer that becomes its data block's
// content. The area id is the block id; every area carries the running byte
// total as its end position. The first read that yields nothing ends it.
class basic_area_read_dev_t : public area_read_dev_t {
 public:
  // A block size of 0 is refused.
  basic_area_read_dev_t(std::shared_ptr<io_dev_t> source, std::uint64_t blockSize);

  area_ptr_t ReadArea() override;
  std::string GetName() override { return "Basic block reader."; }
  void SetMaxAreaBlocks(std::uint64_t) override {}
  virtual std::uint64_t GetBlockSize() { return m_geometry.GetBlockSize(); }

  // The next block as a FIB block; empty at the end (count 0 or -1).
  block::fib_block_ref_t ReadBlock();

 private:
  std::shared_ptr<io_dev_t> m_source;
  block::block_geometry_t m_geometry;
  std::uint64_t m_offset = 0;
  std::uint64_t m_total = 0;
  bool m_ended = false;
};

std::shared_ptr<basic_area_read_dev_t> CreateBasicAreaReader(std::uint64_t blockSize,
                                                             const std::shared_ptr<io_dev_t>& source);
// Over a private copy of the bytes.
std::shared_ptr<basic_area_read_dev_t> CreateBasicAreaReaderFromMemory(std::uint64_t blockSize, const void* bytes,
                                                                       std::uint64_t count);

}  // namespace baseimpl
}  // namespace io::area
