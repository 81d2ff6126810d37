// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/fast_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"

namespace buffers {

namespace {

[[noreturn]] void throw_alloc_error(std::uint64_t size) {
  throw exc::runtime_exc_t("Unable to allocate memory buffer. Requested size: [%1].", util::to_str(size));
}

[[noreturn]] void throw_resize_error(std::uint64_t size) {
  throw exc::runtime_exc_t("Failed to resize buffer. New size: [%1].", util::to_str(size));
}

// Storage size for `size` bytes, or 0 when it cannot be expressed.
std::size_t storage_for(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max() - CFastBuffer::kSpare) return 0;
  return static_cast<std::size_t>(size + CFastBuffer::kSpare);
}

}  // namespace

CFastBuffer::CFastBuffer(std::uint64_t size) { TakeStorage(size); }

CFastBuffer::CFastBuffer(const void* source, std::uint64_t size) {
  TakeStorage(size);
  if (size != 0) std::memcpy(m_data, source, size);
}

CFastBuffer::~CFastBuffer() { std::free(m_data); }

void CFastBuffer::TakeStorage(std::uint64_t size) {
  const std::size_t bytes = storage_for(size);
  auto* block = bytes == 0 ? nullptr : static_cast<std::uint8_t*>(std::malloc(bytes));
  if (block == nullptr) throw_alloc_error(size);
  std::free(m_data);
  m_data = block;
  m_capacity = bytes;
  m_size = size;
}

void CFastBuffer::Reallocate(std::uint64_t size) {
  const std::size_t bytes = storage_for(size);
  // On failure realloc leaves the old block alone, and so do we.
  auto* block = bytes == 0 ? nullptr : static_cast<std::uint8_t*>(std::realloc(m_data, bytes));
  if (block == nullptr) throw_resize_error(size);
  m_data = block;
  m_capacity = bytes;
  m_size = size;
}

void CFastBuffer::Resize(std::uint64_t size) {
  if (m_data == nullptr)
    TakeStorage(size);
  else if (m_capacity >= size)
    m_size = size;
  else
    Reallocate(size);
}

void CFastBuffer::SetSize(std::uint64_t size) {
  if (m_capacity < size)
    Reallocate(size);
  else
    m_size = size;
}

void CFastBuffer::Allocate(std::uint64_t size) { TakeStorage(size); }

void CFastBuffer::Zero() {
  if (m_size != 0) std::memset(m_data, 0, m_size);
}

CPartBuffer::CPartBuffer(std::shared_ptr<IDataBuffer> parent, std::uint64_t offset, std::uint64_t size)
    : m_parent(std::move(parent)), m_offset(offset), m_size(size) {}

void CPartBuffer::Resize(std::uint64_t size) {
  m_parent->Resize(m_offset + size);
  m_size = size;
}

CDataBufferIoDev::CDataBufferIoDev() : m_buffer(std::make_shared<CFastBuffer>(0)) {}

CDataBufferIoDev::CDataBufferIoDev(std::shared_ptr<IDataBuffer> buffer) : m_buffer(std::move(buffer)) {}

std::uint64_t CDataBufferIoDev::Write(const void* source, std::uint64_t length) {
  if (length == 0) return 0;
  const std::uint64_t end = m_position + length;
  if (m_buffer->GetSize() < end) m_buffer->Resize(end);
  std::memcpy(m_buffer->GetData() + m_position, source, length);
  m_position = end;
  return length;
}

std::uint64_t CDataBufferIoDev::Read(void* target, std::uint64_t length) {
  const std::uint64_t count = std::min(length, GetRemaining());
  if (count == 0) return 0;
  std::memcpy(target, m_buffer->GetData() + m_position, count);
  m_position += count;
  return count;
}

std::uint64_t CDataBufferIoDev::GetRemaining() const {
  const std::uint64_t size = m_buffer->GetSize();
  if (m_position > size) throw exc::runtime_exc_t("Invalid current offset in fast buffer device.");
  return size - m_position;
}

std::shared_ptr<CPartBuffer> CDataBufferIoDev::GetRestAsPart() const {
  const std::uint64_t rest = GetRemaining();
  return std::make_shared<CPartBuffer>(m_buffer, m_position, rest);
}

}  // namespace buffers
