// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/prev_backups_access_mode.h"

namespace backup {

// Turns the choice of when a run may read previous backups into a mode number, answers it against
// the availability of change tracking, and carries it through text and a binary stream. The mode
// stays a plain number throughout, so one outside the enumeration survives a round trip and prints
// as digits, yet grants no access.
std::uint32_t SPrevBackupsAccessMode::ModeFromOnlyWithoutCtk(bool onlyWithoutCtk) {
  return onlyWithoutCtk ? EEnabledIfNoCtk : EEnabled;
}

SPrevBackupsAccessMode SPrevBackupsAccessMode::FromOnlyWithoutCtk(bool onlyWithoutCtk) {
  return SPrevBackupsAccessMode(ModeFromOnlyWithoutCtk(onlyWithoutCtk), true);
}

bool SPrevBackupsAccessMode::MayAccessPrevBackups(bool ctkAvailable) const {
  if (mode == EEnabled) return true;
  if (mode == EEnabledIfNoCtk) return !ctkAvailable;
  return false;
}

std::string SPrevBackupsAccessMode::ToString() const {
  switch (mode) {
    case EEnabled:
      return "enabled";
    case EDisabled:
      return "disabled";
    case EEnabledIfNoCtk:
      return "enabledIfNoCtk";
    default:
      return std::to_string(mode);
  }
}

void SPrevBackupsAccessMode::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(mode);
  stream.WriteValue(static_cast<std::uint32_t>(forceExport ? 1 : 0));
}

SPrevBackupsAccessMode SPrevBackupsAccessMode::Deserialize(io::binary_stream_tt& stream) {
  // Two separate statements fix the reading order to the one Serialize writes; constructor
  // arguments could be evaluated in either order.
  const auto mode = stream.ReadValue<std::uint32_t>();
  const auto force = stream.ReadValue<std::uint32_t>();
  return SPrevBackupsAccessMode(mode, force != 0);
}

}  // namespace backup
