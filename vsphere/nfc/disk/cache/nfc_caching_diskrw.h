// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "io/disk/disk_geometry.h"
#include "vsphere/nfc/disk/cache/nfc_grains_cache.h"

namespace nfc::disk {
class nfc_diskrw_session_base_t;
}

namespace nfc::disk::cache {

class nfc_clusterwrite_task_t;
class nfc_diskregion_imgs_cache_t;
class nfc_diskregion_imgs_memheap_t;

// Largest single write sent to the session, and the size from which the
// sector-aligned inner part of a write goes straight to it.
constexpr std::uint64_t nfc_max_disk_write = 131072;
constexpr std::uint64_t nfc_direct_write_threshold = 131072;

// A read of one grain from the disk, into its own zeroed buffer or straight
// into the caller's buffer when the grain lies wholly inside the read.
struct nfc_clusterread_task_t {
  io::disk::cluster_location_t cluster;
  char* data = nullptr;
  std::shared_ptr<grain_bytes_t> buffer;
};

// The grains kept for reads.
class nfc_diskread_cache_t {
 public:
  nfc_grains_cache_t& grains() { return m_grains; }
  const nfc_grains_cache_t& grains() const { return m_grains; }

 private:
  nfc_grains_cache_t m_grains;
};

// The held writes.
class nfc_diskwrite_cache_t {
 public:
  explicit nfc_diskwrite_cache_t(std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap = nullptr);
  const std::shared_ptr<nfc_diskregion_imgs_cache_t>& store() const { return m_store; }

 private:
  std::shared_ptr<nfc_diskregion_imgs_cache_t> m_store;
};

class nfc_caching_diskrw_t;

// One pass over the region store: every region, or only the ready ones. A
// region leaves the store only after its write succeeded.
class nfc_flushdisk_task_t {
 public:
  nfc_flushdisk_task_t(std::shared_ptr<nfc_diskregion_imgs_cache_t> store, bool readyOnly)
      : m_store(std::move(store)), m_readyOnly(readyOnly) {}
  void execute(nfc_caching_diskrw_t& owner) const;

 private:
  std::shared_ptr<nfc_diskregion_imgs_cache_t> m_store;
  bool m_readyOnly;
};

// The cache between the users of one NFC disk and its current session:
// reads go by 64 KiB grains (the last one fetched is kept), large aligned
// parts of writes go straight to the disk, everything else is combined in
// the region store and written as whole sectors, at most 128 KiB per session
// write. Every read sees every write at once. No lock, no thread: one caller
// at a time. Destroying it drops what is still held (the owner flushes).
class nfc_caching_diskrw_t {
 public:
  explicit nfc_caching_diskrw_t(std::shared_ptr<nfc_diskrw_session_base_t> session,
                                std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap = nullptr);
  ~nfc_caching_diskrw_t();
  nfc_caching_diskrw_t(const nfc_caching_diskrw_t&) = delete;
  nfc_caching_diskrw_t& operator=(const nfc_caching_diskrw_t&) = delete;

  // Both caches keep their contents; an empty session is refused.
  void set_session(const std::shared_ptr<nfc_diskrw_session_base_t>& session);
  void read(std::uint64_t offset, void* buffer, std::uint64_t size);
  void write(std::uint64_t offset, const void* data, std::uint64_t size);
  // Writes every held region.
  void flush();

  const nfc_grains_cache_t& grains() const { return m_readCache->grains(); }
  const nfc_diskregion_imgs_cache_t& held() const { return *m_writeCache->store(); }

 private:
  friend class nfc_flushdisk_task_t;

  std::vector<nfc_clusterread_task_t> enumerate_missing(std::uint64_t offset, char* buffer, std::uint64_t size);
  void execute_read_tasks(std::vector<nfc_clusterread_task_t>& tasks);
  void compile_segment(std::uint64_t offset, char* buffer, std::uint64_t size,
                       const std::vector<nfc_clusterread_task_t>& tasks);
  void cache_last_grain(const nfc_clusterread_task_t& task, std::uint64_t offset, const char* buffer);
  void execute_update_task(nfc_clusterwrite_task_t& task);
  // Copies [offset, offset + size) from the cached grain at `grain` and makes it the most recently used.
  void copy_from_grain(std::uint64_t grain, std::uint64_t offset, std::uint64_t size, char* destination);

  std::shared_ptr<nfc_diskrw_session_base_t> m_session;
  std::shared_ptr<nfc_diskwrite_cache_t> m_writeCache;
  std::shared_ptr<nfc_diskread_cache_t> m_readCache;
};

}  // namespace nfc::disk::cache
