// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/extfs/ext_fib_identity.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "core/io/mem_stream.h"
#include "core/util/checked_cast.h"

namespace stglib::shared {

namespace {

// The smallest path on the wire: three zero counts.
constexpr std::uint64_t kMinPathSize = 12;

}  // namespace

// Clones each path, so a change to a path in the copy does not reach the original. The keys are
// copied as they stand, since their letter case can differ from that of the path's protocol.
CExtFibIdentity::CExtFibIdentity(const CExtFibIdentity& other) {
  for (const auto& [key, path] : other.m_paths) m_paths.emplace(key, path->Clone());
}

std::shared_ptr<CExtFibIdentity> CExtFibIdentity::Clone() const { return std::make_shared<CExtFibIdentity>(*this); }

void CExtFibIdentity::SetPath(const ext_fib_path_ptr_t& path) {
  // Must come first, as the next line reads the protocol through the pointer.
  if (!path) throw exc::runtime_exc_t("nullptr");
  // Replaces the value but not an existing key: after "HostFS", a path with protocol "HOSTFS"
  // takes over the entry while the key still reads "HostFS".
  m_paths.insert_or_assign(path->protocol, path);
}

ext_fib_path_ptr_t CExtFibIdentity::GetPath(const std::string& protocol) const {
  const auto it = m_paths.find(protocol);
  return it == m_paths.end() ? nullptr : it->second;
}

void CExtFibIdentity::SetValue(const std::string& name, const std::string& text) {
  auto path = std::make_shared<SExtFibPath>();
  path->protocol = name;
  path->SetStringProperty(SExtFibPath::EPropValue, text);
  SetPath(path);
}

// The source map is case-sensitive and this identity is not, so "Format" and "format" land in one
// entry; the later in source order, "format", wins.
void CExtFibIdentity::SetValues(const std::map<std::string, std::string>& values) {
  for (const auto& [name, text] : values) SetValue(name, text);
}

bool CExtFibIdentity::GetValue(const std::string& name, std::string& text) const {
  const ext_fib_path_ptr_t path = GetPath(name);
  return path && path->TryGetStringProperty(SExtFibPath::EPropValue, text);
}

// Tries three forms in turn: the value stored by SetRelativePath, the EPropRelativePath property
// of the same path, then a HostFS path flagged as relative.
bool CExtFibIdentity::GetRelativePath(std::string& text) const {
  if (GetValue(kRelativePathName, text)) return true;
  // Once a path of this name exists, HostFS is no longer consulted: if it has neither property,
  // GetStringProperty throws.
  if (const ext_fib_path_ptr_t path = GetPath(kRelativePathName)) {
    text = path->GetStringProperty(SExtFibPath::EPropRelativePath);
    return true;
  }
  if (const ext_fib_path_ptr_t host = GetPath(kHostFsProtocol)) {
    if (host->GetIntProperty(SExtFibPath::EPropIsRelative) != 0) {
      text = host->GetStringProperty(SExtFibPath::EPropPath);
      return true;
    }
  }
  return false;
}

bool CExtFibIdentity::GetAbsPath(std::string& text) const {
  if (GetValue(kAbsPathName, text)) return true;
  if (const ext_fib_path_ptr_t host = GetPath(kHostFsProtocol)) {
    // The opposite test to the one in GetRelativePath, so a given HostFS path can answer only one
    // of the two lookups.
    if (host->GetIntProperty(SExtFibPath::EPropIsRelative) == 0) {
      text = host->GetStringProperty(SExtFibPath::EPropPath);
      return true;
    }
  }
  return false;
}

bool CExtFibIdentity::GetFormat(std::string& text) const {
  if (GetValue(kFormatName, text)) return true;
  // The format is optional on a HostFS path, so its absence gives false and not an exception.
  if (const ext_fib_path_ptr_t host = GetPath(kHostFsProtocol))
    return host->TryGetStringProperty(SExtFibPath::EPropDiskFormat, text);
  return false;
}

std::string CExtFibIdentity::ToString() const {
  std::string text;
  for (const auto& [key, path] : m_paths) {
    if (!text.empty()) text += "|";
    text += path->ToString();
  }
  return text;
}

void CExtFibIdentity::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_paths.size()));
  // The keys are not written. Deserialize rebuilds them from each path's protocol, so a key whose
  // letter case differed takes the protocol's case after a round trip.
  for (const auto& [key, path] : m_paths) path->Serialize(stream);
}

std::shared_ptr<CExtFibIdentity> CExtFibIdentity::Deserialize(io::binary_stream_tt& stream) {
  try {
    auto identity = std::make_shared<CExtFibIdentity>();
    const auto count = stream.ReadValue<std::uint32_t>();
    // Checks the count before the loop trusts it: 10 paths need at least 10 * 12 = 120 bytes.
    io::check_count(stream, count, kMinPathSize, "FIB paths");
    for (std::uint32_t i = 0; i < count; ++i) {
      ext_fib_path_ptr_t path = SExtFibPath::Deserialize(stream);
      // Of paths with equal protocols the last one read stays, so the identity can hold fewer
      // paths than the count says.
      identity->m_paths.insert_or_assign(path->protocol, path);
    }
    return identity;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to parse external FIB identity.", e);
  }
}

std::shared_ptr<cnt::array_t<char>> CExtFibIdentity::ToBuffer() const {
  io::mem_stream_tt<> stream;
  Serialize(stream);
  return stream.get_buffer();
}

std::shared_ptr<CExtFibIdentity> CExtFibIdentity::FromBuffer(const std::shared_ptr<cnt::array_t<char>>& buffer) {
  // A null buffer is parsed as an empty one, so the stream never gets a null pointer.
  io::mem_stream_tt<> stream(buffer ? buffer : std::make_shared<cnt::array_t<char>>());
  return Deserialize(stream);
}

// Builds a new path with just these two properties, so a disk format on the replaced HostFS path
// is lost.
void SHtExtFilePath::StoreTo(CExtFibIdentity& identity) const {
  auto path = std::make_shared<SExtFibPath>();
  path->protocol = CExtFibIdentity::kHostFsProtocol;
  path->SetIntProperty(SExtFibPath::EPropIsRelative, m_relative ? 1 : 0);
  path->SetStringProperty(SExtFibPath::EPropPath, m_path);
  identity.SetPath(path);
}

SHtExtFilePath SHtExtFilePath::FromIdentity(const CExtFibIdentity& identity) {
  try {
    const ext_fib_path_ptr_t host = identity.GetPath(CExtFibIdentity::kHostFsProtocol);
    // Thrown inside the try so that the handler adds the whole identity to the message.
    if (!host) throw exc::runtime_exc_t("The FIB identity does not contain HostFS path.");
    const bool relative = host->GetIntProperty(SExtFibPath::EPropIsRelative) != 0;
    return SHtExtFilePath(host->GetStringProperty(SExtFibPath::EPropPath), relative);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to retrieve HostFS path to the external storage file. FIB identity: [%1].",
                            identity.ToString(), e);
  }
}

}  // namespace stglib::shared
