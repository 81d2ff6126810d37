// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "nfs/nfs3_records.h"

namespace nfs {

class IRpcSession;

// One directory's entries in order, loaded batch by batch through
// READDIRPLUS, each handed out once. Every call holds the loader's lock for
// its whole run, the network call included, so any thread may use it. Each
// call after the first sends back the cookie verifier of the reply before;
// the first sends zeros. A failed batch ends the listing.
class CNfs3EntryLoader {
 public:
  CNfs3EntryLoader(nfs_fh3 dir, std::shared_ptr<IRpcSession> session);

  // None at the end of the directory.
  std::optional<entryplus3> Next();
  // The next Next gives the entry with this index of the whole listing;
  // past the end, the listing is over. Backwards: "Unable to seek backwards".
  void Seek(std::uint64_t index);
  // Entries handed out or skipped so far.
  std::uint64_t GetPosition() const;

 private:
  std::vector<entryplus3> LoadBatch();

  mutable std::mutex m_lock;
  nfs_fh3 m_dir;
  std::shared_ptr<IRpcSession> m_session;
  std::uint64_t m_cookie = 0;
  cookieverf3 m_verifier{};
  bool m_end = false;
  std::uint64_t m_position = 0;
  std::deque<entryplus3> m_buffer;
};

}  // namespace nfs
