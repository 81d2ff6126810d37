// SPDX-License-Identifier: GPL-3.0-or-later
// One NFS exchange over a connection whose peer has written the input's
// reply stream and closed its side: the record marking both sessions read,
// the direct session's own reply-header reader with its calls' checks, the
// synchronous RPC session's XID matching, and the port mapper's GETPORT and
// DUMP answers over that session.
//
// Input: a byte that picks the call, a byte of flags (bit 0: every record
// of the stream carries the call's XID, else the stream's own units stand),
// a short run for the file handle, a unit for the call's count, then the
// reply stream as it comes from the server (record marks included).
//
// Invariants: only std::exception leaves a call (program exceptions, and the
// socket's end of the stream); a READ hands out no more bytes than it asked
// for and writes nothing past them; a WRITE reports no more than it sent; a
// reply of the RPC session carries the call's XID, and a session whose call
// failed reports itself dead; the port mapper's defaults never throw; a DUMP
// lists no more entries than its reply could hold.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/util/registry.h"
#include "fuzz/support/fuzz_support.h"
#include "net/socket_ip.h"
#include "nfs/disks/nfs_direct_session.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/port_mapper.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace {

// Small enough to sit in a socket buffer whole, so the peer never waits.
constexpr std::size_t kMaxStream = 32768;
constexpr std::uint32_t kMaxCount = 16384;
constexpr std::uint16_t kLocalPort = 7;

void PutUnit(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::uint32_t GetUnit(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// Gives every record along the chain of marks the XID as its first unit.
void StampXid(std::string& stream, std::uint32_t xid) {
  std::size_t at = 0;
  while (stream.size() - at >= 8) {
    const std::uint32_t length = GetUnit(stream, at) & 0x7FFFFFFFu;
    if (length < 4) return;
    PutUnit(stream, at + 4, xid);
    if (length > stream.size() - at - 4) return;
    at += 4 + length;
  }
}

// The client's end of a connection whose peer has sent `stream` and shut
// its sending side; the peer stays open (a send to it succeeds) until the
// object goes.
class peer_t {
 public:
  explicit peer_t(const std::string& stream) {
    int ends[2];
    fuzzsupport::check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    m_peer = ends[1];
    std::size_t sent = 0;
    while (sent < stream.size()) {
      const ssize_t n = ::send(m_peer, stream.data() + sent, stream.size() - sent, MSG_NOSIGNAL);
      fuzzsupport::check(n > 0);
      sent += static_cast<std::size_t>(n);
    }
    ::shutdown(m_peer, SHUT_WR);
    m_client = std::make_shared<api::CSocketIP>(ends[0], true);
  }
  ~peer_t() {
    m_client.reset();
    ::close(m_peer);
  }
  peer_t(const peer_t&) = delete;
  peer_t& operator=(const peer_t&) = delete;

  const std::shared_ptr<api::CSocketIP>& client() const { return m_client; }

 private:
  int m_peer = -1;
  std::shared_ptr<api::CSocketIP> m_client;
};

// The XID the next direct call draws: the counter hands out its incremented value.
std::uint32_t NextDirectXid() { return nfs::NextDirectSessionXid() + 1; }

// The first XID of a synchronous session on kLocalPort: the port's stored
// value is set, the value it yields learnt, and the store set back.
std::uint32_t NextSessionXid() {
  const auto& key = nfs::GetNfsOptions().nfsSubKey;
  const std::wstring name = L"XID_" + std::to_wstring(kLocalPort);
  if (!key) return 0;
  key->SetDword(name, 1000);
  const std::uint32_t xid = nfs::GetNfsOptions().GetInitialXid(kLocalPort);
  key->SetDword(name, 1000);
  return xid;
}

std::shared_ptr<nfs::CRpcSession> SessionOver(const peer_t& peer) {
  nfs::SNfsConnection connection;
  connection.socket = peer.client();
  connection.local_port = kLocalPort;
  connection.host = "fuzz";
  connection.port = 111;
  return std::make_shared<nfs::CRpcSession>(connection, nullptr);
}

void DirectCall(std::uint8_t choice, api::CSocketIP& connection, const nfs::nfs_fh3& handle, std::uint32_t count) {
  const std::string machine = "fuzz";
  switch (choice) {
    case 0:
      nfs::Cli_NFSPROC3_NULL(connection);
      break;
    case 1:
      (void)nfs::Cli_NFSPROC3_GETATTR(connection, handle, machine);
      break;
    case 2: {
      const nfs::nfs_fh3 found = nfs::Cli_NFSPROC3_LOOKUP(connection, handle, "name", machine);
      fuzzsupport::check(found.size() <= kMaxStream);
      break;
    }
    case 3:
      (void)nfs::Cli_NFSPROC3_ACCESS(connection, handle, nfs::kAccess3Read | nfs::kAccess3Modify, machine);
      break;
    case 4: {
      // A guard after the asked bytes shows a write past them.
      std::vector<std::uint8_t> buffer(std::size_t{count} + 64, 0xA5);
      const std::uint32_t got = nfs::Cli_NFSPROC3_READ(connection, handle, 0, count, buffer.data(), machine);
      fuzzsupport::check(got <= count);
      for (std::size_t i = count; i < buffer.size(); ++i) fuzzsupport::check(buffer[i] == 0xA5);
      break;
    }
    case 5: {
      const std::vector<std::uint8_t> data(count, 0x5A);
      fuzzsupport::check(nfs::Cli_NFSPROC3_WRITE(connection, handle, 0, count, data.data(), machine) <= count);
      break;
    }
    case 6:
      (void)nfs::Cli_NFSPROC3_FSINFO(connection, handle, machine);
      break;
    default:
      nfs::Cli_NFSPROC3_COMMIT(connection, handle, 0, count, machine);
      break;
  }
}

void SessionCall(std::uint8_t choice, nfs::CRpcSession& session, std::uint32_t expected, std::size_t streamSize) {
  switch (choice) {
    case 0: {
      const auto request = nfs::MakeRpcRequest(nfs::kPortMapperProgram, 2, 0, nfs::kAuthNone, "fuzz");
      bool failed = false;
      try {
        const auto response = session.SendAndRecv(request);
        fuzzsupport::check(response->GetXid() == expected);
        const auto& reader = *response->GetReader();
        fuzzsupport::check(reader.GetPosition() <= reader.GetData().size());
      } catch (const std::exception&) {
        failed = true;
      }
      fuzzsupport::check(session.IsAlive() != failed);
      break;
    }
    case 1: {
      nfs::CPortMapper mapper(std::shared_ptr<nfs::CRpcSession>(&session, [](nfs::CRpcSession*) {}));
      (void)mapper.GetPort(nfs::kNfsProgram, 3);
      break;
    }
    case 2: {
      nfs::CPortMapper mapper(std::shared_ptr<nfs::CRpcSession>(&session, [](nfs::CRpcSession*) {}));
      const auto dump = mapper.Dump();
      fuzzsupport::check(dump->GetPorts().size() <= streamSize / 20);
      break;
    }
    default: {
      auto mapper = std::make_shared<nfs::CPortMapper>(
          std::shared_ptr<nfs::CRpcSession>(&session, [](nfs::CRpcSession*) {}));
      nfs::CNfsPortMapperWithDefaults defaults(std::make_shared<nfs::CNfsPortMapper>(mapper));
      try {
        (void)defaults.GetMount3TcpPort();
        (void)defaults.GetNfs3Port();
        (void)defaults.GetNfs4Port();
      } catch (...) {
        fuzzsupport::check(false);
      }
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxStream) return 0;
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t choice = input.byte();
  const std::uint8_t flags = input.byte();
  const std::string handleBytes = input.short_run();
  const nfs::nfs_fh3 handle(handleBytes.begin(), handleBytes.end());
  const std::uint32_t count = input.u32() % (kMaxCount + 1);
  std::string stream = input.rest();

  const bool direct = choice % 12 < 8;
  const std::uint32_t xid = direct ? NextDirectXid() : NextSessionXid();
  if ((flags & 1) != 0) StampXid(stream, xid);
  const peer_t peer(stream);
  try {
    if (direct) {
      DirectCall(choice % 12, *peer.client(), handle, count);
    } else {
      const auto session = SessionOver(peer);
      SessionCall(choice % 12 - 8, *session, xid, stream.size());
    }
  } catch (const std::exception&) {
  }
  return 0;
}
