// SPDX-License-Identifier: GPL-3.0-or-later
#include "restore/rp_spec.h"

#include <cstdint>

#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "logging/channels.h"

namespace restore {

namespace {

// Three u32 lengths: the smallest item path (empty platform, path and inner path).
constexpr std::uint64_t kMinItemPathSize = 3 * sizeof(std::uint32_t);
constexpr std::uint32_t kForceExportSet = 1;

}  // namespace

// The list is copied, so later changes to the caller's vector do not reach the specification.
CRPSpec::CRPSpec(const std::vector<stglib::CStgItemPath>& itemPaths) : m_itemPaths(itemPaths) {}

void CRPSpec::Log(const std::string& header) const {
  const logging::channel_t& log = logging::channels::general();
  log.info(header);
  log.info("{");
  {
    // The inner block ends the indent before the closing brace is logged, which puts both braces
    // at the same depth.
    logging::indent_scope_t indent(log);
    for (const stglib::CStgItemPath& itemPath : m_itemPaths) log.info(itemPath.ToString());
  }
  log.info("}");
}

void CRPSpec::Serialize(io::binary_stream_tt& stream) const {
  try {
    // The count goes first because the items follow without separators and Deserialize has no
    // other way to tell where they end.
    stream.WriteValue(util::checked_cast<std::uint32_t>(static_cast<std::uint64_t>(m_itemPaths.size())));
    for (const stglib::CStgItemPath& itemPath : m_itemPaths) itemPath.Serialize(stream);
    stream.WriteValue(static_cast<std::uint32_t>(m_forceExport ? kForceExportSet : 0));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize restore point specification.", e);
  }
}

std::shared_ptr<CRPSpec> CRPSpec::Deserialize(io::binary_stream_tt& stream) {
  try {
    // With a count of 10, the check below wants at least 10 * 12 = 120 bytes left in the stream.
    const auto count = stream.ReadValue<std::uint32_t>();
    // A damaged count must not drive the loop: every item path takes at least its three lengths.
    io::check_count(stream, count, kMinItemPathSize, "item paths");
    std::vector<stglib::CStgItemPath> itemPaths;
    for (std::uint32_t i = 0; i < count; ++i) itemPaths.push_back(stglib::CStgItemPath::Deserialize(stream));
    // Found only by position: each item path must read exactly the bytes it wrote, or this picks
    // up the wrong four.
    const auto flag = stream.ReadValue<std::uint32_t>();
    // Built after the last read, so a stream that breaks off early leaves no half-filled object
    // behind.
    auto spec = std::make_shared<CRPSpec>(itemPaths);
    spec->SetForceExport(flag == kForceExportSet);
    return spec;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to de-serialize restore point specification.", e);
  }
}

}  // namespace restore
