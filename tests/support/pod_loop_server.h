// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "StgLib/stglib/pod/packet.h"
#include "StgLib/stglib/pod/stubs_collection.h"
#include "core/exc/exceptions.h"
#include "tests/support/socket_dev.h"

namespace testsupport {

// Serves reads from given bytes (short at their end, like a connection the peer closed) and keeps
// every write as it came; writes can be made to fail.
class scripted_dev_t : public io::io_dev_t {
 public:
  explicit scripted_dev_t(std::string answers = "") : m_answers(std::move(answers)) {}

  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t n = std::min<std::uint64_t>(size, m_answers.size() - m_read);
    if (n != 0) std::memcpy(buffer, m_answers.data() + m_read, n);
    m_read += n;
    return n;
  }
  std::uint64_t Write(const void* buffer, std::uint64_t size) override {
    if (failWrites) throw exc::runtime_exc_t("connection is gone");
    writes.emplace_back(static_cast<const char*>(buffer), size);
    return size;
  }

  std::string all() const {
    std::string joined;
    for (const auto& w : writes) joined += w;
    return joined;
  }
  std::uint64_t unread() const { return m_answers.size() - m_read; }

  bool failWrites = false;
  std::vector<std::string> writes;

 private:
  std::string m_answers;
  std::uint64_t m_read = 0;
};

// The bytes a packet puts on its connection.
inline std::string packet_bytes(const std::shared_ptr<stglib::pod::protocol::CPacket>& packet) {
  auto device = std::make_shared<scripted_dev_t>();
  packet->Write(device);
  return device->all();
}

using fd_dev_t = socket_dev_t;

// Our own serving side on a thread: reads packets from one end of a socket pair and routes
// "InvokePodObject", "CheckPodObject" and "DeletePodObject" to a CPodStubsCollection, answering
// with a reply or an exception packet, until the caller's empty reply (or the connection's end).
class pod_loop_server_t {
 public:
  explicit pod_loop_server_t(std::shared_ptr<stglib::pod::CPodStubsCollection> stubs) : m_stubs(std::move(stubs)) {
    int fds[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair failed");
    m_client = std::make_shared<fd_dev_t>(fds[0]);
    m_server = std::make_shared<fd_dev_t>(fds[1]);
    m_thread = std::thread([this] { Serve(); });
  }
  ~pod_loop_server_t() {
    m_server->Close();
    if (m_thread.joinable()) m_thread.join();
  }
  pod_loop_server_t(const pod_loop_server_t&) = delete;
  pod_loop_server_t& operator=(const pod_loop_server_t&) = delete;

  // The calling side's end.
  const std::shared_ptr<fd_dev_t>& client() const { return m_client; }
  std::uint64_t served() const { return m_served.load(); }

  // Serves one connection until its empty reply; usable on any device.
  static void ServeConnection(const std::shared_ptr<io::io_dev_t>& device, stglib::pod::CPodStubsCollection& stubs,
                              std::atomic<std::uint64_t>* served = nullptr) {
    using stglib::pod::protocol::CArgsContainer;
    using stglib::pod::protocol::CPacket;
    for (;;) {
      std::shared_ptr<CPacket> packet;
      try {
        packet = CPacket::ReadFrom(device);
      } catch (const std::exception&) {
        return;
      }
      if (!packet->IsRequest()) return;
      std::shared_ptr<CPacket> answer;
      try {
        const std::string& command = packet->GetCommand();
        auto result = std::make_shared<CArgsContainer>();
        if (command == "InvokePodObject")
          stubs.InvokeObject(packet->GetArgs(), result, 0);
        else if (command == "CheckPodObject")
          stubs.CheckObject(packet->GetArgs()->GetArgUInt64("ObjId"));
        else if (command == "DeletePodObject")
          stubs.DeleteObject(packet->GetArgs()->GetArgUInt64("ObjId"));
        else
          throw exc::runtime_exc_t("Method %1 was not found.", command);
        answer = CPacket::CreateReply(result);
      } catch (const std::exception& e) {
        answer = CPacket::CreateException(e);
      }
      answer->Write(device);
      if (served) ++*served;
    }
  }

 private:
  void Serve() { ServeConnection(m_server, *m_stubs, &m_served); }

  std::shared_ptr<stglib::pod::CPodStubsCollection> m_stubs;
  std::shared_ptr<fd_dev_t> m_client;
  std::shared_ptr<fd_dev_t> m_server;
  std::atomic<std::uint64_t> m_served{0};
  std::thread m_thread;
};

// A stub that answers every call with the caller's arguments except the routing ones.
class echo_stub_t : public stglib::pod::IPodStub {
 public:
  explicit echo_stub_t(std::string className = "TestStub") : m_className(std::move(className)) {}
  void Invoke(const stglib::pod::protocol::args_ptr_t& args, const stglib::pod::protocol::args_ptr_t& result,
              std::uint64_t) override {
    using namespace stglib::pod::protocol;
    for (const auto& [name, argument] : args->GetArgs()) {
      if (name == "ObjId" || name == "ClassName" || name == "MethodName") continue;
      switch (argument.type) {
        case EUInt32:
          result->SetArg(name, args->GetArgUInt32(name));
          break;
        case EUInt64:
          result->SetArg(name, args->GetArgUInt64(name));
          break;
        case EString:
          result->SetArg(name, args->GetArgString(name));
          break;
        case EBlob:
          // Answered with its size, so a large call does not send its bytes back.
          result->SetArg(name + "Size", static_cast<std::uint64_t>(argument.value->GetSize()));
          break;
        default:
          throw exc::runtime_exc_t("echo_stub_t does not echo argument [%1].", name);
      }
    }
  }
  std::string GetClassName() const override { return m_className; }

 private:
  std::string m_className;
};

inline std::uint64_t object_id_of(const void* object) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(object));
}

}  // namespace testsupport
