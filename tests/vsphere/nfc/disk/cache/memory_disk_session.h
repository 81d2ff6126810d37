// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An in-memory disk behind the disk-session interface, for the disk cache
// tests: it records every call, notes every write that is not whole,
// aligned sectors of at most 128 KiB inside the disk, and fails the N-th
// read or write (counted over all sessions of the disk) on request. A failed
// write has stored the first half of its bytes, as a host that took part of
// the data would.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc_cache_test {

struct memory_disk_t {
  struct call_t {
    int session;
    bool write;
    std::uint64_t offset;
    std::uint64_t size;
    const void* where;
  };

  explicit memory_disk_t(std::string initial) : bytes(std::move(initial)) {}

  std::string bytes;
  std::vector<call_t> calls;
  std::vector<std::string> violations;
  int reads = 0;
  int writes = 0;
  int failRead = 0;
  int failWrite = 0;
  bool failed = false;
};

class memory_session_t : public nfc::disk::nfc_diskrw_session_base_t {
 public:
  memory_session_t(std::shared_ptr<memory_disk_t> disk, int id) : m_disk(std::move(disk)), m_id(id) {
    nfc::nfc_msg_t reply(nfc::NFC_DISK_OPEN_REPLY);
    reply.set_u64(4, m_disk->bytes.size());
    reply.set_u32(12, 512);
    m_geometry.load_from_reply(reply);
  }

  const nfc::disk::nfc_disk_geometry_t& get_geometry() const override { return m_geometry; }

  void write(std::uint64_t offset, const void* data, std::uint64_t size) override {
    auto& d = *m_disk;
    d.calls.push_back({m_id, true, offset, size, data});
    if (offset % 512 != 0 || size % 512 != 0 || size == 0 || size > 131072 || offset + size > d.bytes.size()) {
      d.violations.push_back("write " + std::to_string(offset) + " " + std::to_string(size));
      throw exc::runtime_exc_t("The test disk refused the write.");
    }
    const bool fail = ++d.writes == d.failWrite;
    std::memcpy(d.bytes.data() + offset, data, fail ? size / 2 : size);
    if (fail) {
      d.failed = true;
      throw exc::runtime_exc_t("The test disk failed a write.");
    }
  }

  void read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    auto& d = *m_disk;
    d.calls.push_back({m_id, false, offset, size, buffer});
    if (offset + size > d.bytes.size()) {
      d.violations.push_back("read " + std::to_string(offset) + " " + std::to_string(size));
      throw exc::runtime_exc_t("The test disk refused the read.");
    }
    if (++d.reads == d.failRead) {
      d.failed = true;
      throw exc::runtime_exc_t("The test disk failed a read.");
    }
    std::memcpy(buffer, d.bytes.data() + offset, size);
  }

  void multiwrite(bool, const std::vector<nfc::disk::multiwrite_region_t>&) override {
    throw exc::runtime_exc_t("The disk cache does not use multiwrite.");
  }
  void close() override {}

 private:
  std::shared_ptr<memory_disk_t> m_disk;
  int m_id;
  nfc::disk::nfc_disk_geometry_t m_geometry;
};

}  // namespace nfc_cache_test
