// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

#include "core/io/binary_stream.h"

namespace backup {

// Whether a traditional run may read the previous backups of its chain, and whether restore
// points are to be built from increments whose update was not completed. A value.
//
// Binary form: u32 mode, u32 force export (any non-zero word reads as set).
struct SPrevBackupsAccessMode {
  enum EMode : std::uint32_t { EEnabled = 0, EDisabled = 1, EEnabledIfNoCtk = 2 };

  std::uint32_t mode = EEnabled;
  bool forceExport = false;

  SPrevBackupsAccessMode() = default;
  explicit SPrevBackupsAccessMode(std::uint32_t accessMode) : mode(accessMode) {}
  SPrevBackupsAccessMode(std::uint32_t accessMode, bool force) : mode(accessMode), forceExport(force) {}

  // Previous backups only where no change tracking is available: a mode, and a value with force
  // export set.
  static std::uint32_t ModeFromOnlyWithoutCtk(bool onlyWithoutCtk);
  static SPrevBackupsAccessMode FromOnlyWithoutCtk(bool onlyWithoutCtk);

  // The modes alone are compared.
  bool operator==(const SPrevBackupsAccessMode& other) const { return mode == other.mode; }
  bool operator!=(const SPrevBackupsAccessMode& other) const { return mode != other.mode; }

  bool IsEnabled() const { return mode == EEnabled; }
  bool IsDisabled() const { return mode == EDisabled; }
  // An unknown mode allows nothing.
  bool MayAccessPrevBackups(bool ctkAvailable) const;
  // "enabled", "disabled", "enabledIfNoCtk", any other mode as its number.
  std::string ToString() const;
  bool GetForceExport() const { return forceExport; }

  void Serialize(io::binary_stream_tt& stream) const;
  static SPrevBackupsAccessMode Deserialize(io::binary_stream_tt& stream);
};

}  // namespace backup
