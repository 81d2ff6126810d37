// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/block/buf.h"

#include <algorithm>
#include <cstring>

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "io/block/compression_spec.h"
#include "logging/exc_report.h"

namespace io::block {

buf_transforms_history_t::buf_transforms_history_t(std::uint8_t code) {
  if (code != kCompressionNone) m_codes.push_back(code);
}

bool buf_transforms_history_t::GetLast(std::uint8_t& code) const {
  if (m_codes.empty()) return false;
  code = m_codes.back();
  return true;
}

bool buf_transforms_history_t::Pop() {
  if (m_codes.empty()) return false;
  m_codes.pop_back();
  return true;
}

bool buf_transforms_history_t::Less(const buf_transforms_history_t& other) const {
  const std::size_t common = std::min(m_codes.size(), other.m_codes.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto mine = static_cast<std::int8_t>(m_codes[i]);
    const auto theirs = static_cast<std::int8_t>(other.m_codes[i]);
    if (mine != theirs) return mine < theirs;
  }
  return m_codes.size() < other.m_codes.size();
}

std::string buf_transforms_history_t::ToString() const {
  std::string text;
  for (std::size_t i = 0; i < m_codes.size(); ++i) {
    if (i != 0) text += ';';
    text += CompressionTypeName(m_codes[i]);
  }
  return text;
}

std::shared_ptr<buf_transforms_history_t> buf_transforms_history_t::CloneShared() const {
  return std::make_shared<buf_transforms_history_t>(*this);
}

void buf_transforms_history_t::Serialize(binary_stream_tt& stream) const {
  try {
    stream.WriteValue(static_cast<std::uint32_t>(m_codes.size()));
    for (std::uint8_t code : m_codes) stream.WriteValue(static_cast<std::int32_t>(static_cast<std::int8_t>(code)));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Serialization of the buffer transformations history has failed.", e);
  }
}

void buf_transforms_history_t::Deserialize(binary_stream_tt& stream) {
  try {
    m_codes.clear();
    const auto count = stream.ReadValue<std::uint32_t>();
    // Entries are read one by one, so a damaged count costs only the bytes
    // that are actually there.
    for (std::uint32_t i = 0; i < count; ++i)
      m_codes.push_back(static_cast<std::uint8_t>(stream.ReadValue<std::uint32_t>() & 0xFF));
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unserialization of the buffer transformations history has failed.", e);
  }
}

buf_t::buf_t() : buf_t(kMinCapacity) {}

buf_t::buf_t(std::uint64_t size) : m_pool(bufs_pool_t::Instance()) {
  m_storage = m_pool->Take(std::max(size, kMinCapacity));
}

buf_t::buf_t(std::uint64_t size, const void* source) : buf_t(size) {
  if (size != 0) std::memcpy(m_storage->data(), source, static_cast<std::size_t>(size));
  m_dataSize = size;
}

buf_t::buf_t(std::uint64_t size, std::uint8_t fill) : buf_t(size) {
  if (size != 0) std::memset(m_storage->data(), fill, static_cast<std::size_t>(size));
  m_dataSize = size;
}

buf_t::~buf_t() {
  if (!m_pool) return;
  try {
    m_pool->Return(std::move(m_storage));
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void buf_t::SetDataSize(std::uint64_t size) {
  if (size > m_storage->size())
    throw exc::runtime_exc_t(
        "Specified size of the  data stored in a buffer exceeds pre-allocated buffer space. Specified data size: "
        "[%1]. Preallocated space: [%2].",
        size, static_cast<std::uint64_t>(m_storage->size()));
  m_dataSize = size;
}

void buf_t::Resize(std::uint64_t size) {
  m_storage->resize(static_cast<std::size_t>(size));
  m_dataSize = std::min(m_dataSize, size);
}

void buf_t::Clear() {
  m_dataSize = 0;
  m_history.Clear();
}

void buf_t::Serialize(binary_stream_tt& stream) const {
  try {
    stream.WriteValue(m_dataSize);
    if (m_dataSize != 0) stream.WriteExact(m_storage->data(), m_dataSize);
    m_history.Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Serialization of the buffer with data has failed.", e);
  }
}

void buf_t::ReadData(binary_stream_tt& stream, std::uint64_t size) {
  // The storage keeps its length when it is long enough already.
  read_bounded(stream, size, [this](std::uint64_t n) {
    if (m_storage->size() < n) m_storage->resize(static_cast<std::size_t>(n));
    return m_storage->data();
  });
}

void buf_t::Deserialize(binary_stream_tt& stream) {
  try {
    m_dataSize = 0;
    m_history.Clear();
    const auto size = stream.ReadValue<std::uint64_t>();
    ReadData(stream, size);
    m_dataSize = size;
    m_history.Deserialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Unserialization of the buffer with data has failed.", e);
  }
}

}  // namespace io::block
