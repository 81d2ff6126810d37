// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/network_session.h"

#include <vector>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/synch/completion_port.h"
#include "io/area/area.h"
#include "io/io_dev_pool.h"
#include "logging/channels.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/options/options.h"
#include "transfer/multichannel/multi_recv_mngr.h"
#include "transfer/multichannel/multi_send_mngr.h"

namespace alglib::transmission::net {

namespace {

// Decides how a session carries its areas and builds the matching manager. MakeNetworkSettings
// derives the settings from a pool, CheckNetworkSettings tells whether a pool still has the
// connections they name, and the two Prepare functions turn them into a sender or receiver. Simple
// settings give a channel of command-prefixed records over one device; multi-channel settings give
// a manager over a subset of the pool. Sender and receiver must be prepared from the same kind of
// settings, as the two formats differ.
constexpr std::uint64_t kMiB = 1048576;

std::shared_ptr<io::io_dev_pool_t> find_pool(std::uint32_t poolId) {
  return CCommonLibCtx::Instance()->GetConnectionsPool(poolId);
}

// The named connections, plus the session's own device under the all-zero
// id as one more transport connection.
std::shared_ptr<io::io_dev_pool_t> session_pool(const netmngr_cfg_t& settings,
                                                const std::shared_ptr<io::io_dev_t>& device, std::uint32_t poolId) {
  auto subset = find_pool(poolId)->CreateSubset(settings.GetConnectionIds());
  // Thanks to this entry the multi-channel managers, which refuse a pool without a transport
  // connection, have one to work with.
  subset->Add(util::guid_t(), device, io::kConnectionTransport);
  return subset;
}

}  // namespace

// The option is widened to 64 bits before the multiplication: 4096 MB gives 4294967296 bytes, one
// more than 32 bits can hold.
CSimpleSendMngr::CSimpleSendMngr(const std::shared_ptr<io::buffered_io_dev_t>& device)
    : CSimpleSendMngr(device,
                      static_cast<std::uint64_t>(CAgentOptions::Instance().GetPipelineMaxSparseSizeMb()) * kMiB) {}

CSimpleSendMngr::CSimpleSendMngr(const std::shared_ptr<io::buffered_io_dev_t>& device, std::uint64_t flushThreshold)
    : m_device(device), m_stream(device), m_flushThreshold(flushThreshold) {}

void CSimpleSendMngr::SendArea(const std::shared_ptr<io::area::IArea>& area) {
  m_stream.WriteValue(kBlocksCmdArea);
  io::area::serialize_area(area, m_stream);
  // A data area restarts the count, so the threshold measures an unbroken run of other areas.
  if (area->GetType() == io::area::kAreaData) {
    m_fillerSinceFlush = 0;
    return;
  }
  m_fillerSinceFlush += area->GetLength();
  // The comparison is strict. With a threshold of 64 MiB, two filler areas of 32 MiB do not flush,
  // and the next non-empty one does; a threshold of 0 flushes after each non-empty filler area.
  if (m_fillerSinceFlush > m_flushThreshold) {
    m_stream.Flush();
    m_fillerSinceFlush = 0;
  }
}

void CSimpleSendMngr::Finish() { m_stream.WriteValue(kBlocksCmdEnd); }

// A failure is stored in `port` and not thrown, so the caller has to look there.
void CSimpleSendMngr::Finalize(const std::shared_ptr<synch::i_completion_port>& port) {
  try {
    Finish();
    // Without the flush the end command could stay in the buffer.
    m_stream.Flush();
  } catch (const std::exception& e) {
    port->set_failed(e);
  }
}

CSimpleRecvMngr::CSimpleRecvMngr(const std::shared_ptr<io::io_dev_t>& device) : m_device(device), m_stream(device) {
  logging::channels::alg().info("Using simple receiver manager");
}

// The null result is the signal to stop: another call would take whatever follows on the device
// for a command.
std::shared_ptr<io::area::IArea> CSimpleRecvMngr::ReceiveArea() {
  const auto command = m_stream.ReadValue<std::uint32_t>();
  if (command == kBlocksCmdArea) return io::area::deserialize_area(m_stream);
  if (command == kBlocksCmdEnd) return nullptr;
  throw exc::runtime_exc_t("Unexpected blocks transmission command: [%1].", util::to_str(command));
}

std::shared_ptr<netmngr_cfg_t> MakeNetworkSettings(std::uint32_t poolId) {
  auto settings = std::make_shared<netmngr_cfg_t>();
  const auto pool = find_pool(poolId);
  std::vector<util::guid_t> transport;
  pool->GetIdsByState(transport, io::kConnectionTransport);
  // A pool with only traffic-control connections also ends up here, since they carry no areas by
  // themselves.
  if (transport.empty()) {
    settings->SetMultiChannel(false);
    return settings;
  }
  std::vector<util::guid_t> control;
  pool->GetIdsByState(control, io::kConnectionTrafficControl);
  // Both kinds go into one set of ids. The settings do not record which role an id has; that is
  // known to the pool alone.
  transport.insert(transport.end(), control.begin(), control.end());
  settings->SetConnectionIds(transport);
  return settings;
}

bool CheckNetworkSettings(const netmngr_cfg_t& settings, std::uint32_t poolId) {
  // Simple settings name no pooled connection, so the pool is not even looked up.
  if (!settings.IsMultiChannel()) return true;
  return find_pool(poolId)->ContainsAll(settings.GetConnectionIds());
}

std::shared_ptr<IRecvMngr> PrepareDownloadSession(const std::string& sessionName, const netmngr_cfg_t& settings,
                                                  const std::shared_ptr<io::io_dev_t>& device, std::uint32_t poolId) {
  try {
    if (!settings.IsMultiChannel()) return std::make_shared<CSimpleRecvMngr>(device);
    return std::make_shared<CMultiRecvMngr>(sessionName, session_pool(settings, device, poolId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to prepare network net for download session.", e);
  }
}

std::shared_ptr<ISendMngr> PrepareUploadSession(const netmngr_cfg_t& settings,
                                                const std::shared_ptr<io::buffered_io_dev_t>& bufferedDevice,
                                                const std::shared_ptr<io::io_dev_t>& device, std::uint32_t poolId) {
  try {
    if (!settings.IsMultiChannel()) {
      auto manager = std::make_shared<CSimpleSendMngr>(bufferedDevice);
      // The subscription lets flushes of the device reset the manager's filler count through
      // OnFlush. It is weak because the manager already owns the device; a strong reference back
      // would keep both alive for good.
      bufferedDevice->Subscribe(std::weak_ptr<io::IBufferedIoDevFlushSink>(manager));
      return manager;
    }
    return std::make_shared<CMultiSendMngr>(session_pool(settings, device, poolId));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to prepare network net for upload session.", e);
  }
}

}  // namespace alglib::transmission::net
