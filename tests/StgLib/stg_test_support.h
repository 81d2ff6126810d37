// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/remote_extent_connector.h"
#include "core/io/binary_stream.h"
#include "core/io/in_out.h"
#include "core/io/mem_stream.h"
#include "core/util/guid.h"
#include "core/util/singleton_manager.h"
#include "io/disk/async_io_task.h"
#include "tests/StgLib/memory_stg_files.h"
#include "tests/support/recording_console.h"

// Helpers shared by the storage library tests.
namespace stgtest {

using bytes_t = std::vector<std::uint8_t>;

// A binary stream over a memory device that holds the bytes, positioned at 0.
inline io::binary_stream_tt stream_over(const bytes_t& bytes) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  if (!bytes.empty()) device->Write(bytes.data(), bytes.size());
  device->seek(0);
  return io::binary_stream_tt(device);
}

// An empty memory stream to write into.
inline io::binary_stream_tt empty_stream() { return io::binary_stream_tt(std::make_shared<io::mem_dev_tt<>>()); }

// Everything written into a stream made by empty_stream or stream_over.
inline bytes_t bytes_in(const io::binary_stream_tt& stream) {
  const auto device = std::dynamic_pointer_cast<io::mem_dev_tt<>>(stream.get_stream_device());
  const auto buffer = device->get_buffer();
  return bytes_t(buffer->begin(), buffer->end());
}

// Little-endian pieces of a byte layout.
inline void put_u32(bytes_t& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_u64(bytes_t& bytes, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
inline void put_text(bytes_t& bytes, const std::string& text) {
  for (const char c : text) bytes.push_back(static_cast<std::uint8_t>(c));
}
inline void put_counted(bytes_t& bytes, const std::string& text) {
  put_u32(bytes, static_cast<std::uint32_t>(text.size()));
  put_text(bytes, text);
}

// Each test starts and ends with a context of its own: the singleton manager is disposed and set
// up again, so what one test registers in the storage library context never reaches another.
class fresh_context_test_t : public testing::Test {
 protected:
  void SetUp() override { Renew(); }
  void TearDown() override { Renew(); }

 private:
  static void Renew() {
    util::CSingletonManager::Dispose();
    util::CSingletonManager::Init();
  }
};

// A remote extent connector that only knows the local extent id.
class local_extent_connector_t : public stglib::IRemoteExtentConnector {
 public:
  explicit local_extent_connector_t(const util::guid_t& localId) : m_localId(localId) {}
  util::guid_t GetLocalExtentId() override { return m_localId; }
  std::shared_ptr<stglib::pod::CPodInvoker> GetExtentInvoker(const util::guid_t&) override { return nullptr; }

 private:
  util::guid_t m_localId;
};

using testsupport::recording_console_t;

// Whether util-linux flock, in another process, gets the lock on the file at once.
inline bool other_process_can_lock(const std::string& path, bool shared) {
  const std::string command = std::string("flock -n ") + (shared ? "-s " : "-x ") + "'" + path + "' true";
  const int status = std::system(command.c_str());
  return status == 0;
}

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

using memstg::memory_stg_file_t;

}  // namespace stgtest
