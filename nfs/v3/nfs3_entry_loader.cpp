// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/v3/nfs3_entry_loader.h"

#include <exception>
#include <utility>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "nfs/v3/nfs3_operations.h"
#include "nfs/nfs_options.h"

namespace nfs {

CNfs3EntryLoader::CNfs3EntryLoader(nfs_fh3 dir, std::shared_ptr<IRpcSession> session, std::string folder)
    : m_dir(std::move(dir)),
      m_session(std::move(session)),
      m_folder(folder.empty() ? "with handle " + Nfs3HandleToText(m_dir) : std::move(folder)),
      m_maxEntries(GetNfsOptions().NfsDirListingMaxEntries != 0 ? GetNfsOptions().NfsDirListingMaxEntries
                                                                : kDefaultNfsDirListingMaxEntries) {}

void CNfs3EntryLoader::CheckProgress(const READDIRPLUS3res& reply) {
  m_received += reply.entries.size();
  if (m_received > m_maxEntries)
    throw exc::runtime_exc_t(
        "The NFS folder [%1] lists more than %2 entries, the most one listing may bring (NfsDirListingMaxEntries).",
        m_folder, m_maxEntries);
  if (reply.eof || reply.entries.empty()) return;
  m_asked.insert(m_cookie);
  const std::uint64_t next = reply.entries.back().cookie;
  if (m_asked.count(next) != 0)
    throw exc::runtime_exc_t(
        "The NFS server's listing of the folder [%1] goes round: the reply to cookie %2 leads to cookie %3, which "
        "the listing was asked with before.",
        m_folder, m_cookie, next);
}

std::vector<entryplus3> CNfs3EntryLoader::LoadBatch() {
  try {
    READDIRPLUS3res reply = Nfs3ReadDirPlus(m_session, m_dir, m_cookie, m_verifier);
    CheckProgress(reply);
    m_end = reply.eof;
    if (!m_end) {
      if (reply.entries.empty())
        throw exc::runtime_exc_t("Cannot get last cookie from READDIRPLUS3res: no entries were read.");
      m_cookie = reply.entries.back().cookie;
      m_verifier = reply.cookieverf;
    }
    return std::move(reply.entries);
  } catch (const std::exception& e) {
    m_end = true;
    m_failed = true;
    exc::rethrow_with_trace("Failed to load next file batch", e);
  }
}

std::optional<entryplus3> CNfs3EntryLoader::Next() {
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_buffer.empty()) {
    if (m_end) return std::nullopt;
    std::vector<entryplus3> batch = LoadBatch();
    if (batch.empty()) {
      if (m_end) return std::nullopt;
      throw exc::runtime_exc_t("Entry loader isn't EoF, but no entries received");
    }
    for (auto& entry : batch) m_buffer.push_back(std::move(entry));
  }
  entryplus3 entry = std::move(m_buffer.front());
  m_buffer.pop_front();
  ++m_position;
  return entry;
}

void CNfs3EntryLoader::Seek(std::uint64_t index) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < m_position) throw exc::runtime_exc_t("Unable to seek backwards");
  std::uint64_t reach = m_position + m_buffer.size();
  if (index < reach) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(index - m_position));
    m_position = index;
    return;
  }
  m_buffer.clear();
  while (!m_end) {
    std::vector<entryplus3> batch = LoadBatch();
    const std::uint64_t next = reach + batch.size();
    if (index < next) {
      for (std::size_t i = static_cast<std::size_t>(index - reach); i < batch.size(); ++i)
        m_buffer.push_back(std::move(batch[i]));
      m_position = index;
      return;
    }
    reach = next;
  }
  m_position = reach;
}

bool CNfs3EntryLoader::IsFailed() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_failed;
}

std::uint64_t CNfs3EntryLoader::GetPosition() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_position;
}

}  // namespace nfs
