// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/api/impl/mta_vddk_apartment.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "core/exc/rethrow.h"
#include "core/perf/perf_event.h"
#include "core/synch/mta_lock.h"
#include "logging/channels.h"
#include "logging/trace.h"
#include "vddk/api/impl/mta_vddk_commands.h"
#include "vddk/api/impl/vddk_op_timeout.h"

namespace disklib::vddk::api::impl {

namespace {

constexpr std::int32_t kPerfCommandStart = 1793;
constexpr std::int32_t kPerfCommandEnd = 1794;

bool WaitForContext(synch::CMtaInvokeCtx& context, std::int32_t ms) { return context.WaitFor(ms); }

std::atomic<apartment_wait_t> g_wait{&WaitForContext};

// Seconds as the wait's millisecond count: the 32-bit range the waits have
// always had, negative times waiting not at all.
std::int32_t WaitMs(std::int32_t timeoutSec) {
  const std::int64_t ms = std::max<std::int64_t>(timeoutSec, 0) * 1000;
  return static_cast<std::int32_t>(std::min<std::int64_t>(ms, std::numeric_limits<std::int32_t>::max()));
}

struct SMtaVddkApiInitializer : synch::IMtaCommand {
  explicit SMtaVddkApiInitializer(vddk_api_creator_t c) : creator(std::move(c)) {}
  void Execute() override { api = creator(); }
  std::string GetName() override { return "MTA VDDK API initializer"; }
  vddk_api_creator_t creator;
  std::shared_ptr<IVddkApi> api;
};

struct SMtaVddkApiDeinitializer : synch::IMtaCommand {
  explicit SMtaVddkApiDeinitializer(std::shared_ptr<IVddkApi> a) : api(std::move(a)) {}
  // The library shuts down here, on the worker it was initialised on.
  void Execute() override {
    std::shared_ptr<IVddkApi> last = std::move(api);
    last.reset();
  }
  std::string GetName() override { return "MTA VDDK API deinitializer"; }
  std::shared_ptr<IVddkApi> api;
};

template <class Value>
const Value& ResultOf(const std::optional<Value>& result) {
  if (!result) throw exc::runtime_exc_t("Parameter is not available.");
  return *result;
}

std::size_t BufferBytes(std::uint64_t sectorCount) {
  if (sectorCount > std::numeric_limits<std::size_t>::max() / kVddkSectorSize) {
    throw exc::runtime_exc_t("Sector count %1 is out of range.", util::to_str(sectorCount));
  }
  return static_cast<std::size_t>(sectorCount * kVddkSectorSize);
}

}  // namespace

apartment_wait_t SetApartmentWaitForTests(apartment_wait_t wait) {
  return g_wait.exchange(wait ? wait : &WaitForContext);
}

CMtaVddkApartment::CMtaVddkApartment(const vddk_api_creator_t& creator, std::int32_t opTimeoutSec)
    : CMtaVddkApartment(creator, opTimeoutSec, std::make_shared<synch::CMtaAwakeEvt>()) {}

CMtaVddkApartment::CMtaVddkApartment(const vddk_api_creator_t& creator, std::int32_t opTimeoutSec,
                                     const std::shared_ptr<synch::CMtaAwakeEvt>& awake)
    : m_opTimeoutSec(opTimeoutSec) {
  try {
    logging::trace_t scope(logging::channels::vdl(), "Initializing MTA VDDK apartment");
    // The waiting cycle keeps the worker for good: the library initialised on
    // it must never lose its thread to the idle limit.
    m_worker = std::make_shared<synch::CMtaInvokeThread>(synch::CMtaCommandsQueue::kDefaultMaximum,
                                                         std::make_shared<synch::CMtaLock>(), true, awake);
    auto initializer = std::make_shared<SMtaVddkApiInitializer>(creator);
    m_worker->Invoke(initializer);
    m_api = std::move(initializer->api);
    scope.finish_ok();
  } catch (const std::exception& e) {
    m_api.reset();
    m_worker.reset();
    exc::rethrow_with_msg("Failed to initialize MTA VDDK apartment", e);
  }
}

CMtaVddkApartment::~CMtaVddkApartment() {
  try {
    logging::trace_t scope(logging::channels::vdl(), "Deinitializing MTA VDDK apartment");
    m_worker->Invoke(std::make_shared<SMtaVddkApiDeinitializer>(std::move(m_api)));
    scope.finish_ok();
  } catch (const std::exception& e) {
    logging::channels::vdl().error_exc("Failed to deinitialize MTA VDDK apartment", e);
  }
  m_worker.reset();
  m_failure.reset();
}

void CMtaVddkApartment::RaiseTimeout(const std::shared_ptr<synch::IMtaCommand>& command) {
  const fail::vddk_op_timeout_t timeout(command->GetName());
  {
    std::lock_guard<std::recursive_mutex> lock(m_failureLock);
    if (!m_failure) m_failure = timeout.clone();
  }
  throw timeout;
}

void CMtaVddkApartment::ExecuteCommand(const std::shared_ptr<synch::IMtaCommand>& command, std::int32_t timeoutSec) {
  try {
    {
      std::lock_guard<std::recursive_mutex> lock(m_failureLock);
      if (m_failure) m_failure->rethrow();
    }
    perf::LogPerfEvent(kPerfCommandStart);
    auto context = std::make_shared<synch::CMtaInvokeCtx>(command);
    m_worker->Post(context);
    if (!g_wait.load()(*context, WaitMs(timeoutSec))) RaiseTimeout(command);
    perf::LogPerfEvent(kPerfCommandEnd);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to execute VDDK command '%1'", command->GetName(), e);
  }
}

void CMtaVddkApartment::PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                                         std::int32_t timeoutSec) {
  ExecuteCommand(std::make_shared<CMtaVddkPrepareForAccessCommand>(m_api, params, identity, timeoutSec), timeoutSec);
}

vddk_connection_t CMtaVddkApartment::ConnectEx(const SVddkConnectParams& params, bool readOnly,
                                               const std::string& snapshotRef, const std::string& transportModes) {
  auto command = std::make_shared<CMtaVddkConnectExCommand>(m_api, params, snapshotRef, transportModes, readOnly);
  ExecuteCommand(command, m_opTimeoutSec);
  return ResultOf(command->result);
}

vddk_disk_handle_t CMtaVddkApartment::Open(vddk_connection_t connection, const std::string& path,
                                           std::uint32_t flags) {
  auto command = std::make_shared<CMtaVddkOpenCommand>(m_api, connection, path, flags);
  ExecuteCommand(command, m_opTimeoutSec);
  return ResultOf(command->result);
}

std::uint64_t CMtaVddkApartment::GetDiskSize(vddk_disk_handle_t disk) {
  auto command = std::make_shared<CMtaVddkGetDiskSizeCommand>(m_api, disk);
  ExecuteCommand(command, m_opTimeoutSec);
  return ResultOf(command->result);
}

std::vector<vddk_extent_t> CMtaVddkApartment::GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                                 std::uint64_t sectorCount,
                                                                 std::uint64_t chunkSectors) {
  auto command = std::make_shared<CMtaVddkGetAllocatedBlocksCommand>(m_api, disk, startSector, sectorCount,
                                                                     chunkSectors);
  ExecuteCommand(command, m_opTimeoutSec);
  return ResultOf(command->result);
}

std::string CMtaVddkApartment::GetTransportMode(vddk_disk_handle_t disk) {
  auto command = std::make_shared<CMtaVddkGetTransportModeCommand>(m_api, disk);
  ExecuteCommand(command, m_opTimeoutSec);
  return command->result;
}

void CMtaVddkApartment::Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                             std::uint8_t* buffer) {
  auto command = std::make_shared<CMtaVddkReadCommand>(m_api, disk, startSector, sectorCount, BufferBytes(sectorCount));
  ExecuteCommand(command, m_opTimeoutSec);
  if (!command->buffer.empty()) std::memcpy(buffer, command->buffer.data(), command->buffer.size());
}

void CMtaVddkApartment::Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                              const std::uint8_t* buffer) {
  ExecuteCommand(std::make_shared<CMtaVddkWriteCommand>(m_api, disk, startSector, sectorCount, buffer,
                                                        BufferBytes(sectorCount)),
                 m_opTimeoutSec);
}

void CMtaVddkApartment::ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                  std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  ExecuteCommand(
      std::make_shared<CMtaVddkReadAsyncCommand>(m_api, disk, startSector, sectorCount, buffer, std::move(task)),
      m_opTimeoutSec);
}

void CMtaVddkApartment::WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                                   const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) {
  ExecuteCommand(
      std::make_shared<CMtaVddkWriteAsyncCommand>(m_api, disk, startSector, sectorCount, buffer, std::move(task)),
      m_opTimeoutSec);
}

bool CMtaVddkApartment::IsAsyncIoEnabled(vddk_disk_handle_t disk) {
  auto command = std::make_shared<CMtaVddkIsAsyncIoEnabledCommand>(m_api, disk);
  ExecuteCommand(command, m_opTimeoutSec);
  return ResultOf(command->result);
}

void CMtaVddkApartment::Close(vddk_disk_handle_t disk) {
  ExecuteCommand(std::make_shared<CMtaVddkCloseCommand>(m_api, disk), m_opTimeoutSec);
}

void CMtaVddkApartment::Disconnect(vddk_connection_t connection) {
  ExecuteCommand(std::make_shared<CMtaVddkDisconnectCommand>(m_api, connection), m_opTimeoutSec);
}

void CMtaVddkApartment::EndAccess(const SVddkConnectParams& params, const std::string& identity) {
  ExecuteCommand(std::make_shared<CMtaVddkEndAccessCommand>(m_api, params, identity), kEndAccessTimeoutSec);
}

void CMtaVddkApartment::Cleanup(const SVddkConnectParams& params) {
  ExecuteCommand(std::make_shared<CMtaVddkCleanupCommand>(m_api, params), m_opTimeoutSec);
}

}  // namespace disklib::vddk::api::impl
