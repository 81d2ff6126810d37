// SPDX-License-Identifier: GPL-3.0-or-later
#include "nfs/rpc/port_mapper.h"

#include <atomic>
#include <exception>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/format.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "nfs/nfs_options.h"
#include "nfs/rpc/rpc_message.h"
#include "nfs/rpc/rpc_session.h"
#include "nfs/rpc/xdr.h"

namespace nfs {
namespace {

// Asks a host's port mapper over one RPC session where MOUNT and NFS listen, and falls back to
// fixed ports when it cannot tell. CPortMapper sends the raw queries and returns 0 for an
// unregistered program, CNfsPortMapper turns that 0 into an exception, and
// CNfsPortMapperWithDefaults turns the exception into a default port and keeps it as the cause.
// RethrowNamingDefaultPort reads that cause once using the port has failed, so it has to run
// before the same service is asked for again.
constexpr std::uint32_t kPortMapperVersion = 2;
constexpr std::uint32_t kGetPortProcedure = 3;
constexpr std::uint32_t kDumpProcedure = 4;
constexpr std::uint16_t kNfsDefaultPort = 2049;
constexpr std::uint32_t kMostPort = 65535;

// Read afresh by each Connect, possibly while another thread sets it, hence atomic; a session
// already made keeps the port it was made with.
std::atomic<std::uint16_t> g_portMapperPort{111};

// One row per service, so that a single routine serves all three: the numbers to ask with and the
// texts for each outcome.
struct port_query_t {
  std::uint32_t program;
  std::uint32_t version;
  const char* service;  // as the failure of a default port names it
  const char* scope;
  const char* success;
  const char* failure;
  const char* warning;     // the mapper failed
  const char* noMapper;    // there is none
};

const port_query_t kMount3Query{kMountProgram,
                           3,
                           "MOUNT version 3",
                           "Get mount 3 tcp port from portMapper",
                           "Got mnt 3 port. Port: [{}]",
                           "Failed to get mount 3 tcp port from portMapper",
                           "Failed to get mount 3 tcp port from portMapper. Default port: [{}]",
                           "Get default mount 3 tcp port. Port: [{}]"};
const port_query_t kNfs3Query{kNfsProgram,
                         3,
                         "NFS version 3",
                         "Get nfs 3 port from portMapper",
                         "Got nfs 3 port. Port: [{}]",
                         "Failed to get nfs 3 tcp port from portMapper",
                         "Failed to get nfs 3 tcp port from portMapper. Default port: [{}]",
                         "Get default nfs 3 tcp port. Port: [{}]"};
// The program is that of NFS 3 and only the version differs, so the mapper may know one and not
// the other.
const port_query_t kNfs4Query{kNfsProgram,
                         4,
                         "NFS version 4",
                         "Get nfs 4 port from portMapper",
                         "Got nfs 4 port. Port: [{}]",
                         "Failed to get nfs 4 tcp port from portMapper",
                         "Failed to get nfs 4 tcp port from portMapper. Default port: [{}]",
                         "Get default nfs 4 tcp port. Port: [{}]"};

// A reply of 0 means the program is not registered. It becomes an exception here, so that no
// caller connects to port 0 and the form with defaults can step in.
std::uint16_t QueryPort(CPortMapper& mapper, const port_query_t& query) {
  logging::trace_t scope(logging::channels::nfs(), query.scope);
  const std::uint16_t port = mapper.GetPort(query.program, query.version);
  if (port == 0) throw exc::runtime_exc_t(query.failure);
  scope.finish_with_message(util::str_format(query.success, port));
  return port;
}

const port_query_t& QueryOf(ENfsPortService service) {
  switch (service) {
    case ENfsPortService::Mount3:
      return kMount3Query;
    case ENfsPortService::Nfs3:
      return kNfs3Query;
    case ENfsPortService::Nfs4:
      // Leaves the switch for the return below, which a value outside the enum would reach too.
      break;
  }
  return kNfs4Query;
}

// Takes the full 32-bit value and must run before it is narrowed: 67585 cut to 16 bits would read
// as 2049. 65535 passes, and so does 0, which QueryPort judges.
void CheckPortRange(std::uint32_t port, std::uint32_t program, std::uint32_t version, const char* where) {
  if (port > kMostPort)
    throw exc::runtime_exc_t("The port mapper's %1 names port %2 for program %3 version %4, beyond the last TCP port 65535.",
                             std::string(where), port, program, version);
}

std::shared_ptr<INfsPortMapper> CreateWithDefaults(const std::string& host, bool withRetries) {
  try {
    return std::make_shared<CNfsPortMapperWithDefaults>(withRetries ? CNfsPortMapper::CreateWithRetries(host)
                                                                    : CNfsPortMapper::Create(host));
  } catch (const std::exception& e) {
    logging::channels::nfs().warning_exc("Failed to create portMapper. Use default settings", e);
    // The exception ends with this handler, so a copy is kept; it becomes the cause of each
    // default this object gives.
    return std::make_shared<CNfsPortMapperWithDefaults>(nullptr, exc::clone_exception(e));
  }
}

}  // namespace

// The colons keep triples apart: 1, 23, 6 and 12, 3, 6 would both read 1236 without them.
std::string CPortMapperDump::MakeKey(std::uint32_t program, std::uint32_t version, std::uint32_t protocol) {
  return util::str_format("%1:%2:%3", program, version, protocol);
}

void CPortMapperDump::Add(std::uint32_t program, std::uint32_t version, std::uint32_t protocol, std::uint16_t port) {
  m_ports[MakeKey(program, version, protocol)] = port;
}

std::shared_ptr<CPortMapperDump> ReadPortMapperDump(CXDRReader& reader) {
  auto dump = std::make_shared<CPortMapperDump>();
  for (std::uint32_t entries = 0; reader.UInt() != 0; ++entries) {
    // Tested only once the reply has promised another entry: a list of exactly 65536 is accepted,
    // and entry 65537 throws before it is read or stored.
    if (entries == kMaxPortMapperDumpEntries)
      throw exc::runtime_exc_t("The port mapper's dump lists more than %1 entries.", kMaxPortMapperDumpEntries);
    // The order on the wire; nothing in the reply labels the four units.
    const std::uint32_t program = reader.UInt();
    const std::uint32_t version = reader.UInt();
    const std::uint32_t protocol = reader.UInt();
    const std::uint32_t port = reader.UInt();
    CheckPortRange(port, program, version, "dump");
    dump->Add(program, version, protocol, static_cast<std::uint16_t>(port));
  }
  return dump;
}

std::shared_ptr<CPortMapper> CPortMapper::Connect(const std::string& host, bool withRetries) {
  // Read once, so that the log line and the connection name the same port even if
  // SetPortMapperPort runs in between.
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
  // The order GETPORT expects. The last unit is the port field, which is 0 in a request since the
  // port is what is asked for.
  for (const std::uint32_t unit : {program, version, kTcpProtocol, 0u}) request->GetData()->WriteUInt(unit);
  const auto response = m_session->SendAndRecv(request);
  const std::uint32_t port = response->GetReader()->UInt();
  CheckPortRange(port, program, version, "GETPORT reply");
  scope.finish_quietly();
  return static_cast<std::uint16_t>(port);
}

std::shared_ptr<CPortMapperDump> CPortMapper::Dump() {
  logging::trace_t scope(logging::channels::nfs(), "Getting dump from PortMapper");
  const auto request =
      MakeRpcRequest(kPortMapperProgram, kPortMapperVersion, kDumpProcedure, kAuthNone, m_session->GetMachineName());
  const auto response = m_session->SendAndRecv(request);
  // A bad entry throws out of the reading, so the caller gets a whole dump or none.
  auto dump = ReadPortMapperDump(*response->GetReader());
  scope.finish_ok();
  return dump;
}

CNfsPortMapper::CNfsPortMapper(std::shared_ptr<CPortMapper> portMapper) : m_ptrPortMapper(std::move(portMapper)) {
  // Tests the member because the parameter is empty after the move. The queries dereference it
  // without a further check.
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

CNfsPortMapperWithDefaults::CNfsPortMapperWithDefaults(std::shared_ptr<CNfsPortMapper> portMapper,
                                                       std::shared_ptr<exc::exc_base_t> unreachable)
    : m_portMapper(std::move(portMapper)), m_unreachable(std::move(unreachable)) {
  // A default given without a mapper must have a cause: a null one would tell GetDefaultCause's
  // reader that the mapper named the port.
  if (!m_portMapper && !m_unreachable) m_unreachable = std::make_shared<exc::runtime_exc_t>("There is no port mapper.");
}

std::uint16_t CNfsPortMapperWithDefaults::PortOrDefault(ENfsPortService service, std::uint16_t fallback) {
  const port_query_t& query = QueryOf(service);
  std::shared_ptr<exc::exc_base_t> cause;
  // Replaced only when a query returns, so an exception leaves the fallback in place.
  std::uint16_t port = fallback;
  if (!m_portMapper) {
    logging::channels::nfs().info(util::str_format(query.noMapper, fallback));
    cause = m_unreachable;
  } else {
    try {
      switch (service) {
        case ENfsPortService::Mount3:
          port = m_portMapper->GetMount3TcpPort();
          break;
        case ENfsPortService::Nfs3:
          port = m_portMapper->GetNfs3Port();
          break;
        case ENfsPortService::Nfs4:
          port = m_portMapper->GetNfs4Port();
          break;
      }
    } catch (const std::exception& e) {
      logging::channels::nfs().warning_exc(util::str_format(query.warning, fallback), e);
      cause = exc::clone_exception(e);
    }
  }
  // The lock covers the map and not the query, so a slow mapper does not hold up GetDefaultCause.
  // A success stores null and so wipes the cause of an earlier default.
  std::lock_guard<std::mutex> guard(m_lock);
  m_causes[service] = std::move(cause);
  return port;
}

std::uint16_t CNfsPortMapperWithDefaults::GetMount3TcpPort() {
  // The option is converted before the mapper is asked: a value beyond 16 bits throws even when
  // the mapper could have answered.
  return PortOrDefault(ENfsPortService::Mount3,
                       util::checked_cast<std::uint16_t>(GetNfsOptions().NfsDefaultMountTcpPort));
}

std::uint16_t CNfsPortMapperWithDefaults::GetNfs3Port() { return PortOrDefault(ENfsPortService::Nfs3, kNfsDefaultPort); }

std::uint16_t CNfsPortMapperWithDefaults::GetNfs4Port() { return PortOrDefault(ENfsPortService::Nfs4, kNfsDefaultPort); }

std::shared_ptr<exc::exc_base_t> CNfsPortMapperWithDefaults::GetDefaultCause(ENfsPortService service) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_causes.find(service);
  // Null both for a service not asked about yet and for one whose port the mapper told.
  return found == m_causes.end() ? nullptr : found->second;
}

void RethrowNamingDefaultPort(const INfsPortMapper& mapper, ENfsPortService service, const std::string& host,
                              std::uint16_t port, const std::exception& failure) {
  const std::shared_ptr<exc::exc_base_t> cause = mapper.GetDefaultCause(service);
  // Rethrows the exception being handled, with its type intact, and not the argument; outside a
  // handler this would end the program.
  if (!cause) throw;
  exc::rethrow_with_msg("The port mapper of %1 did not give the %2 port, so the default port %3 was used: %4", host,
                        std::string(QueryOf(service).service), port, exc::get_user_text(*cause), failure);
}

std::shared_ptr<INfsPortMapper> CreateNfsPortMapper(const std::string& host) { return CreateWithDefaults(host, false); }

std::shared_ptr<INfsPortMapper> CreateNfsPortMapperWithRetries(const std::string& host) {
  return CreateWithDefaults(host, true);
}

// Swaps in one atomic step, so the caller gets exactly the port it replaced and can put it back.
std::uint16_t SetPortMapperPort(std::uint16_t port) { return g_portMapperPort.exchange(port); }

std::uint16_t GetPortMapperPort() { return g_portMapperPort.load(); }

}  // namespace nfs
