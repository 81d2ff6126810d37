// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/port_mapper.h"

#include <atomic>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc_message.h"
#include "nfs/rpc_session.h"
#include "nfs/xdr.h"

namespace nfs {
namespace {

constexpr std::uint32_t kPortMapperVersion = 2;
constexpr std::uint32_t kGetPortProcedure = 3;
constexpr std::uint32_t kDumpProcedure = 4;
constexpr std::uint16_t kNfsDefaultPort = 2049;

std::atomic<std::uint16_t> g_portMapperPort{111};

struct port_query_t {
  std::uint32_t program;
  std::uint32_t version;
  const char* scope;
  const char* success;
  const char* failure;
  const char* warning;     // the mapper failed
  const char* noMapper;    // there is none
};

const port_query_t kMount3Query{kMountProgram,
                           3,
                           "Get mount 3 tcp port from portMapper",
                           "Got mnt 3 port. Port: [{}]",
                           "Failed to get mount 3 tcp port from portMapper",
                           "Failed to get mount 3 tcp port from portMapper. Default port: [{}]",
                           "Get default mount 3 tcp port. Port: [{}]"};
const port_query_t kNfs3Query{kNfsProgram,
                         3,
                         "Get nfs 3 port from portMapper",
                         "Got nfs 3 port. Port: [{}]",
                         "Failed to get nfs 3 tcp port from portMapper",
                         "Failed to get nfs 3 tcp port from portMapper. Default port: [{}]",
                         "Get default nfs 3 tcp port. Port: [{}]"};
const port_query_t kNfs4Query{kNfsProgram,
                         4,
                         "Get nfs 4 port from portMapper",
                         "Got nfs 4 port. Port: [{}]",
                         "Failed to get nfs 4 tcp port from portMapper",
                         "Failed to get nfs 4 tcp port from portMapper. Default port: [{}]",
                         "Get default nfs 4 tcp port. Port: [{}]"};

std::uint16_t QueryPort(CPortMapper& mapper, const port_query_t& query) {
  logging::trace_t scope(logging::channels::nfs(), query.scope);
  const std::uint16_t port = mapper.GetPort(query.program, query.version);
  if (port == 0) throw exc::runtime_exc_t(query.failure);
  scope.finish_with_message(util::str_format(query.success, port));
  return port;
}

std::uint16_t PortOrDefault(const std::shared_ptr<CNfsPortMapper>& mapper, const port_query_t& query,
                            std::uint16_t fallback, std::uint16_t (CNfsPortMapper::*get)()) {
  if (!mapper) {
    logging::channels::nfs().info(util::str_format(query.noMapper, fallback));
    return fallback;
  }
  try {
    return ((*mapper).*get)();
  } catch (const std::exception& e) {
    logging::channels::nfs().warning_exc(util::str_format(query.warning, fallback), e);
    return fallback;
  }
}

std::shared_ptr<INfsPortMapper> CreateWithDefaults(const std::string& host, bool withRetries) {
  try {
    return std::make_shared<CNfsPortMapperWithDefaults>(withRetries ? CNfsPortMapper::CreateWithRetries(host)
                                                                    : CNfsPortMapper::Create(host));
  } catch (const std::exception& e) {
    logging::channels::nfs().warning_exc("Failed to create portMapper. Use default settings", e);
    return std::make_shared<CNfsPortMapperWithDefaults>(nullptr);
  }
}

}  // namespace

std::string CPortMapperDump::MakeKey(std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
  return util::str_format("%1:%2:%3", program, version, protocol);
}

void CPortMapperDump::Add(std::uint32_t program, std::uint32_t version, std::uint32_t protocol, std::uint16_t port) {
  m_ports[MakeKey(program, version, protocol)] = port;
}

std::shared_ptr<CPortMapperDump> ReadPortMapperDump(CXDRReader& reader) {
  auto dump = std::make_shared<CPortMapperDump>();
  for (std::uint32_t entries = 0; reader.UInt() != 0; ++entries) {
    if (entries == kMaxPortMapperDumpEntries)
      throw exc::runtime_exc_t("The port mapper's dump lists more than %1 entries.", kMaxPortMapperDumpEntries);
    const std::uint32_t program = reader.UInt();
    const std::uint32_t version = reader.UInt();
    const std::uint32_t protocol = reader.UInt();
    const std::uint32_t port = reader.UInt();
    dump->Add(program, version, protocol, static_cast<std::uint16_t>(port));
  }
  return dump;
}

std::shared_ptr<CPortMapper> CPortMapper::Connect(const std::string& host, bool withRetries) {
  const std::uint16_t mapperPort = GetPortMapperPort();
  logging::trace_t scope(logging::channels::nfs(),
                         util::str_format("Connecting to PortMapper. Host: %1:%2, with retries: %3 ", host, mapperPort,
                                          std::string(withRetries ? "true" : "false")));
  const SNfsConnectionParams params = MakeNfsConnectionParams(host, mapperPort);
  const SNfsConnection connection = withRetries ? params.ConnectWithRetries() : params.Connect();
  auto mapper = std::make_shared<CPortMapper>(CRpcSession::Create(connection));
  scope.finish_ok();
  return mapper;
}

std::uint16_t CPortMapper::GetPort(std::uint32_t program, std::uint32_t version) {
  logging::trace_t scope(logging::channels::nfs(),
                         util::str_format("Getting port info from PortMapper, Prog: %1, ProgVers: %2, Protocol: %3",
                                          program, version, kTcpProtocol));
  const auto request =
      MakeRpcRequest(kPortMapperProgram, kPortMapperVersion, kGetPortProcedure, kAuthNone, m_session->GetMachineName());
  for (const std::uint32_t unit : {program, version, kTcpProtocol, 0u}) request->GetData()->WriteUInt(unit);
  const auto response = m_session->SendAndRecv(request);
  const std::uint16_t port = static_cast<std::uint16_t>(response->GetReader()->UInt());
  scope.finish_quietly();
  return port;
}

std::shared_ptr<CPortMapperDump> CPortMapper::Dump() {
  logging::trace_t scope(logging::channels::nfs(), "Getting dump from PortMapper");
  const auto request =
      MakeRpcRequest(kPortMapperProgram, kPortMapperVersion, kDumpProcedure, kAuthNone, m_session->GetMachineName());
  const auto response = m_session->SendAndRecv(request);
  auto dump = ReadPortMapperDump(*response->GetReader());
  scope.finish_ok();
  return dump;
}

CNfsPortMapper::CNfsPortMapper(std::shared_ptr<CPortMapper> portMapper) : m_ptrPortMapper(std::move(portMapper)) {
  if (!m_ptrPortMapper) throw exc::runtime_exc_t("CNfsPortMapper::m_ptrPortMapper is nullptr");
}

std::shared_ptr<CNfsPortMapper> CNfsPortMapper::Create(const std::string& host) {
  return std::make_shared<CNfsPortMapper>(CPortMapper::Create(host));
}

std::shared_ptr<CNfsPortMapper> CNfsPortMapper::CreateWithRetries(const std::string& host) {
  return std::make_shared<CNfsPortMapper>(CPortMapper::CreateWithRetries(host));
}

std::uint16_t CNfsPortMapper::GetMount3TcpPort() { return QueryPort(*m_ptrPortMapper, kMount3Query); }
std::uint16_t CNfsPortMapper::GetNfs3Port() { return QueryPort(*m_ptrPortMapper, kNfs3Query); }
std::uint16_t CNfsPortMapper::GetNfs4Port() { return QueryPort(*m_ptrPortMapper, kNfs4Query); }

std::uint16_t CNfsPortMapperWithDefaults::GetMount3TcpPort() {
  const std::uint16_t fallback = util::checked_cast<std::uint16_t>(GetNfsOptions().NfsDefaultMountTcpPort);
  return PortOrDefault(m_portMapper, kMount3Query, fallback, &CNfsPortMapper::GetMount3TcpPort);
}

std::uint16_t CNfsPortMapperWithDefaults::GetNfs3Port() {
  return PortOrDefault(m_portMapper, kNfs3Query, kNfsDefaultPort, &CNfsPortMapper::GetNfs3Port);
}

std::uint16_t CNfsPortMapperWithDefaults::GetNfs4Port() {
  return PortOrDefault(m_portMapper, kNfs4Query, kNfsDefaultPort, &CNfsPortMapper::GetNfs4Port);
}

std::shared_ptr<INfsPortMapper> CreateNfsPortMapper(const std::string& host) { return CreateWithDefaults(host, false); }

std::shared_ptr<INfsPortMapper> CreateNfsPortMapperWithRetries(const std::string& host) {
  return CreateWithDefaults(host, true);
}

std::uint16_t SetPortMapperPort(std::uint16_t port) { return g_portMapperPort.exchange(port); }

std::uint16_t GetPortMapperPort() { return g_portMapperPort.load(); }

}  // namespace nfs
