// SPDX-License-Identifier: GPL-3.0-or-later
#include "vddk/ops/disk_operation.h"

#include <algorithm>

#include "core/exc/exceptions.h"

namespace disklib::vddk::ops {
namespace {

// Calls `piece` (start sector, sector count, byte offset into the buffer) for each piece.
template <class Piece>
void ForEachPiece(const session::disk_session_t& session, std::uint64_t offset, std::uint64_t size, Piece piece) {
  // A limit of 0 would never end; one sector a call still moves the data.
  const std::uint64_t limit = std::max<std::uint64_t>(session.GetMaxSectors(), 1);
  const std::uint64_t first = offset / api::kVddkSectorSize;
  const std::uint64_t sectors = size / api::kVddkSectorSize;
  for (std::uint64_t done = 0; done < sectors;) {
    const std::uint64_t count = std::min(limit, sectors - done);
    piece(first + done, count, done * api::kVddkSectorSize);
    done += count;
  }
}

}  // namespace

void disk_read_operation_t::Execute(const session::disk_session_ptr_t& session) {
  if (!session) throw exc::runtime_exc_t("VDDK disk session is not open.");
  session->CheckRange(m_offset, m_size, "Read");
  ForEachPiece(*session, m_offset, m_size, [&](std::uint64_t start, std::uint64_t count, std::uint64_t at) {
    session->GetApi()->Read(session->GetHandle(), start, count, m_buffer + at);
  });
}

void disk_write_operation_t::Execute(const session::disk_session_ptr_t& session) {
  if (!session) throw exc::runtime_exc_t("VDDK disk session is not open.");
  session->CheckRange(m_offset, m_size, "Write");
  ForEachPiece(*session, m_offset, m_size, [&](std::uint64_t start, std::uint64_t count, std::uint64_t at) {
    session->GetApi()->Write(session->GetHandle(), start, count, m_buffer + at);
  });
}

}  // namespace disklib::vddk::ops
