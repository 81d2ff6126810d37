// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "core/util/guid.h"

namespace io {
class binary_stream_tt;
class io_dev_t;
}  // namespace io

namespace alglib::transmission::net {

// How a transmission session that crosses the network carries its areas:
// over the block channel of one device, or over the multi-channel transfer
// across the pooled connections named by their ids. A value; no lock.
//
// Record, little-endian:
//   u32 flags      bit 0 multi-channel, bit 1 reserved, other bits 0
//   u32 count      only with bit 0: number of connection ids
//   count x 16     only with bit 0: the ids in ascending order, each in the
//                  Windows GUID layout
class netmngr_cfg_t {
 public:
  static constexpr std::uint32_t kMultiChannelFlag = 1;
  static constexpr std::uint32_t kReservedFlag = 2;
  static constexpr std::uint64_t kIdSize = 16;

  bool IsMultiChannel() const { return m_multiChannel; }
  void SetMultiChannel(bool multiChannel) { m_multiChannel = multiChannel; }
  // Nothing in the system sets it; a record read back always has it clear.
  bool IsReserved() const { return m_reserved; }
  void SetReserved(bool reserved) { m_reserved = reserved; }

  void AddConnectionId(const util::guid_t& id) { m_connectionIds.insert(id); }
  // Multi-channel, over exactly these ids (a repeated id counts once).
  void SetConnectionIds(const std::vector<util::guid_t>& ids);
  std::set<util::guid_t> GetConnectionIds() const { return m_connectionIds; }

  bool operator==(const netmngr_cfg_t& other) const = default;

 private:
  bool m_multiChannel = false;
  bool m_reserved = false;
  std::set<util::guid_t> m_connectionIds;
};

void SerializeNetworkSettings(const netmngr_cfg_t& settings, io::binary_stream_tt& stream);
void SerializeNetworkSettings(const netmngr_cfg_t& settings, const std::shared_ptr<io::io_dev_t>& device);
// A count the stream cannot hold is refused before anything is read for it.
std::shared_ptr<netmngr_cfg_t> UnserializeNetworkSettings(io::binary_stream_tt& stream);

}  // namespace alglib::transmission::net
