// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/robust_disk_session.h"

#include "core/exc/rethrow.h"
#include "core/util/format.h"
#include "io/exc_accum.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vsphere/nfc/disk/cache/nfc_caching_diskrw.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_img.h"
#include "vsphere/nfc/disk/cache/nfc_diskregion_imgs_cache.h"
#include "vsphere/nfc/disk/nfc_disk_session.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/stgconn/nfc_cash.h"
#include "vsphere/nfc/stgconn/stg_connection.h"
#include "vsphere/nfc/stgconn/stg_reconnector.h"

namespace nfc::disk {

// Keeps one NFC disk usable across connection failures. create_disk_session opens a session and,
// when check_nfc_result accepts a failure, tells the reconnector and tries again; it counts no
// attempts, so only success or an exception, including one from on_failure, ends it. In
// robust_disk_session_t reads, writes and flushes go through run, which repeats them on a new
// session after such a failure. The cache object outlives these sessions and is pointed at the new
// one each time.
std::shared_ptr<nfc_diskrw_session_t> create_disk_session(
    const std::shared_ptr<stgconn::stg_reconnector_t>& reconnector, const std::string& localPath, bool readOnly) {
  const auto& log = logging::channels::nfc();
  const std::string storage = stgconn::describe_connection(reconnector->get_reference());
  try {
    logging::trace_t scope(
        log, util::str_format("Initializing NFC disk session. Storage: [%1]. Local storage path: [%2].", storage,
                              localPath));
    reconnector->mark_fresh();
    const std::string diskPath = make_vmfs_path(nfc_path_spec_t(reconnector->get_reference(), localPath));
    while (true) {
      try {
        // Asked for again on each pass, so that a connection replaced after a failure is picked
        // up.
        auto connection = reconnector->current()->get_net_connection();
        auto session = std::make_shared<nfc_diskrw_session_t>(diskPath, connection, readOnly);
        scope.finish_with_message("NFC disk session successfully initialized.");
        return session;
      } catch (const std::exception& e) {
        if (!check_nfc_result(e)) throw;
        log.error_exc("NFC disk session initialization error.", e);
        reconnector->on_failure(e);
      }
    }
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Failed to initialize NFC disk session. Storage: [%1]. Disk path: [%2].", storage,
                              localPath, e);
  }
}

// The cache is built on an open session, so the session comes first; if it cannot be opened, the
// constructor throws.
robust_disk_session_t::robust_disk_session_t(std::shared_ptr<stgconn::stg_reconnector_t> reconnector,
                                             std::string localPath, bool readOnly)
    : m_reconnector(std::move(reconnector)), m_localPath(std::move(localPath)), m_readOnly(readOnly) {
  m_reconnector->mark_fresh();
  m_session = create_disk_session(m_reconnector, m_localPath, m_readOnly);
  m_cache = std::make_shared<cache::nfc_caching_diskrw_t>(m_session);
}

// Flushes first, as closing ends the session the cache writes through. When the flush fails, the
// close here is skipped and left to the session's own destructor. Either failure is only logged,
// since a destructor must not throw.
robust_disk_session_t::~robust_disk_session_t() {
  const auto& log = logging::channels::nfc();
  try {
    m_reconnector->mark_fresh();
    try {
      flush();
    } catch (const std::exception& e) {
      // What the cache still holds is lost with it: say so, with the disk.
      ::exc::rethrow_with_msg(
          "Data held for the NFC disk was not written and is lost. NFC path: [%1]. Storage path: "
          "[%2]. Bytes dropped: [%3].",
          m_localPath, stgconn::describe_connection(m_reconnector->get_reference()), std::to_string(held_bytes()), e);
    }
    if (m_session) {
      m_session->close();
      m_session.reset();
    }
  } catch (const std::exception& e) {
    log.error_exc(e);
  }
}

// The reference points into the current session, which a reconnect replaces, so it should not be
// kept across reads, writes or flushes.
const nfc_disk_geometry_t& robust_disk_session_t::get_geometry() const { return m_session->get_geometry(); }

std::uint64_t robust_disk_session_t::held_bytes() const {
  std::uint64_t bytes = 0;
  if (m_cache) {
    // The end is exclusive: an image from 512 to 2048 counts as 1536 bytes.
    for (const auto& record : m_cache->held().records()) bytes += record->image->end() - record->image->start();
  }
  return bytes;
}

std::string robust_disk_session_t::report_line(const char* format, std::uint64_t offset, std::uint64_t size) const {
  return util::str_format(format, m_localPath, stgconn::describe_connection(m_reconnector->get_reference()),
                          std::to_string(offset), std::to_string(size));
}

// Runs the operation up to kRobustDiskAttempts times, from its start each time, so it must bear
// being repeated. A failure that check_nfc_result rejects leaves at once; the others are gathered
// and raised together when the attempts are used up.
void robust_disk_session_t::run(const std::function<void()>& operation,
                                const std::function<std::string()>& reportLine) {
  ::exc::exc_accum_t failures;
  m_reconnector->mark_fresh();
  for (int attempt = 0; attempt < kRobustDiskAttempts; ++attempt) {
    try {
      operation();
      return;
    } catch (const std::exception& e) {
      if (!check_nfc_result(e)) throw;
      const std::string line = reportLine();
      logging::channels::nfc().error_exc(line, e);
      failures.Add(line, e);
    }
    // Also reached after the last failed attempt, so a later call starts on a new session. If
    // reconnecting throws, that exception leaves run directly.
    reconnect();
  }
  failures.RaiseAll();
}

void robust_disk_session_t::run_data(const std::function<void()>& operation, const char* reportFormat,
                                     std::uint64_t offset, std::uint64_t size) {
  run(operation, [&] { return report_line(reportFormat, offset, size); });
}

// Goes past the cache. The lambda looks up m_session when it runs, not when it is made, so a retry
// uses the session that reconnect has installed.
void robust_disk_session_t::write(std::uint64_t offset, const void* data, std::uint64_t size) {
  run_data([&] { m_session->write(offset, data, size); },
           "Attempt to write data to NFC disk has failed. NFC path: [%1]. Storage path: [%2]. Disk offset: [%3]. "
           "Data size: [%4].",
           offset, size);
}

void robust_disk_session_t::read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  run_data([&] { m_session->read(offset, buffer, size); },
           "Attempt to read data from the NFC disk has failed. NFC path: [%1]. Storage path: [%2]. Disk offset: "
           "[%3]. Data size: [%4].",
           offset, size);
}

void robust_disk_session_t::cached_write(std::uint64_t offset, const void* data, std::uint64_t size) {
  run_data([&] { m_cache->write(offset, data, size); },
           "Attempt to cache write request to NFC disk has failed. NFC path: [%1]. Storage path: [%2]. Disk "
           "offset: [%3]. Data size: [%4].",
           offset, size);
}

void robust_disk_session_t::cached_read(std::uint64_t offset, void* buffer, std::uint64_t size) {
  run_data([&] { m_cache->read(offset, buffer, size); },
           "Attempt to cache data from the NFC disk has failed. NFC path: [%1]. Storage path: [%2]. Disk offset: "
           "[%3]. Data size: [%4].",
           offset, size);
}

void robust_disk_session_t::flush() {
  run([&] { m_cache->flush(); },
      [&] {
        return util::str_format("Attempt to flush data to the NFC disk. NFC path: [%1]. Storage path: [%2].",
                                m_localPath, stgconn::describe_connection(m_reconnector->get_reference()));
      });
}

void robust_disk_session_t::reconnect() {
  // Created before anything is replaced: if this throws, the member and the cache both keep the
  // old session.
  auto session = create_disk_session(m_reconnector, m_localPath, m_readOnly);
  m_session = session;
  // The cache is given the session separately, so both must change together; otherwise cached
  // calls and direct ones would use different sessions.
  m_cache->set_session(session);
}

}  // namespace nfc::disk
