// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "nfs/rpc/rpc_callback.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_queues.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"
#include "tests/support/time_bounds.h"

namespace nfstest {

// Passes every call to the session it wraps and notes it: the NFS procedure
// and, for those that name an entry of a directory, the name, for READ,
// WRITE and COMMIT the offset. It notes too when a call's callback has
// returned, so a test can wait for the outcome of one call it picked by
// what it asks, however the session's threads ordered the calls. It can be
// declared dead, as a session whose call failed.
class counting_session_t : public nfs::IRpcSession {
 public:
  explicit counting_session_t(std::shared_ptr<nfs::IRpcSession> inner) : m_inner(std::move(inner)) {}

  void SendRequestContext(const std::shared_ptr<nfs::CRpcRequestContext>& context) override {
    const std::string line = Note(*context->GetRequest()->GetData());
    m_inner->SendRequestContext(std::make_shared<nfs::CRpcRequestContext>(
        context->GetRequest(), std::make_shared<noting_callback_t>(context->GetCallback(), m_answers, line)));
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
  // "LOOKUP a", "REMOVE f", "GETATTR", "READ 8", ... in the order sent.
  std::vector<std::string> Log() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_log;
  }
  void Reset() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.clear();
  }
  // Until the callback of a call noted as `line` ("READ 8") has returned;
  // false when none did within the bound.
  bool WaitAnswered(const std::string& line, int seconds = 20) {
    return m_answers->WaitFor(seconds, [&] { return m_answers->answered.count(line) != 0; });
  }
  // Until the callback of every call sent so far has returned.
  bool WaitAllAnswered(int seconds = 20) {
    return m_answers->WaitFor(seconds, [&] { return m_answers->total == m_answers->sent; });
  }

 private:
  struct answers_t {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t sent = 0;
    std::uint64_t total = 0;
    std::map<std::string, std::uint64_t> answered;

    template <class F>
    bool WaitFor(int seconds, F&& done) {
      std::unique_lock<std::mutex> guard(lock);
      return changed.wait_for(guard, testsupport::seconds_bound(seconds), done);
    }
  };

  // Shares the notes with its session, which may go before the call ends.
  class noting_callback_t : public nfs::IRpcCallback {
   public:
    noting_callback_t(std::shared_ptr<nfs::IRpcCallback> inner, std::shared_ptr<answers_t> answers, std::string line)
        : m_inner(std::move(inner)), m_answers(std::move(answers)), m_line(std::move(line)) {}
    void OnResponse(const std::shared_ptr<nfs::CRpcResponse>& response) override {
      m_inner->OnResponse(response);
      Noted();
    }
    void OnError(const std::exception& error) override {
      m_inner->OnError(error);
      Noted();
    }

   private:
    void Noted() {
      {
        std::lock_guard<std::mutex> guard(m_answers->lock);
        ++m_answers->answered[m_line];
        ++m_answers->total;
      }
      m_answers->changed.notify_all();
    }
    std::shared_ptr<nfs::IRpcCallback> m_inner;
    std::shared_ptr<answers_t> m_answers;
    std::string m_line;
  };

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
  std::string Note(const nfs::CXDRData& call) {
    const std::uint8_t* data = call.GetData();
    const std::uint64_t size = call.GetSize();
    std::string line = "?";
    if (size >= 36 && UnitAt(data, nfs::kCallProgramOffset) == nfs::kNfsProgram) {
      const std::uint32_t procedure = UnitAt(data, nfs::kCallProcedureOffset);
      line = NameOf(procedure);
      // Credential, verifier, then the arguments; a directory's entry is its
      // handle followed by the name, a range of a file its handle followed
      // by the offset.
      std::uint64_t at = 32;
      at += 4 + ((UnitAt(data, at) + 3) & ~3u);
      at += 4;
      if (at + 4 <= size) at += 4 + ((UnitAt(data, at) + 3) & ~3u);
      const bool named = procedure == 3 || procedure == 8 || procedure == 9 || procedure == 12 || procedure == 13 ||
                         procedure == 14;
      const bool ranged = procedure == 6 || procedure == 7 || procedure == 21;
      if ((named || ranged) && at + 4 <= size) {
        at += 4 + ((UnitAt(data, at) + 3) & ~3u);
        if (named && at + 4 <= size) {
          const std::uint32_t length = UnitAt(data, at);
          if (at + 4 + length <= size) line += " " + std::string(reinterpret_cast<const char*>(data + at + 4), length);
        }
        if (ranged && at + 8 <= size)
          line += " " + std::to_string((std::uint64_t{UnitAt(data, at)} << 32) | UnitAt(data, at + 4));
      }
    }
    {
      std::lock_guard<std::mutex> guard(m_answers->lock);
      ++m_answers->sent;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_log.push_back(line);
    return line;
  }

  std::shared_ptr<nfs::IRpcSession> m_inner;
  std::atomic<bool> m_dead{false};
  mutable std::mutex m_lock;
  std::vector<std::string> m_log;
  std::shared_ptr<answers_t> m_answers = std::make_shared<answers_t>();
};

}  // namespace nfstest
