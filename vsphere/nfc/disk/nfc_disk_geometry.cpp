// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/nfc_disk_geometry.h"

#include "vsphere/nfc/nfc_message.h"

namespace nfc::disk {

// Copies disk size and geometry out of an open reply unchecked; the session's open judges them
// before keeping them.
void nfc_disk_geometry_t::load_from_reply(const nfc_msg_t& reply) {
  m_diskSize = reply.get_u64(4);
  m_bytesPerSector = reply.get_u32(12);
  m_cylinders = reply.get_u32(16);
  m_heads = reply.get_u32(20);
  m_sectorsPerTrack = reply.get_u32(24);
}

}  // namespace nfc::disk
