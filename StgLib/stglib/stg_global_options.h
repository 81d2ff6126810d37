// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

#include "StgLib/stglib/shared/util/stg_version_traits.h"
#include "io/block/compression_spec.h"

namespace stglib {

// Process-wide overrides of storage parameters, each off until set: callers pass their own value
// through the matching Apply and use what comes back. Plain data, no lock: set at start-up only.
class CStgGlobalOptions {
 public:
  bool IsCompressionSet() const { return m_compressionSet; }
  bool IsClusterAlignSet() const { return m_clusterAlignSet; }

  void SetCompression(const io::block::compression_spec_t& spec);
  // "Global compression options is not set." without an override.
  io::block::compression_spec_t GetCompression() const;
  io::block::compression_spec_t ApplyCompression(const io::block::compression_spec_t& defaultSpec) const;

  // 0 switches the override off.
  void SetStorageFormatVersion(shared::stg_version_t version);
  // The override can only lower the version of a new storage, never raise it.
  shared::stg_version_t ApplyStorageFormatVersion(shared::stg_version_t requested) const;

  void SetClusterAlign(std::uint8_t align);
  // "Global cluster align option is not set." without an override.
  std::uint8_t GetClusterAlign() const;
  // The set flag, not the value, decides: an override of 0 is an override.
  std::uint8_t ApplyClusterAlign(std::uint8_t requested) const;

 private:
  bool m_compressionSet = false;
  io::block::compression_spec_t m_compression = io::block::compression_spec_t::Uncompressed();
  bool m_clusterAlignSet = false;
  std::uint8_t m_clusterAlign = 0;
  shared::stg_version_t m_storageFormatVersion = 0;
};

}  // namespace stglib
