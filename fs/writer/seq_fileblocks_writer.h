#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fs/file_streams.h"
#include "io/area/area_write_dev.h"

namespace fslib {

// The area writer at the end of a restore: appends the blocks of each area,
// in file order, to a write stream, data blocks as bytes and sparse blocks
// as zeros. A block that does not start exactly where the previous one ended
// is refused before anything of it is written. Used by the one writing
// thread of the pipeline; no lock of its own.
class seq_fileblocks_writer_t : public io::area::area_write_dev_t {
 public:
  explicit seq_fileblocks_writer_t(std::shared_ptr<fslib::file_wstream_t> target, std::uint64_t startPosition = 0);

  // The target's path.
  std::string GetName() override;
  // Not supported: areas only.
  void Write(const void* data, std::uint64_t size);
  void ProcessArea(const io::area::area_ptr_t& area) override;
  // Flushes and closes the target.
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;

  std::uint64_t GetWritePosition() const { return m_position; }

 private:
  void AppendBlock(io::block::CFibBlock& block);

  std::shared_ptr<fslib::file_wstream_t> m_target;
  std::uint64_t m_position;
};

}  // namespace fslib
