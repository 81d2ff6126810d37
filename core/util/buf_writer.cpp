// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/util/buf_writer.h"

#include <cstring>
#include <limits>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/util/checked_cast.h"

namespace cnt {

// Packs values one after another into a growable byte array, copying integers as they lie in
// memory. The typed writes all end in one raw copy, which makes room first, then writes at the
// current position and advances it. Fields filled in place take a second path: the slot is
// remembered, the caller writes the bytes, and closing the field stores the length and moves the
// position. Attached buffers are kept apart from the array and are sent separately through a
// channel.
CBufWriter::CBufWriter() : m_buffer(std::make_shared<buffer_t>()) {}

CBufWriter::CBufWriter(std::uint64_t size) : m_buffer(std::make_shared<buffer_t>(size)) {}

void CBufWriter::Reserve(std::uint64_t count) {
  // The growth step is held back as well as the position, so neither the sum nor the rounding
  // below can wrap.
  if (count > std::numeric_limits<std::uint64_t>::max() - m_position - kGrowthStep)
    throw exc::runtime_exc_t("CBufWriter cannot grow by %1 bytes at position %2.", count, m_position);
  const std::uint64_t end = m_position + count;
  if (end <= m_buffer->size()) return;
  // Rounds up to a whole step: an end of 1048577 becomes 2097152, while exactly 1048576 stays as
  // it is.
  const std::uint64_t rounded = (end + kGrowthStep - 1) / kGrowthStep * kGrowthStep;
  m_buffer->resize(rounded);
}

void CBufWriter::WriteRaw(const void* data, std::uint64_t length) {
  // Returning here keeps a null pointer with zero length away from memcpy.
  if (length == 0) return;
  // Growing may move the array, so the target address is taken only afterwards.
  Reserve(length);
  std::memcpy(m_buffer->data() + m_position, data, length);
  m_position += length;
}

void CBufWriter::WriteInt32(std::int32_t value) { WriteRaw(&value, sizeof(value)); }

void CBufWriter::WriteUInt64(std::uint64_t value) { WriteRaw(&value, sizeof(value)); }

void CBufWriter::WriteInt64(std::int64_t value) { WriteRaw(&value, sizeof(value)); }

void CBufWriter::WriteBool(bool value) {
  const std::uint8_t byte = value ? 1 : 0;
  WriteRaw(&byte, 1);
}

void CBufWriter::WriteBinary(std::uint64_t length, const void* data) {
  // A cut length would make every later field unreadable.
  const auto length32 = util::checked_cast<std::uint32_t>(length);
  // The cast has already thrown for an oversized length, so a refused block leaves nothing behind.
  // An empty block still writes its four-byte prefix.
  WriteRaw(&length32, sizeof(length32));
  WriteRaw(data, length);
}

void CBufWriter::WriteString(std::string_view text) { WriteBinary(text.size(), text.data()); }

char* CBufWriter::BeginField() {
  // The size is tested first because subtracting 4 from a smaller one would wrap. With 100 bytes
  // the last accepted position is 96, just enough for the slot and an empty field.
  if (m_buffer->size() < 4 || m_position > m_buffer->size() - 4)
    throw exc::runtime_exc_t("CBufWriter field does not fit the buffer: buffer size '%1', position '%2'.",
                             std::uint64_t(m_buffer->size()), m_position);
  // The position itself does not move until EndField, so a write made in between would land on the
  // slot.
  m_pendingSlot = m_position;
  return m_buffer->data() + m_position + 4;
}

void CBufWriter::EndField(std::uint32_t length) {
  // With no open field this does nothing, so a repeated EndField cannot move the position again.
  if (!m_pendingSlot) return;
  const std::uint64_t slot = *m_pendingSlot;
  // A field opened at 10 with 20 bytes needs an array of at least 34, and 34 becomes the new
  // position. After a throw the field stays open.
  if (slot + 4 + std::uint64_t(length) > m_buffer->size())
    throw exc::runtime_exc_t("CBufWriter field of %1 bytes does not fit the buffer: buffer size '%2', position '%3'.",
                             length, std::uint64_t(m_buffer->size()), slot);
  std::memcpy(m_buffer->data() + slot, &length, sizeof(length));
  m_position = slot + 4 + length;
  m_pendingSlot.reset();
}

void CBufWriter::Append(const CBufWriter& other) {
  if (&other == this) {
    // Growing would move the source from under the copy.
    const buffer_t copy(m_buffer->begin(), m_buffer->begin() + static_cast<std::ptrdiff_t>(m_position));
    WriteRaw(copy.data(), copy.size());
    return;
  }
  WriteRaw(other.GetData(), other.GetSize());
}

std::shared_ptr<CBufWriter::buffer_t> CBufWriter::GetDataCopy() const {
  return std::make_shared<buffer_t>(m_buffer->begin(), m_buffer->begin() + static_cast<std::ptrdiff_t>(m_position));
}

void CBufWriter::Reset() {
  m_position = 0;
  m_pendingSlot.reset();
  // The array is shared, so holders of the pointer from GetBuffer see it emptied too. Attached
  // buffers stay.
  m_buffer->clear();
}

void CBufWriter::ClearAttached() {
  m_attached.clear();
  m_position = 0;
  m_pendingSlot.reset();
}

void CBufWriter::AttachBuffer(std::shared_ptr<buffer_t> buffer) { m_attached.push_back(std::move(buffer)); }

void CBufWriter::WriteAttachedBuffers(IBufSendChannel& channel) const {
  for (const auto& buffer : m_attached) {
    // An empty attached buffer is a caller's error (it has no bytes to point at).
    const char& first = buffer->at(0);
    const auto length = util::checked_cast<std::uint32_t>(buffer->size());
    // A channel that takes less than everything has lost the connection's framing.
    const std::uint64_t sentLength = channel.Send(&length, sizeof(length));
    if (sentLength != sizeof(length)) io::throw_short_write(sentLength, sizeof(length));
    const std::uint64_t sent = channel.Send(&first, length);
    if (sent != length) io::throw_short_write(sent, length);
  }
}

bool CBufWriter::SwitchToLargerBuffer(const std::shared_ptr<buffer_t>& larger) {
  if (!larger || larger->empty() || m_buffer->empty() || larger->size() <= m_buffer->size()) return false;
  // The written part fits because `larger` is longer than the current array. Pointers taken
  // earlier from GetData still refer to the old one.
  std::memcpy(larger->data(), m_buffer->data(), m_position);
  m_buffer = larger;
  return true;
}

std::shared_ptr<CBufWriter> CBufWriter::Clone() const {
  auto clone = std::make_shared<CBufWriter>();
  *clone->m_buffer = *m_buffer;
  clone->m_position = m_position;
  clone->m_attached = m_attached;
  return clone;
}

}  // namespace cnt
