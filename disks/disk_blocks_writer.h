// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/aligned_buf.h"
#include "io/area/area_write_dev.h"

namespace io {
class rnd_access_dev_t;
}
namespace io::block {
class CFibBlock;
}

namespace disklib {

// The area writer that puts restored areas into a disk at their own offsets:
// data blocks as their bytes, blocks without data as zeros. Filler areas are
// not written: a sparse run keeps what a fresh image holds there (zeros or
// unallocated blocks), an unchanged run what the disk holds. Blocks must come
// decoded and decrypted, each exactly as long as its place. Nothing is cached
// or reordered; a failure names the area and leaves the writer as it was, so
// the caller may stop or go on. Finalize flushes a disk that holds written
// state back. Used by the one writing thread of a restore; no lock.
//
// Two optional settings give an item restore the guarantees of the file
// writer (fslib::seq_fileblocks_writer_t), with the same texts: a held-run
// check that must vouch for every unchanged run, and the end the areas must
// reach without a gap from offset 0.
class disk_blocks_writer_t : public io::area::area_write_dev_t {
 public:
  // Whether the disk already holds the bytes [offset, offset + length).
  using held_run_check_t = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

  // Reads the disk's size once; an empty disk is refused.
  explicit disk_blocks_writer_t(std::shared_ptr<io::rnd_access_dev_t> disk);

  // "DISK WRITER: " + the disk's GetPath4Log.
  std::string GetName() override;
  // Not supported: areas only.
  void Write(const void* data, std::uint64_t size);
  // An area that passes the disk's end is refused before anything of it is
  // written, and so is a block that cannot be written as it is.
  void ProcessArea(const io::area::area_ptr_t& area) override;
  // With an expected end, areas that did not cover the disk up to it fail
  // here, unless the job failed already; then a flushable disk that supports
  // flushing is flushed, and its failure is this call's.
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;

  void SetHeldRunCheck(held_run_check_t check) { m_heldRunCheck = std::move(check); }
  void SetExpectedEnd(std::uint64_t end) { m_expectedEnd = end; }
  // Sparse runs written as zeros: a target that existed before the restore
  // holds older bytes there.
  void SetWriteSparseRuns(bool write) { m_writeSparseRuns = write; }
  // How far the areas cover the disk from offset 0 without a gap: written
  // blocks, sparse runs and unchanged runs the held-run check vouched for.
  std::uint64_t GetRestoredEnd() const { return m_restoredEnd; }

 private:
  void WriteBlock(io::block::CFibBlock& block);
  void WriteZeros(std::uint64_t offset, std::uint64_t length);
  void CheckInsideDisk(std::uint64_t offset, std::uint64_t length) const;
  void MarkRestored(std::uint64_t offset, std::uint64_t end);

  std::shared_ptr<io::rnd_access_dev_t> m_disk;
  std::uint64_t m_diskSize;
  io::aligned_buf_t m_zeros;
  held_run_check_t m_heldRunCheck;
  std::optional<std::uint64_t> m_expectedEnd;
  std::uint64_t m_restoredEnd = 0;
  bool m_writeSparseRuns = false;
};

}  // namespace disklib
