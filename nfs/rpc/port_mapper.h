// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

class CXDRReader;
namespace exc {
class exc_base_t;
}

// The server's port mapper (program 100000, version 2) on TCP port 111:
// where MOUNT and NFS listen. The form with defaults stands in 2049 (and
// NfsDefaultMountTcpPort for MOUNT) for whatever the mapper cannot tell.
namespace nfs {

class CRpcSession;

inline constexpr std::uint32_t kTcpProtocol = 6;

// The registrations of a DUMP by "program:version:protocol" in decimal
// (NFS version 3 over TCP is "100003:3:6"); a later entry of a key replaces
// the earlier port.
class CPortMapperDump {
 public:
  static std::string MakeKey(std::uint32_t program, std::uint32_t version, std::uint32_t protocol);
  void Add(std::uint32_t program, std::uint32_t version, std::uint32_t protocol, std::uint16_t port);
  const std::map<std::string, std::uint16_t>& GetPorts() const { return m_ports; }

 private:
  std::map<std::string, std::uint16_t> m_ports;
};

// The most entries a DUMP reply may list: a server registers a few dozen
// programs, and each entry costs memory on the client's side.
inline constexpr std::uint32_t kMaxPortMapperDumpEntries = 65536;

// The results of a DUMP: entries while the "value follows" unit is not 0,
// each program, version, protocol and port. More than
// kMaxPortMapperDumpEntries throw, and so does a port above 65535.
std::shared_ptr<CPortMapperDump> ReadPortMapperDump(CXDRReader& reader);

// One synchronous session to host:111, made once; every query uses it, one at a time.
class CPortMapper {
 public:
  explicit CPortMapper(std::shared_ptr<CRpcSession> session) : m_session(std::move(session)) {}

  static std::shared_ptr<CPortMapper> Connect(const std::string& host, bool withRetries);
  static std::shared_ptr<CPortMapper> Create(const std::string& host) { return Connect(host, false); }
  static std::shared_ptr<CPortMapper> CreateWithRetries(const std::string& host) { return Connect(host, true); }

  // GETPORT over TCP: 0 when the program is not registered. A port above
  // 65535 throws: cut to 16 bits it would name another service.
  std::uint16_t GetPort(std::uint32_t program, std::uint32_t version);
  std::shared_ptr<CPortMapperDump> Dump();

 private:
  std::shared_ptr<CRpcSession> m_session;
};

// The services whose ports the NFS client asks for.
enum class ENfsPortService { Mount3, Nfs3, Nfs4 };

// The ports the NFS client needs.
class INfsPortMapper {
 public:
  virtual ~INfsPortMapper() = default;
  virtual std::uint16_t GetMount3TcpPort() = 0;
  virtual std::uint16_t GetNfs3Port() = 0;
  virtual std::uint16_t GetNfs4Port() = 0;
  // Why the last answer for the service was a default port: the failure of
  // the port mapper, or of reaching it; none when the mapper told the port.
  virtual std::shared_ptr<exc::exc_base_t> GetDefaultCause(ENfsPortService) const { return nullptr; }
};

// Throws `failure`, the failure of using `port` that `mapper` gave for the
// service on `host`. When the port was a default standing in for what the
// mapper could not tell, it gains the user line "The port mapper of %1 did
// not give the %2 port, so the default port %3 was used: %4" with the
// mapper's failure: a lying or broken mapper is otherwise only seen as a
// refused connection to a port it never named. Call it in the handler.
[[noreturn]] void RethrowNamingDefaultPort(const INfsPortMapper& mapper, ENfsPortService service,
                                           const std::string& host, std::uint16_t port,
                                           const std::exception& failure);

// Over a port mapper: a program it does not know is an error.
class CNfsPortMapper : public INfsPortMapper {
 public:
  // An empty mapper throws "CNfsPortMapper::m_ptrPortMapper is nullptr".
  explicit CNfsPortMapper(std::shared_ptr<CPortMapper> portMapper);
  static std::shared_ptr<CNfsPortMapper> Create(const std::string& host);
  static std::shared_ptr<CNfsPortMapper> CreateWithRetries(const std::string& host);

  std::uint16_t GetMount3TcpPort() override;
  std::uint16_t GetNfs3Port() override;
  std::uint16_t GetNfs4Port() override;

 private:
  std::shared_ptr<CPortMapper> m_ptrPortMapper;
};

// Never fails for want of a port mapper: every failure is a warning and the
// default port stands in; without a mapper each query logs that it uses the
// default. Only a NfsDefaultMountTcpPort beyond 16 bits throws. The failure
// behind each default is kept (GetDefaultCause); without a mapper it is
// `unreachable`, the failure of reaching one.
class CNfsPortMapperWithDefaults : public INfsPortMapper {
 public:
  explicit CNfsPortMapperWithDefaults(std::shared_ptr<CNfsPortMapper> portMapper,
                                      std::shared_ptr<exc::exc_base_t> unreachable = nullptr);

  std::uint16_t GetMount3TcpPort() override;
  std::uint16_t GetNfs3Port() override;
  std::uint16_t GetNfs4Port() override;
  std::shared_ptr<exc::exc_base_t> GetDefaultCause(ENfsPortService service) const override;

 private:
  std::uint16_t PortOrDefault(ENfsPortService service, std::uint16_t fallback);

  std::shared_ptr<CNfsPortMapper> m_portMapper;
  std::shared_ptr<exc::exc_base_t> m_unreachable;
  mutable std::mutex m_lock;
  std::map<ENfsPortService, std::shared_ptr<exc::exc_base_t>> m_causes;
};

// Always a CNfsPortMapperWithDefaults: a port mapper that cannot be reached
// logs "Failed to create portMapper. Use default settings" once and leaves
// it without one.
std::shared_ptr<INfsPortMapper> CreateNfsPortMapper(const std::string& host);
std::shared_ptr<INfsPortMapper> CreateNfsPortMapperWithRetries(const std::string& host);

// The port the port mapper is asked on, 111. Tests point it at a stand-in
// mapper on another port; returns the port in force before.
std::uint16_t SetPortMapperPort(std::uint16_t port);
std::uint16_t GetPortMapperPort();

}  // namespace nfs
