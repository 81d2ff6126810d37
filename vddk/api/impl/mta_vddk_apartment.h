// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "core/exc/exceptions.h"
#include "core/synch/mta_invoke_ctx.h"
#include "core/synch/mta_invoke_thread.h"
#include "vddk/api/vddk_api.h"

// The IVddkApi the disk layer holds. The library is used from one thread
// only: the apartment owns that worker, makes the real interface on it and
// runs every call there as a command while the caller waits. A call that
// does not finish in time keeps the worker for good; the apartment is failed
// from then on and every later call throws that first time-out at once.
// Any number of threads may call it; the library calls never overlap.
namespace disklib::vddk::api::impl {

using vddk_api_creator_t = std::function<std::shared_ptr<IVddkApi>()>;

// How a caller waits for its command: true once processed within `ms`
// (a failure kept for the command is rethrown). Tests replace it.
using apartment_wait_t = bool (*)(synch::CMtaInvokeCtx& context, std::int32_t ms);
apartment_wait_t SetApartmentWaitForTests(apartment_wait_t wait);

class CMtaVddkApartment : public IVddkApi {
 public:
  // EndAccess waits this long whatever the operation time-out.
  static constexpr std::int32_t kEndAccessTimeoutSec = 1200;

  CMtaVddkApartment(const vddk_api_creator_t& creator, std::int32_t opTimeoutSec);
  // With the worker's wake-up signal of the caller's making (its idle limits).
  CMtaVddkApartment(const vddk_api_creator_t& creator, std::int32_t opTimeoutSec,
                    const std::shared_ptr<synch::CMtaAwakeEvt>& awake);
  ~CMtaVddkApartment() override;
  CMtaVddkApartment(const CMtaVddkApartment&) = delete;
  CMtaVddkApartment& operator=(const CMtaVddkApartment&) = delete;

  void PrepareForAccess(const SVddkConnectParams& params, const std::string& identity,
                        std::int32_t timeoutSec) override;
  vddk_connection_t ConnectEx(const SVddkConnectParams& params, bool readOnly, const std::string& snapshotRef,
                              const std::string& transportModes) override;
  vddk_disk_handle_t Open(vddk_connection_t connection, const std::string& path, std::uint32_t flags) override;
  std::uint64_t GetDiskSize(vddk_disk_handle_t disk) override;
  std::vector<vddk_extent_t> GetAllocatedBlocks(vddk_disk_handle_t disk, std::uint64_t startSector,
                                                std::uint64_t sectorCount, std::uint64_t chunkSectors) override;
  std::string GetTransportMode(vddk_disk_handle_t disk) override;
  void Read(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
            std::uint8_t* buffer) override;
  void Write(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
             const std::uint8_t* buffer) override;
  void ReadAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount, std::uint8_t* buffer,
                 std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  void WriteAsync(vddk_disk_handle_t disk, std::uint64_t startSector, std::uint64_t sectorCount,
                  const std::uint8_t* buffer, std::shared_ptr<io::disk::IAsyncIoTask> task) override;
  bool IsAsyncIoEnabled(vddk_disk_handle_t disk) override;
  void Close(vddk_disk_handle_t disk) override;
  void Disconnect(vddk_connection_t connection) override;
  void EndAccess(const SVddkConnectParams& params, const std::string& identity) override;
  void Cleanup(const SVddkConnectParams& params) override;

 private:
  void ExecuteCommand(const std::shared_ptr<synch::IMtaCommand>& command, std::int32_t timeoutSec);
  [[noreturn]] void RaiseTimeout(const std::shared_ptr<synch::IMtaCommand>& command);

  std::recursive_mutex m_failureLock;
  std::shared_ptr<exc::exc_base_t> m_failure;
  std::shared_ptr<synch::CMtaInvokeThread> m_worker;
  std::shared_ptr<IVddkApi> m_api;
  const std::int32_t m_opTimeoutSec;
};

}  // namespace disklib::vddk::api::impl
