// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/area.h"

#include "core/exc/exceptions.h"
#include "io/area/data_area.h"
#include "io/area/error_area.h"
#include "io/area/filler_area.h"

namespace io::area {

void area_ext_info_t::Serialize(binary_stream_tt& stream) const {
  stream.WriteValue(flags);
  stream.WriteValue(reserved1);
  stream.WriteValue(reserved2);
  stream.WriteValue(endPosition);
  stream.WriteValue(reserved3);
  for (std::uint8_t byte : reservedBytes) stream.WriteValue(byte);
}

void area_ext_info_t::Deserialize(binary_stream_tt& stream) {
  stream.ReadValue(flags);
  stream.ReadValue(reserved1);
  stream.ReadValue(reserved2);
  stream.ReadValue(endPosition);
  stream.ReadValue(reserved3);
  for (std::uint8_t& byte : reservedBytes) stream.ReadValue(byte);
}

void serialize_area(const area_ptr_t& area, binary_stream_tt& stream) {
  if (!area) throw exc::runtime_exc_t("nullptr");
  stream.WriteValue(area->GetType());
  area->GetExtInfo().Serialize(stream);
  area->Serialize(stream);
}

area_ptr_t deserialize_area(binary_stream_tt& stream) {
  const auto type = stream.ReadValue<std::uint32_t>();
  area_ext_info_t extInfo;
  extInfo.Deserialize(stream);
  switch (type) {
    case kAreaData:
      return CDataArea::Deserialize(stream, extInfo);
    case kAreaSparse:
    case kAreaUnchanged:
      return CFillerArea::Deserialize(stream, extInfo);
    case kAreaError:
      // The Windows build has no error areas: to it the type is unknown.
      if (kErrorAreasExist) return CErrorArea::Deserialize(stream);
      [[fallthrough]];
    default:
      throw exc::runtime_exc_t("Failed to deserialize area object because its type is unknown: [%1].",
                               util::to_str(static_cast<std::int32_t>(type)));
  }
}

}  // namespace io::area
