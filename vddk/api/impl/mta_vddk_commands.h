// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/synch/mta_invoke_ctx.h"
#include "vddk/api/vddk_api.h"

// One command per interface call, run on the apartment's worker. A command
// holds its arguments by value, so one abandoned by a time-out may go on
// running after its caller has left; Read and Write carry their bytes in a
// buffer of their own for the same reason.
namespace disklib::vddk::api::impl {

class CMtaVddkCommand : public synch::IMtaCommand {
 public:
  CMtaVddkCommand(std::shared_ptr<IVddkApi> api, const char* name) : m_api(std::move(api)), m_name(name) {}
  std::string GetName() override { return m_name; }

 protected:
  std::shared_ptr<IVddkApi> m_api;

 private:
  const char* m_name;
};

class CMtaVddkPrepareForAccessCommand : public CMtaVddkCommand {
 public:
  CMtaVddkPrepareForAccessCommand(std::shared_ptr<IVddkApi> api, SVddkConnectParams params, std::string identity,
                                  std::int32_t timeoutSec)
      : CMtaVddkCommand(std::move(api), "PrepareForAccess"),
        m_params(std::move(params)),
        m_identity(std::move(identity)),
        m_timeoutSec(timeoutSec) {}
  void Execute() override { m_api->PrepareForAccess(m_params, m_identity, m_timeoutSec); }

 private:
  const SVddkConnectParams m_params;
  const std::string m_identity;
  const std::int32_t m_timeoutSec;
};

class CMtaVddkConnectExCommand : public CMtaVddkCommand {
 public:
  CMtaVddkConnectExCommand(std::shared_ptr<IVddkApi> api, SVddkConnectParams params, std::string snapshotRef,
                           std::string transportModes, bool readOnly)
      : CMtaVddkCommand(std::move(api), "ConnectEx"),
        m_params(std::move(params)),
        m_snapshotRef(std::move(snapshotRef)),
        m_transportModes(std::move(transportModes)),
        m_readOnly(readOnly) {}
  void Execute() override { result = m_api->ConnectEx(m_params, m_readOnly, m_snapshotRef, m_transportModes); }
  std::optional<vddk_connection_t> result;

 private:
  const SVddkConnectParams m_params;
  const std::string m_snapshotRef;
  const std::string m_transportModes;
  const bool m_readOnly;
};

class CMtaVddkOpenCommand : public CMtaVddkCommand {
 public:
  CMtaVddkOpenCommand(std::shared_ptr<IVddkApi> api, vddk_connection_t connection, std::string path,
                      std::uint32_t flags)
      : CMtaVddkCommand(std::move(api), "Open"), m_connection(connection), m_path(std::move(path)), m_flags(flags) {}
  void Execute() override { result = m_api->Open(m_connection, m_path, m_flags); }
  std::optional<vddk_disk_handle_t> result;

 private:
  const vddk_connection_t m_connection;
  const std::string m_path;
  const std::uint32_t m_flags;
};

class CMtaVddkGetDiskSizeCommand : public CMtaVddkCommand {
 public:
  CMtaVddkGetDiskSizeCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk)
      : CMtaVddkCommand(std::move(api), "GetDiskSize"), m_disk(disk) {}
  void Execute() override { result = m_api->GetDiskSize(m_disk); }
  std::optional<std::uint64_t> result;

 private:
  const vddk_disk_handle_t m_disk;
};

class CMtaVddkGetTransportModeCommand : public CMtaVddkCommand {
 public:
  CMtaVddkGetTransportModeCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk)
      : CMtaVddkCommand(std::move(api), "GetTransportMode"), m_disk(disk) {}
  void Execute() override { result = m_api->GetTransportMode(m_disk); }
  std::string result;

 private:
  const vddk_disk_handle_t m_disk;
};

class CMtaVddkReadCommand : public CMtaVddkCommand {
 public:
  CMtaVddkReadCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk, std::uint64_t startSector,
                      std::uint64_t sectorCount, std::size_t bytes)
      : CMtaVddkCommand(std::move(api), "Read"),
        buffer(bytes),
        m_disk(disk),
        m_startSector(startSector),
        m_sectorCount(sectorCount) {}
  void Execute() override { m_api->Read(m_disk, m_startSector, m_sectorCount, buffer.data()); }
  // Copied out to the caller once the command has finished.
  std::vector<std::uint8_t> buffer;

 private:
  const vddk_disk_handle_t m_disk;
  const std::uint64_t m_startSector;
  const std::uint64_t m_sectorCount;
};

class CMtaVddkWriteCommand : public CMtaVddkCommand {
 public:
  CMtaVddkWriteCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk, std::uint64_t startSector,
                       std::uint64_t sectorCount, const std::uint8_t* bytes, std::size_t size)
      : CMtaVddkCommand(std::move(api), "Write"),
        m_disk(disk),
        m_startSector(startSector),
        m_sectorCount(sectorCount),
        m_buffer(bytes, bytes + size) {}
  void Execute() override { m_api->Write(m_disk, m_startSector, m_sectorCount, m_buffer.data()); }

 private:
  const vddk_disk_handle_t m_disk;
  const std::uint64_t m_startSector;
  const std::uint64_t m_sectorCount;
  const std::vector<std::uint8_t> m_buffer;
};

// The asynchronous commands keep the caller's buffer: the task contract
// already makes the caller keep it until the task is told.
class CMtaVddkReadAsyncCommand : public CMtaVddkCommand {
 public:
  CMtaVddkReadAsyncCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk, std::uint64_t startSector,
                           std::uint64_t sectorCount, std::uint8_t* buffer,
                           std::shared_ptr<io::disk::IAsyncIoTask> task)
      : CMtaVddkCommand(std::move(api), "ReadAsync"),
        m_disk(disk),
        m_startSector(startSector),
        m_sectorCount(sectorCount),
        m_buffer(buffer),
        m_task(std::move(task)) {}
  void Execute() override { m_api->ReadAsync(m_disk, m_startSector, m_sectorCount, m_buffer, m_task); }

 private:
  const vddk_disk_handle_t m_disk;
  const std::uint64_t m_startSector;
  const std::uint64_t m_sectorCount;
  std::uint8_t* const m_buffer;
  const std::shared_ptr<io::disk::IAsyncIoTask> m_task;
};

class CMtaVddkWriteAsyncCommand : public CMtaVddkCommand {
 public:
  CMtaVddkWriteAsyncCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk, std::uint64_t startSector,
                            std::uint64_t sectorCount, const std::uint8_t* buffer,
                            std::shared_ptr<io::disk::IAsyncIoTask> task)
      : CMtaVddkCommand(std::move(api), "WriteAsync"),
        m_disk(disk),
        m_startSector(startSector),
        m_sectorCount(sectorCount),
        m_buffer(buffer),
        m_task(std::move(task)) {}
  void Execute() override { m_api->WriteAsync(m_disk, m_startSector, m_sectorCount, m_buffer, m_task); }

 private:
  const vddk_disk_handle_t m_disk;
  const std::uint64_t m_startSector;
  const std::uint64_t m_sectorCount;
  const std::uint8_t* const m_buffer;
  const std::shared_ptr<io::disk::IAsyncIoTask> m_task;
};

class CMtaVddkIsAsyncIoEnabledCommand : public CMtaVddkCommand {
 public:
  CMtaVddkIsAsyncIoEnabledCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk)
      : CMtaVddkCommand(std::move(api), "IsAsyncIoEnabled"), m_disk(disk) {}
  void Execute() override { result = m_api->IsAsyncIoEnabled(m_disk); }
  std::optional<bool> result;

 private:
  const vddk_disk_handle_t m_disk;
};

class CMtaVddkCloseCommand : public CMtaVddkCommand {
 public:
  CMtaVddkCloseCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk)
      : CMtaVddkCommand(std::move(api), "Close"), m_disk(disk) {}
  void Execute() override { m_api->Close(m_disk); }

 private:
  const vddk_disk_handle_t m_disk;
};

class CMtaVddkDisconnectCommand : public CMtaVddkCommand {
 public:
  CMtaVddkDisconnectCommand(std::shared_ptr<IVddkApi> api, vddk_connection_t connection)
      : CMtaVddkCommand(std::move(api), "Disconnect"), m_connection(connection) {}
  void Execute() override { m_api->Disconnect(m_connection); }

 private:
  const vddk_connection_t m_connection;
};

class CMtaVddkEndAccessCommand : public CMtaVddkCommand {
 public:
  CMtaVddkEndAccessCommand(std::shared_ptr<IVddkApi> api, SVddkConnectParams params, std::string identity)
      : CMtaVddkCommand(std::move(api), "EndAccess"), m_params(std::move(params)), m_identity(std::move(identity)) {}
  void Execute() override { m_api->EndAccess(m_params, m_identity); }

 private:
  const SVddkConnectParams m_params;
  const std::string m_identity;
};

class CMtaVddkCleanupCommand : public CMtaVddkCommand {
 public:
  CMtaVddkCleanupCommand(std::shared_ptr<IVddkApi> api, SVddkConnectParams params)
      : CMtaVddkCommand(std::move(api), "Cleanup"), m_params(std::move(params)) {}
  void Execute() override { m_api->Cleanup(m_params); }

 private:
  const SVddkConnectParams m_params;
};

class CMtaVddkGetAllocatedBlocksCommand : public CMtaVddkCommand {
 public:
  CMtaVddkGetAllocatedBlocksCommand(std::shared_ptr<IVddkApi> api, vddk_disk_handle_t disk, std::uint64_t startSector,
                                    std::uint64_t sectorCount, std::uint64_t chunkSectors)
      : CMtaVddkCommand(std::move(api), "GetAllocatedBlocks"),
        m_disk(disk),
        m_startSector(startSector),
        m_sectorCount(sectorCount),
        m_chunkSectors(chunkSectors) {}
  void Execute() override { result = m_api->GetAllocatedBlocks(m_disk, m_startSector, m_sectorCount, m_chunkSectors); }
  std::optional<std::vector<vddk_extent_t>> result;

 private:
  const vddk_disk_handle_t m_disk;
  const std::uint64_t m_startSector;
  const std::uint64_t m_sectorCount;
  const std::uint64_t m_chunkSectors;
};

}  // namespace disklib::vddk::api::impl
