// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/error_area.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"

namespace io::area {

// Creates, narrows, copies and streams areas that carry a file id and an error code but no blocks.
// Serialize and Deserialize share one fixed record, which leaves out the extension record; of the
// methods here, Clone alone carries that over.
std::shared_ptr<CErrorArea> CErrorArea::CreateShared(std::uint64_t id, std::uint64_t fileId, std::int32_t errorId) {
  return std::make_shared<CErrorArea>(id, fileId, errorId);
}

std::shared_ptr<CErrorArea> CErrorArea::FromArea(const area_ptr_t& area) {
  // Has to come before the cast: a null area would also give a null result, and the message below
  // calls GetType on the area.
  if (!area) throw exc::runtime_exc_t("Failed to get error code from ErrorArea: no area given.");
  auto error = std::dynamic_pointer_cast<CErrorArea>(area);
  if (!error)
    throw exc::runtime_exc_t("Failed to get error code from ErrorArea, invalid area type: %1", area->GetType());
  return error;
}

area_ptr_t CErrorArea::Clone() const {
  auto copy = std::make_shared<CErrorArea>(m_id, m_fileId, m_errorId);
  // The constructor takes no extension record, so without this line the copy would have a default
  // one.
  copy->m_extInfo = m_extInfo;
  return copy;
}

std::string CErrorArea::ToString() const {
  return util::str_format("Error data area. . Area id: [%1]. fileId: [%2]. errorId: [%3].", m_id, m_fileId, m_errorId);
}

void CErrorArea::Serialize(binary_stream_tt& stream) const {
  try {
    // Three fields of 8, 8 and 4 bytes make the 20 that GetSerializedSize returns. A change here
    // must be made there and in Deserialize too.
    stream.WriteValue(m_id);
    stream.WriteValue(m_fileId);
    stream.WriteValue(m_errorId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize error area. Area id: [%1]. fileId: [%2]. errorId: [%3].", m_id,
                            m_fileId, m_errorId, e);
  }
}

std::shared_ptr<CErrorArea> CErrorArea::Deserialize(binary_stream_tt& stream) {
  try {
    const auto id = stream.ReadValue<std::uint64_t>();
    const auto fileId = stream.ReadValue<std::uint64_t>();
    const auto errorId = stream.ReadValue<std::int32_t>();
    return std::make_shared<CErrorArea>(id, fileId, errorId);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Error area unserialization error.", e);
  }
}

}  // namespace io::area
