// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fs/file_streams.h"
#include "io/area/area_write_dev.h"

namespace fslib {

// The area writer at the end of a restore: appends the blocks of each area,
// in file order, to a write stream, data blocks as bytes and sparse blocks
// as zeros. A block that does not start exactly where the previous one ended
// is refused before anything of it is written. Used by the one writing
// thread of the pipeline; no lock of its own.
//
// An unchanged area (a run of blocks that are not restored) hands out no
// blocks. When the target already holds such a run (an incremental restore
// into a file that has the unchanged blocks), the writer's owner says so
// through the held-run check, and the writer steps over the run without
// writing. A run the check does not confirm (blocks the chain lacks) fails
// the file there; without a check unchanged runs are left alone.
class seq_fileblocks_writer_t : public io::area::area_write_dev_t {
 public:
  // Whether the target already holds the bytes [offset, offset + length) of the file.
  using held_run_check_t = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

  explicit seq_fileblocks_writer_t(std::shared_ptr<fslib::file_wstream_t> target, std::uint64_t startPosition = 0);

  // The target's path.
  std::string GetName() override;
  // Not supported: areas only.
  void Write(const void* data, std::uint64_t size);
  void ProcessArea(const io::area::area_ptr_t& area) override;
  // Closes the target; its Close completes the file, pushing buffered data
  // to the medium once (a separate Flush before it would sync twice). With an
  // expected end, a write position elsewhere fails the file instead.
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  // The offset the blocks must reach: the size of the file being restored.
  void SetExpectedEnd(std::uint64_t end) { m_expectedEnd = end; }

  // Without a check (the default) no unchanged run is stepped over.
  void SetHeldRunCheck(held_run_check_t check) { m_heldRunCheck = std::move(check); }
  std::uint64_t GetWritePosition() const { return m_position; }
  // The length of the file's start that holds its own bytes once the writer is done with it:
  // blocks are written only in file order and only at the write position, so every byte below the
  // position was written (or held by the target) and nothing beyond it was. 0 when closing the
  // target, which pushes the data to the medium, failed: none of it is known to be there then.
  std::uint64_t GetRestoredLength() const { return m_closeFailed ? 0 : m_position; }

 private:
  void AppendBlock(io::block::CFibBlock& block);
  // Moves the target's position past a run it holds; nothing is written.
  void SkipHeldRun(std::uint64_t offset, std::uint64_t length);
  // The offset refusal; the caller adds the append trace line.
  void CheckOffset(std::uint64_t offset) const;

  std::shared_ptr<fslib::file_wstream_t> m_target;
  std::uint64_t m_position;
  held_run_check_t m_heldRunCheck;
  std::optional<std::uint64_t> m_expectedEnd;
  bool m_closeFailed = false;
};

}  // namespace fslib
