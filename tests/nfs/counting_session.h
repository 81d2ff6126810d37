// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_queues.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfstest {

// Passes every call to the session it wraps and notes it: the NFS procedure
// and, for those that name an entry of a directory, the name. It can be
// declared dead, as a session whose call failed.
class counting_session_t : public nfs::IRpcSession {
 public:
  explicit counting_session_t(std::shared_ptr<nfs::IRpcSession> inner) : m_inner(std::move(inner)) {}

  void SendRequestContext(const std::shared_ptr<nfs::CRpcRequestContext>& context) override {
    Note(*context->GetRequest()->GetData());
    m_inner->SendRequestContext(context);
  }
  bool IsAlive() const override { return !m_dead && m_inner->IsAlive(); }
  std::string GetDescription() const override { return m_inner->GetDescription(); }

  void Kill() { m_dead = true; }
  // Calls of the procedure since the last Reset.
  int Count(const std::string& procedure) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int count = 0;
    for (const auto& line : m_log)
      if (line == procedure || line.rfind(procedure + " ", 0) == 0) ++count;
    return count;
  }
  // "LOOKUP a", "REMOVE f", "GETATTR", ... in the order sent.
  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
  }

 private:
  static std::string NameOf(std::uint32_t procedure) {
    static const std::map<std::uint32_t, std::string> names = {
        {0, "NULL"},    {1, "GETATTR"}, {2, "SETATTR"}, {3, "LOOKUP"},  {6, "READ"},    {7, "WRITE"},
        {8, "CREATE"},  {9, "MKDIR"},   {12, "REMOVE"}, {13, "RMDIR"},  {14, "RENAME"}, {17, "READDIRPLUS"},
        {18, "FSSTAT"}, {19, "FSINFO"}, {21, "COMMIT"}};
    const auto found = names.find(procedure);
    return found == names.end() ? std::to_string(procedure) : found->second;
  }
  static std::uint32_t UnitAt(const std::uint8_t* data, std::uint64_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           data[at + 3];
  }
  void Note(const nfs::CXDRData& call) {
    const std::uint8_t* data = call.GetData();
    const std::uint64_t size = call.GetSize();
    std::string line = "?";
    if (size >= 36 && UnitAt(data, nfs::kCallProgramOffset) == nfs::kNfsProgram) {
      const std::uint32_t procedure = UnitAt(data, nfs::kCallProcedureOffset);
      line = NameOf(procedure);
      // Credential, verifier, then the arguments; a directory's entry is its
      // handle followed by the name.
      std::uint64_t at = 32;
      at += 4 + ((UnitAt(data, at) + 3) & ~3u);
      at += 4;
      if (at + 4 <= size) at += 4 + ((UnitAt(data, at) + 3) & ~3u);
      const bool named = procedure == 3 || procedure == 8 || procedure == 9 || procedure == 12 || procedure == 13 ||
                         procedure == 14;
      if (named && at + 4 <= size) {
        at += 4 + ((UnitAt(data, at) + 3) & ~3u);
        if (at + 4 <= size) {
          const std::uint32_t length = UnitAt(data, at);
          if (at + 4 + length <= size) line += " " + std::string(reinterpret_cast<const char*>(data + at + 4), length);
        }
      }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(line);
  }

  std::shared_ptr<nfs::IRpcSession> m_inner;
  std::atomic<bool> m_dead{false};
  mutable std::mutex m_lock;
  std::vector<std::string> m_log;
};

}  // namespace nfstest
