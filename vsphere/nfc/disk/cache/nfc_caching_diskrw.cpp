// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "core/exc/rethrow.h"
#include "vsphere/nfc/disk/cache/nfc_clusterwrite_task.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_imgs_cache.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"

namespace nfc::disk::cache {
namespace {

// Serves disk reads and writes through a cache of whole grains and a store of held writes, both
// placed before one disk session. A read fetches the grains the cache lacks, assembles the
// caller's range, lays the held writes over it and caches the last fetched grain. A write sends a
// large sector-aligned middle part directly and holds the rest, then writes out the regions that
// are ready; flush() writes out the others too. Held bytes are newer than the disk, so they must
// be laid over whatever the session returns, and cached grains are updated on each write.
constexpr const char* no_session_text = "NFC disk cache: The specified disk-access session is not initialized.";

std::uint64_t grain_of(std::uint64_t offset) { return offset - offset % nfc_grain_size; }

void check_range(std::uint64_t offset, std::uint64_t size) {
  // Unsigned addition wraps, so a sum below the offset means overflow. A range ending exactly at
  // 2^64 is refused as well, because its end would be 0.
  if (offset + size < offset) {
    throw ::exc::runtime_exc_t("The disk range does not fit 64 bits. Offset: [%1]. Size: [%2].", offset, size);
  }
}

// Walks the grains that [offset, offset + size) covers, in ascending order.
template <class Visit>
void for_each_grain(std::uint64_t offset, std::uint64_t size, Visit&& visit) {
  // Relies on check_range having passed, so that `end` has not wrapped, and on a size above zero,
  // which read and write ensure by returning early.
  const std::uint64_t end = offset + size;
  for (io::disk::cluster_cursor_t cursor(offset, nfc_grain_sectors); cursor.GetStart() < end; cursor.Next()) {
    visit(cursor);
    // The end of that grain wraps to a value below its start. Without the break, Next() would go
    // on from the wrapped position.
    if (cursor.GetEof() < cursor.GetStart()) break;  // the last grain of the 64-bit range
  }
}

}  // namespace

nfc_diskwrite_cache_t::nfc_diskwrite_cache_t(std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap)
    : m_store(std::make_shared<nfc_diskregion_imgs_cache_t>(std::move(heap))) {}

nfc_caching_diskrw_t::nfc_caching_diskrw_t(std::shared_ptr<nfc_diskrw_session_base_t> session,
                                           std::shared_ptr<nfc_diskregion_imgs_memheap_t> heap)
    : m_session(std::move(session)),
      m_writeCache(std::make_shared<nfc_diskwrite_cache_t>(std::move(heap))),
      m_readCache(std::make_shared<nfc_diskread_cache_t>()) {
  if (!m_session) throw ::exc::runtime_exc_t(no_session_text);
}

// flush() is not called here, so an owner who wants the held writes on the disk has to call it
// before the object goes away.
nfc_caching_diskrw_t::~nfc_caching_diskrw_t() {
  m_readCache.reset();
  m_writeCache.reset();
  m_session.reset();
}

void nfc_caching_diskrw_t::set_session(const std::shared_ptr<nfc_diskrw_session_base_t>& session) {
  if (!session) throw ::exc::runtime_exc_t(no_session_text);
  // Cached grains and held writes stay as they are and are used with the new session, so it has to
  // give access to the same disk contents.
  m_session = session;
}

// `grain` is the start offset of a grain that is in the cache, and the range must lie inside it:
// the copy has no bounds check. The buffer taken is put back under the same offset.
void nfc_caching_diskrw_t::copy_from_grain(std::uint64_t grain, std::uint64_t offset, std::uint64_t size,
                                           char* destination) {
  auto& grains = m_readCache->grains();
  const auto data = grains.take(grain);
  std::memcpy(destination, data->data() + (offset - grain), size);
  grains.put(grain, data);
}

// Makes one read task for each grain of the range that the cache lacks. The tasks come out in
// ascending order, which compile_segment depends on.
std::vector<nfc_clusterread_task_t> nfc_caching_diskrw_t::enumerate_missing(std::uint64_t offset, char* buffer,
                                                                            std::uint64_t size) {
  std::vector<nfc_clusterread_task_t> tasks;
  try {
    const std::uint64_t end = offset + size;
    for_each_grain(offset, size, [&](const io::disk::cluster_cursor_t& grain) {
      if (m_readCache->grains().contains(grain.GetStart())) return;
      nfc_clusterread_task_t task;
      task.cluster = grain.GetCluster();
      // A grain that lies wholly inside the request is read straight into the caller's buffer. For
      // a request from 0.5 to 3 grains, grain 0 gets a buffer of its own, while grains 1 and 2 go
      // to 0.5 and 1.5 grains into the caller's buffer. The last comparison excludes a grain whose
      // end wrapped.
      if (grain.GetStart() >= offset && grain.GetEof() <= end && grain.GetEof() > grain.GetStart()) {
        task.data = buffer + (grain.GetStart() - offset);
      } else {
        try {
          task.buffer = std::make_shared<grain_bytes_t>(nfc_grain_size, '\0');
        } catch (const std::exception& e) {
          ::exc::rethrow_with_trace(
              "Unable to initialize buffers required to retrieve disk data and store them in cache. Buffer length: "
              "[%1].",
              nfc_grain_size, e);
        }
        // The task's shared buffer keeps this raw pointer valid while the task is moved into the
        // vector and used later.
        task.data = task.buffer->data();
      }
      tasks.push_back(std::move(task));
    });
  } catch (const std::exception& e) {
    ::exc::rethrow_with_msg(
        "Unable to enumerate disk regions missed in cache and required to retrieve disk projection. Projection start "
        "offset: [%1]. Projection size: [%2].",
        offset, size, e);
  }
  return tasks;
}

void nfc_caching_diskrw_t::execute_read_tasks(std::vector<nfc_clusterread_task_t>& tasks) {
  try {
    const std::uint64_t diskSize = m_session->get_geometry().disk_size();
    for (auto& task : tasks) {
      const std::uint64_t start = task.cluster.GetOffset();
      // A grain starting at or after the end of the disk is an error, whereas one that merely
      // reaches over the end is shortened below.
      if (start >= diskSize) {
        throw ::exc::runtime_exc_t(
            "Unable to read disk outside the disk range. Specified read offset: [%1]. Disk total size: [%2].", start,
            diskSize);
      }
      // On a disk of 2.5 grains, grain 2 is read for half a grain and the other half is set to
      // zeros.
      const std::uint64_t length = std::min(task.cluster.GetEndOffset(), diskSize) - start;
      m_session->read(start, task.data, length);
      // Past the end of the disk a grain reads as zeros, wherever it was read to.
      if (length < nfc_grain_size) std::memset(task.data + length, 0, nfc_grain_size - length);
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to execute disk read tasks.", e);
  }
}

// Builds the caller's range grain by grain, from the cache or from the next task. It must see the
// same cached grains as enumerate_missing did, which is why newly read grains are cached after it
// has run.
void nfc_caching_diskrw_t::compile_segment(std::uint64_t offset, char* buffer, std::uint64_t size,
                                           const std::vector<nfc_clusterread_task_t>& tasks) {
  const std::uint64_t end = offset + size;
  auto next = tasks.begin();
  for_each_grain(offset, size, [&](const io::disk::cluster_cursor_t& grain) {
    const std::uint64_t from = std::max(offset, grain.GetStart());
    const std::uint64_t to = std::min(end, grain.GetEof());
    char* destination = buffer + (from - offset);
    if (m_readCache->grains().contains(grain.GetStart())) {
      copy_from_grain(grain.GetStart(), from, to - from, destination);
      return;
    }
    // Tasks are used up in step with the walk. A grain that has left the cache since the
    // enumeration has no task and ends here instead of yielding wrong bytes.
    if (next == tasks.end() || next->cluster.GetOffset() != grain.GetStart()) {
      throw ::exc::runtime_exc_t(
          "Disk cache doesn't contain the requested grain and this grain was not retrieved from disk. Grain offset: "
          "[%1].",
          grain.GetStart());
    }
    const char* source = next->data + (from - grain.GetStart());
    // For a grain read straight into the caller's buffer both pointers are equal, and memcpy must
    // not be given overlapping ranges.
    if (source != destination) std::memcpy(destination, source, to - from);
    ++next;
  });
}

// Caches one fetched grain, the last, so that a following read starting in it need not go to the
// session. Must run after the held writes were applied to the caller's buffer.
void nfc_caching_diskrw_t::cache_last_grain(const nfc_clusterread_task_t& task, std::uint64_t offset,
                                            const char* buffer) {
  const std::uint64_t grain = task.cluster.GetOffset();
  if (task.buffer) {
    // The grain must carry the writes the store still holds for it: they
    // reach the disk later, and a grain missing them would serve old bytes.
    m_writeCache->store()->apply(grain, grain + nfc_grain_size, task.buffer->data());
    // The cache shares the task's own buffer here, while the other branch has to copy because that
    // memory belongs to the caller.
    m_readCache->grains().put(grain, task.buffer);
  } else {
    // Read straight into the caller's buffer, which has the held writes applied already.
    m_readCache->grains().put_copy(grain, buffer + (grain - offset));
  }
}

void nfc_caching_diskrw_t::read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  if (size == 0) return;
  char* out = static_cast<char*>(buffer);
  try {
    check_range(offset, size);
    auto tasks = enumerate_missing(offset, out, size);
    if (!tasks.empty()) execute_read_tasks(tasks);
    try {
      compile_segment(offset, out, size, tasks);
    } catch (const std::exception& e) {
      ::exc::rethrow_with_trace("Cannot compile data segment. Start offset: [%1]. Segment size: [%2].", offset, size,
                                e);
    }
    // Comes after the assembly, which would otherwise overwrite the held bytes with older ones
    // from the disk.
    m_writeCache->store()->apply(offset, offset + size, out);
    if (!tasks.empty()) {
      try {
        cache_last_grain(tasks.back(), offset, out);
      } catch (const std::exception& e) {
        ::exc::rethrow_with_trace("Cannot compile data segment. Start offset: [%1]. Segment size: [%2].", offset, size,
                                  e);
      }
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Cannot read data from NFC disk through a disk cache. Data offset: [%1].Data size: [%2].",
                              offset, size, e);
  }
}

void nfc_caching_diskrw_t::write(std::uint64_t offset, const void* data, std::uint64_t size) {
  if (size == 0) return;
  const char* in = static_cast<const char*>(data);
  try {
    check_range(offset, size);
    const std::uint64_t end = offset + size;
    // Held bytes past the end could never be written: every later pass would
    // fail on them first and keep the writes behind them from the disk.
    const std::uint64_t diskSize = m_session->get_geometry().disk_size();
    if (end > diskSize) {
      throw ::exc::runtime_exc_t(
          "Cannot write beyond the end of the NFC disk. Data offset: [%1]. Data size: [%2]. Disk size: [%3].", offset,
          size, diskSize);
    }
    const auto& store = m_writeCache->store();
    std::vector<std::shared_ptr<nfc_clusterwrite_task_t>> updates;
    try {
      // The inner part is what covers whole sectors. A write from sector 1.5 to 9.25 has the inner
      // part 2 to 9, a head of half a sector and a tail of a quarter.
      const std::uint64_t innerStart = io::disk::AlignUpToSector(offset);
      const std::uint64_t innerEnd = io::disk::AlignDownToSector(end);
      // The first comparison guards the unsigned subtraction: a write from 1.25 to 1.75 rounds to
      // start 2 and end 1. An inner part below the threshold is held together with its head and
      // tail.
      if (innerStart < innerEnd && innerEnd - innerStart >= nfc_direct_write_threshold) {
        // The task is given a pointer into the caller's data, and it is executed before this call
        // returns.
        updates.push_back(std::make_shared<nfc_direct_clusterwrite_task_t>(innerStart, innerEnd - innerStart,
                                                                           in + (innerStart - offset)));
        // Older held bytes of the inner range have to go, or reads would lay them over the new
        // data and a later flush would write them over it on the disk.
        store->reset(innerStart, innerEnd);
        if (offset < innerStart) store->store(offset, innerStart, in);
        if (innerEnd < end) store->store(innerEnd, end, in + (innerEnd - offset));
      } else {
        store->store(offset, end, in);
      }
    } catch (const std::exception& e) {
      ::exc::rethrow_with_trace(
          "Failed to split the specified disk modification request on to sequence of tasks either need to be cached "
          "or ready to execute. Modified region: [%1]. Region size: [%2].",
          offset, size, e);
    }
    // Grains in the cache take the new bytes at once, since a later read would otherwise serve old
    // ones. This precedes the tasks below because execute_update_task completes partial sectors
    // from these grains.
    auto& grains = m_readCache->grains();
    for_each_grain(offset, size, [&](const io::disk::cluster_cursor_t& grain) {
      if (!grains.contains(grain.GetStart())) return;
      const std::uint64_t from = std::max(offset, grain.GetStart());
      const std::uint64_t to = std::min(end, grain.GetEof());
      const auto bytes = grains.take(grain.GetStart());
      std::memcpy(bytes->data() + (from - grain.GetStart()), in + (from - offset), to - from);
      grains.put(grain.GetStart(), bytes);
    });
    for (const auto& task : updates) execute_update_task(*task);
    // `true` limits this pass to the regions the store reports as ready; the others stay held for
    // a later write or flush().
    nfc_flushdisk_task_t(store, true).execute(*this);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Cannot write data to NFC disk through a disk cache. Data offset: [%1]. Data size: [%2].",
                              offset, size, e);
  }
}

void nfc_caching_diskrw_t::execute_update_task(nfc_clusterwrite_task_t& task) {
  try {
    try {
      // The set holds a sector number once, so a region that starts and ends in the same sector
      // reads it a single time.
      std::set<std::uint64_t> sectors;
      task.get_sectors_to_read(sectors);
      for (const std::uint64_t number : sectors) {
        io::disk::sector_data_t sector(number);
        const std::uint64_t at = sector.GetOffset();
        // A cached grain is preferred because it already includes writes still held for the same
        // sector, which the disk does not have yet.
        if (m_readCache->grains().contains(grain_of(at))) {
          copy_from_grain(grain_of(at), at, io::disk::kSectorSize, sector.GetData());
        } else {
          m_session->read(at, sector.GetData(), io::disk::kSectorSize);
        }
        task.fill_sector(sector);
      }
    } catch (const std::exception& e) {
      ::exc::rethrow_with_trace("Cluster fillup operation has failed.", e);
    }
    // Asked for after the fill-up, because completing the sectors can widen the region that has to
    // be written.
    const auto cluster = task.get_cluster();
    const char* bytes = task.get_data();
    for (std::uint64_t done = 0; done < cluster.GetSize();) {
      // A cluster of 2.5 times the limit goes out as two full pieces and a half one. If a piece
      // fails, those before it have already been written.
      const std::uint64_t piece = std::min(nfc_max_disk_write, cluster.GetSize() - done);
      m_session->write(cluster.GetOffset() + done, bytes + done, piece);
      done += piece;
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to execute disk update tasks.", e);
  }
}

// Writes out held regions one by one until pick() returns null. An exception ends the pass, and
// the regions not yet written stay in the store.
void nfc_flushdisk_task_t::execute(nfc_caching_diskrw_t& owner) const {
  while (const auto image = m_store->pick(m_readyOnly)) {
    // The bounds are noted before the task is built, since executing it may widen the region.
    const std::uint64_t start = image->start();
    const std::uint64_t end = image->end();
    try {
      nfc_cached_clusterwrite_task_t task(image);
      owner.execute_update_task(task);
    } catch (const std::exception&) {
      // Completing the sectors widened the region with disk bytes that may be
      // older than a neighbour held in the same sector; the held region keeps
      // only its own bytes.
      image->set_boundary(start, end);
      throw;
    }
    // A region leaves the store after its write has succeeded, so a failed one is still held for
    // the next pass. The flag must be the one given to pick(), so that both refer to the same
    // region.
    m_store->remove_picked(m_readyOnly);
  }
}

void nfc_caching_diskrw_t::flush() {
  try {
    // `false` takes the regions that are not ready as well, so on success nothing the store would
    // still pick is left.
    nfc_flushdisk_task_t(m_writeCache->store(), false).execute(*this);
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("NFC disk cache: unable to flush cache on disk.", e);
  }
}

}  // namespace nfc::disk::cache
