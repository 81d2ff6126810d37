// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/stg_global_options.h"

#include "core/exc/exceptions.h"
#include "logging/channels.h"

namespace stglib {

// Keeps override values for compression, format version and cluster alignment, and answers with
// either the override or the caller's own value. Compression and alignment pair a value with a
// flag that their setters raise and nothing here lowers again. Their Get calls throw while the
// flag is down, whereas the Apply calls fall back to the argument. The format version has no flag
// and acts as a cap instead.
void CStgGlobalOptions::SetCompression(const io::block::compression_spec_t& spec) {
  logging::channels::stg().info(
      util::str_format("Setting global compression override option. Is forced: '%1'. Compression: '%2'.",
                       spec.IsExact() ? "true" : "false", io::block::CompressionTypeName(spec.GetType())));
  m_compression = spec;
  m_compressionSet = true;
}

io::block::compression_spec_t CStgGlobalOptions::GetCompression() const {
  if (!m_compressionSet) throw exc::runtime_exc_t("Global compression options is not set.");
  return m_compression;
}

io::block::compression_spec_t CStgGlobalOptions::ApplyCompression(
    const io::block::compression_spec_t& defaultSpec) const {
  return m_compressionSet ? m_compression : defaultSpec;
}

void CStgGlobalOptions::SetStorageFormatVersion(shared::stg_version_t version) {
  logging::channels::stg().info(
      util::str_format("Setting global storage format override option. Version: [%1].", version));
  m_storageFormatVersion = version;
}

shared::stg_version_t CStgGlobalOptions::ApplyStorageFormatVersion(shared::stg_version_t requested) const {
  // A cap of 5 turns a request of 7 into 5 and leaves a request of 3 alone; a cap of 0 leaves both
  // alone.
  const shared::stg_version_t capped = shared::CapStgVersion(requested, m_storageFormatVersion);
  // Leaving here keeps the log quiet unless the cap really changed the version.
  if (capped == requested) return requested;
  logging::channels::stg().info(
      util::str_format("Storage format version is overridden: [%1].", m_storageFormatVersion));
  return capped;
}

void CStgGlobalOptions::SetClusterAlign(std::uint8_t align) {
  logging::channels::stg().info(util::str_format(
      "Setting global storage alignment override option. Cluster align: [%1].", static_cast<std::uint32_t>(align)));
  m_clusterAlign = align;
  m_clusterAlignSet = true;
}

std::uint8_t CStgGlobalOptions::GetClusterAlign() const {
  if (!m_clusterAlignSet) throw exc::runtime_exc_t("Global cluster align option is not set.");
  return m_clusterAlign;
}

std::uint8_t CStgGlobalOptions::ApplyClusterAlign(std::uint8_t requested) const {
  if (!m_clusterAlignSet) return requested;
  // Logged on each call under an override, even when the requested value is the same.
  logging::channels::stg().info(util::str_format("Global block alignment algorithm (cluster align) is overriden: [%1].",
                                                 static_cast<std::uint32_t>(m_clusterAlign)));
  return m_clusterAlign;
}

}  // namespace stglib
