// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "nfs/v3/nfs3_records.h"

namespace nfs {

class IRpcSession;

// One directory's entries in order, loaded batch by batch through
// READDIRPLUS, each handed out once. Every call holds the loader's lock for
// its whole run, the network call included, so any thread may use it. Each
// call after the first sends back the cookie verifier of the reply before;
// the first sends zeros. A failed batch ends the listing, and so does a
// server that leads the listing round (a reply whose next cookie is one the
// listing was asked with before) or past NfsDirListingMaxEntries entries,
// with a text naming the folder.
class CNfs3EntryLoader {
 public:
  // `folder` names the directory in failures; without one, its handle does.
  CNfs3EntryLoader(nfs_fh3 dir, std::shared_ptr<IRpcSession> session, std::string folder = std::string());

  // None at the end of the directory.
  std::optional<entryplus3> Next();
  // The next Next gives the entry with this index of the whole listing;
  // past the end, the listing is over. Backwards: "Unable to seek backwards".
  void Seek(std::uint64_t index);
  // Entries handed out or skipped so far.
  std::uint64_t GetPosition() const;
  // A batch failed: the listing ended there, not at the directory's end.
  bool IsFailed() const;

 private:
  std::vector<entryplus3> LoadBatch();
  // A cookie asked with before, or too many entries: the listing fails.
  void CheckProgress(const READDIRPLUS3res& reply);

  mutable std::mutex m_lock;
  nfs_fh3 m_dir;
  std::shared_ptr<IRpcSession> m_session;
  std::string m_folder;
  std::uint64_t m_maxEntries;
  std::uint64_t m_received = 0;
  // Every cookie this listing sent: one a reply, so at most one an entry.
  std::unordered_set<std::uint64_t> m_asked;
  std::uint64_t m_cookie = 0;
  cookieverf3 m_verifier{};
  bool m_end = false;
  bool m_failed = false;
  std::uint64_t m_position = 0;
  std::deque<entryplus3> m_buffer;
};

}  // namespace nfs
