// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/exc/exceptions.h"
#include "core/perf/event_ids.h"
#include "core/perf/perf_event.h"
#include "core/synch/completion_port.h"
#include "core/util/singleton_manager.h"
#include "fs/host/hostfs_operations.h"
#include "fs/writer/seq_fileblocks_writer.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "logging/core_services.h"
#include "tests/support/exception_text.h"
#include "tests/support/temp_dir.h"

// The writer's fixture and helpers, shared by both builds' tests.
namespace seq_fileblocks_writer_test {

using testing::HasSubstr;

constexpr std::uint64_t kMiB = 1024 * 1024;

// Fills a buffer whose bytes run from 1 to 250 and are never zero, so zero-filled stretches cannot
// pass for pattern data. The i / 4096 term moves the sequence on by one more at each 4096-byte
// block: byte 0 is 1, byte 1 is 8, and byte 4096 is 1 + (28672 + 1) % 250 = 174.
inline std::string Pattern(std::uint64_t size) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(1 + (i * 7 + i / 4096) % 250);
  return bytes;
}

using testsupport::what_of;

// Records every call, so a refused block can be shown to have written nothing.
class recording_wstream_t : public fslib::file_wstream_t {
 public:
  std::uint64_t Seek(std::uint64_t offset) override {
    // Only the call is recorded: bytes gets no gap, and a later Write still appends at its end.
    calls.push_back("seek " + std::to_string(offset));
    return offset;
  }
  std::uint64_t Write(const void* data, std::uint64_t size) override {
    // Throws before anything is recorded, so a failed write leaves both calls and bytes as they
    // were.
    if (failWrites) throw exc::runtime_exc_t("The medium is full.");
    calls.push_back("write " + std::to_string(size));
    bytes.append(static_cast<const char*>(data), size);
    return size;
  }
  std::uint64_t WriteZeroes(std::uint64_t size) override {
    calls.push_back("zeroes " + std::to_string(size));
    bytes.append(size, '\0');
    return size;
  }
  std::string GetPath() const override { return "/rec/file"; }
  void Flush() override { calls.push_back("flush"); }
  void Close(const fslib::finalize_arg_t&) override {
    // Recorded before the throw, so a close that fails still shows up in calls.
    calls.push_back("close");
    if (failClose) throw exc::runtime_exc_t("The medium lost written data.");
  }

  std::vector<std::string> calls;
  std::string bytes;
  // Both flags are read at call time, so a test can let the first areas through and switch a
  // failure on afterwards.
  bool failWrites = false;
  bool failClose = false;
};

// Wraps the bytes in a one-block area. Block and area share the index offset / 4096, so offset
// 8192 gives index 2. The defaults make a block that is neither packed nor encrypted.
inline io::area::area_ptr_t DataArea(std::uint64_t offset, const std::string& bytes, std::uint8_t compression = 0xFF,
                              const io::block::keyset_id_ptr_t& keySetId = {}) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  // The block gets its own copy, so callers may pass a temporary string.
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  auto dataBlock = io::block::CDataBlock::Create(bytes.size(), compression, content, {}, keySetId);
  return io::area::CDataArea::CreateShared(offset / 4096, io::block::CreateFibBlock(offset, offset / 4096, dataBlock));
}

// The block buffers come from pools that are singletons: the tests run
// inside the manager's life, as the program does. Another environment of
// this executable may have started it already.
class SeqFileBlocksWriter : public testing::Test {
 protected:
  void SetUp() override {
    try {
      util::CSingletonManager::Init();
      // Reached only when Init did not throw; otherwise the flag stays false and TearDown leaves
      // the manager to whoever started it.
      m_owner = true;
    } catch (const exc::exc_base_t&) {
    }
  }
  void TearDown() override {
    if (m_owner) util::CSingletonManager::Dispose();
  }

 private:
  bool m_owner = false;
};

}  // namespace seq_fileblocks_writer_test
