// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/buffered_io_dev.h"
#include "transfer/multichannel/netmngr_cfg.h"
#include "transfer/multichannel/transmission_mngr.h"

namespace alglib::transmission::net {

// Commands of the simple block channel: a u32 before each record.
inline constexpr std::uint32_t kBlocksCmdArea = 1;  // an area record follows
inline constexpr std::uint32_t kBlocksCmdEnd = 2;   // end of the transfer, no body

// Sends areas over one buffered device as command-prefixed area records.
// Filler areas carry no block data, so the buffered device would hold a long
// run of them back: once more than "PipelineMaxSparseSizeMb" of filler length
// went out since the last flush, the stream is flushed. One thread at a time.
class CSimpleSendMngr : public ISendMngr, public io::IBufferedIoDevFlushSink {
 public:
  explicit CSimpleSendMngr(const std::shared_ptr<io::buffered_io_dev_t>& device);
  CSimpleSendMngr(const std::shared_ptr<io::buffered_io_dev_t>& device, std::uint64_t flushThreshold);

  void SendArea(const std::shared_ptr<io::area::IArea>& area) override;
  // Writes the end command; leaves flushing to the caller.
  void Finish();
  // Writes the end command and flushes, so it reaches the peer; a failure
  // goes into `port`.
  void Finalize(const std::shared_ptr<synch::i_completion_port>& port) override;
  // The simple channel keeps no count.
  std::uint64_t GetSentBytes() override { return 0; }
  void OnFlush() override { m_fillerSinceFlush = 0; }
  std::uint64_t GetFlushThreshold() const { return m_flushThreshold; }

 private:
  std::shared_ptr<io::buffered_io_dev_t> m_device;
  io::buffered_bin_stream_tt m_stream;
  std::uint64_t m_fillerSinceFlush = 0;
  std::uint64_t m_flushThreshold;
};

// Reads area records from one device until the end command.
class CSimpleRecvMngr : public IRecvMngr {
 public:
  explicit CSimpleRecvMngr(const std::shared_ptr<io::io_dev_t>& device);
  // Null at the end command; any other command than area or end fails.
  std::shared_ptr<io::area::IArea> ReceiveArea() override;

 private:
  std::shared_ptr<io::io_dev_t> m_device;
  io::binary_stream_tt m_stream;
};

// Settings over the pool's connections (transport ones first), or simple
// ones when the pool has no transport connection.
std::shared_ptr<netmngr_cfg_t> MakeNetworkSettings(std::uint32_t poolId);
// Whether the pool still holds every connection the settings name.
bool CheckNetworkSettings(const netmngr_cfg_t& settings, std::uint32_t poolId);
std::shared_ptr<IRecvMngr> PrepareDownloadSession(const std::string& sessionName, const netmngr_cfg_t& settings,
                                                  const std::shared_ptr<io::io_dev_t>& device, std::uint32_t poolId);
std::shared_ptr<ISendMngr> PrepareUploadSession(const netmngr_cfg_t& settings,
                                                const std::shared_ptr<io::buffered_io_dev_t>& bufferedDevice,
                                                const std::shared_ptr<io::io_dev_t>& device, std::uint32_t poolId);

}  // namespace alglib::transmission::net
