// SPDX-License-Identifier: GPL-3.0-or-later
#include "transfer/multichannel/netmngr_cfg.h"

#include "core/io/binary_stream.h"
#include "core/io/bounded_read.h"
#include "core/util/checked_cast.h"

namespace alglib::transmission::net {

// Holds the choice between one device and many pooled connections and turns it into a compact
// record and back. The connection ids live in a set, which removes repeats and fixes their order,
// so equal settings give equal bytes. Writer and reader must keep the same field order.
void netmngr_cfg_t::SetConnectionIds(const std::vector<util::guid_t>& ids) {
  m_multiChannel = true;
  m_connectionIds.clear();
  m_connectionIds.insert(ids.begin(), ids.end());
}

void SerializeNetworkSettings(const netmngr_cfg_t& settings, io::binary_stream_tt& stream) {
  std::uint32_t flags = 0;
  if (settings.IsMultiChannel()) flags |= netmngr_cfg_t::kMultiChannelFlag;
  if (settings.IsReserved()) flags |= netmngr_cfg_t::kReservedFlag;
  stream.WriteValue(flags);
  // Simple settings end here as 4 bytes; with two ids the record takes 4 + 4 + 32 = 40 bytes.
  if (!settings.IsMultiChannel()) return;
  const std::set<util::guid_t> ids = settings.GetConnectionIds();
  stream.WriteValue(util::checked_cast<std::uint32_t>(ids.size()));
  std::uint8_t bytes[netmngr_cfg_t::kIdSize];
  for (const util::guid_t& id : ids) {
    id.to_bytes(bytes, sizeof(bytes));
    stream.WriteExact(bytes, sizeof(bytes));
  }
}

void SerializeNetworkSettings(const netmngr_cfg_t& settings, const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  SerializeNetworkSettings(settings, stream);
}

std::shared_ptr<netmngr_cfg_t> UnserializeNetworkSettings(io::binary_stream_tt& stream) {
  auto settings = std::make_shared<netmngr_cfg_t>();
  const auto flags = stream.ReadValue<std::uint32_t>();
  if ((flags & netmngr_cfg_t::kMultiChannelFlag) == 0) return settings;
  settings->SetMultiChannel(true);
  const auto count = stream.ReadValue<std::uint32_t>();
  // The product is formed in 64 bits: a count of 268435456 times 16 is 4294967296, which would
  // wrap to 0 in 32 bits and pass the check.
  io::check_remaining(stream, static_cast<std::uint64_t>(count) * netmngr_cfg_t::kIdSize);
  std::uint8_t bytes[netmngr_cfg_t::kIdSize];
  for (std::uint32_t i = 0; i < count; ++i) {
    stream.ReadExact(bytes, sizeof(bytes));
    util::guid_t id;
    id.from_bytes(bytes, sizeof(bytes));
    // Repeated ids in the record collapse, so the result may hold fewer than `count`.
    settings->AddConnectionId(id);
  }
  return settings;
}

}  // namespace alglib::transmission::net
