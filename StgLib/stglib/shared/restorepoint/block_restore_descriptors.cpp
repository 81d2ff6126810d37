// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/block_restore_descriptors.h"

#include "compression/digest_calc.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"

namespace stglib::shared {

// Keeps one restore descriptor per block of a file, and a separate ordered list of indexed
// descriptors that can be streamed. A new array has no slots, so Reset or Resize must give it a
// size before SetDescriptor can store anything. The bit mask decides whether a slot counts as set,
// and the sparse array holds only what differs from its default element; the two are always sized
// together. The archive counters follow each replacement, so they describe the current slots and
// not the history of calls.
CBlockRestoreDescriptorsArray::CBlockRestoreDescriptorsArray(std::uint64_t defaultBlockSize)
    : m_defaultBlockSize(defaultBlockSize) {}

SBlockRestoreDescriptor CBlockRestoreDescriptorsArray::CreateDefaultSparseDescriptor() const {
  try {
    std::vector<char> digest;
    alglib::calc::CSparseDigestsSet().GetSparseDigest(m_defaultBlockSize, digest);
    SBlockRestoreDescriptor descriptor;
    descriptor.InitSparse(m_defaultBlockSize, digest);
    return descriptor;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to create sparse descriptor for default block size. Block size: [%1].",
                            m_defaultBlockSize, e);
  }
}

// Compares the size but not the digest, because zero-filled blocks of one size share one digest. A
// matching descriptor put in a fresh slot is therefore not stored, and reads back as the array's
// default element.
bool CBlockRestoreDescriptorsArray::IsDefaultSparse(const SBlockRestoreDescriptor& descriptor) const {
  return descriptor.IsSparse() && descriptor.GetBlockSize() == m_defaultBlockSize;
}

void CBlockRestoreDescriptorsArray::Reset(std::uint64_t count) {
  try {
    // Clearing first matters: resize alone would keep the bits of slots that were set before.
    m_setMask.clear();
    m_setMask.resize(count, false);
    auto descriptors = std::make_shared<sparse_array_t>(count, CreateDefaultSparseDescriptor());
    m_descriptors = std::move(descriptors);
    m_archBlocksNum = 0;
    m_archBlocksTotalSize = 0;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to reset block restore descriptors array. New array size: [%1].", count, e);
  }
}

// Builds the new array and its counters on the side and swaps them in last, so a failure while
// copying leaves the old state intact. When the old count is 0 the loop does not run, so an array
// pointer that is still empty is never followed.
void CBlockRestoreDescriptorsArray::Resize(std::uint64_t count) {
  const std::uint64_t old = GetCount();
  if (count == old) return;
  try {
    auto descriptors = std::make_shared<sparse_array_t>(count, CreateDefaultSparseDescriptor());
    std::uint64_t archNum = 0;
    std::uint64_t archSize = 0;
    for (std::uint64_t i = 0; i < old; ++i) {
      if (!m_setMask[i]) continue;
      const SBlockRestoreDescriptor& stored = m_descriptors->Get(i);
      // Such a slot needs only its mask bit. Shrinking from 10 slots to 5 thus works when slot 7
      // is default sparse, but fails in the Set below when slot 7 holds a stored descriptor.
      if (IsDefaultSparse(stored)) continue;
      descriptors->Set(i, stored);
      if (stored.IsArchived()) {
        ++archNum;
        archSize += stored.GetB();
      }
    }
    // Growing adds clear bits and shrinking drops the tail. It may need memory, so it comes before
    // the assignments that cannot fail.
    m_setMask.resize(count, false);
    m_descriptors = std::move(descriptors);
    m_archBlocksNum = archNum;
    m_archBlocksTotalSize = archSize;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to resize block restore descriptors array. Old array size: [%1]. New size: [%2].",
                            old, count, e);
  }
}

void CBlockRestoreDescriptorsArray::CheckIndex(std::uint64_t index) const {
  if (index >= GetCount())
    throw exc::runtime_exc_t("Unable to get block descriptor: block index is out of array's bounds.");
}

bool CBlockRestoreDescriptorsArray::IsSet(std::uint64_t index) const {
  CheckIndex(index);
  return m_setMask[index];
}

// The reference points into this object. Reset and Resize replace the array behind it, so it must
// not be kept across them.
const SBlockRestoreDescriptor& CBlockRestoreDescriptorsArray::GetDescriptor(std::uint64_t index) const {
  try {
    CheckIndex(index);
    if (!m_setMask[index]) return m_default;
    return m_descriptors->Get(index);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to get block descriptor, block index: [%1].", index, e);
  }
}

void CBlockRestoreDescriptorsArray::SetDescriptor(std::uint64_t index, const SBlockRestoreDescriptor& descriptor) {
  // Comes before the range check, so an uninitialised descriptor is ignored even when the index is
  // out of range.
  if (!descriptor.IsInitialized()) return;
  try {
    if (index >= GetCount())
      throw exc::runtime_exc_t("Out of the array boundary. Element index '%1', array capacity '%2'.", index,
                               GetCount());
    // Read before the bit is raised below, since the default sparse branch still needs the old
    // state.
    const bool wasSet = m_setMask[index];
    if (wasSet) {
      const SBlockRestoreDescriptor& stored = m_descriptors->Get(index);
      // Takes the old descriptor out of the counters before the new one is added. Replacing an
      // archived block with B = 100 by one with B = 40 moves the total from 100 to 0 to 40 and
      // leaves the number unchanged. The guards keep the unsigned counters from wrapping below
      // zero.
      if (stored.IsArchived()) {
        if (m_archBlocksNum > 0) --m_archBlocksNum;
        if (m_archBlocksTotalSize >= stored.GetB()) m_archBlocksTotalSize -= stored.GetB();
      }
    }
    m_setMask[index] = true;
    if (IsDefaultSparse(descriptor)) {
      // The sparse array's default element already equals it, unless a stored
      // descriptor has to be replaced.
      if (wasSet) m_descriptors->Set(index, descriptor);
      return;
    }
    m_descriptors->Set(index, descriptor);
    if (descriptor.IsArchived()) {
      ++m_archBlocksNum;
      m_archBlocksTotalSize += descriptor.GetB();
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to set block descriptor, block index: [%1].", index, e);
  }
}

// Pairs keep the order of the calls; they are neither sorted by block index nor checked for
// duplicates.
void CBlockRestoreDescriptorsList::Add(std::uint64_t blockIndex, const SBlockRestoreDescriptor& descriptor) {
  auto pair = std::make_shared<CDescPair>();
  pair->blockIndex = blockIndex;
  pair->descriptor = descriptor;
  m_pairs.push_back(std::move(pair));
}

void CBlockRestoreDescriptorsList::Clear() {
  m_pairs.clear();
  m_cursor = 0;
}

CBlockRestoreDescriptorsList::pair_ptr_t CBlockRestoreDescriptorsList::First() {
  m_cursor = 0;
  return m_pairs.empty() ? nullptr : m_pairs.front();
}

// Steps the cursor before reading, so First must start the walk; without it the first pair would
// be skipped. With two pairs, First gives pair 0, Next gives pair 1, and the next call moves the
// cursor to 2 and returns empty.
CBlockRestoreDescriptorsList::pair_ptr_t CBlockRestoreDescriptorsList::Next() {
  if (m_cursor >= m_pairs.size()) return nullptr;
  ++m_cursor;
  return m_cursor < m_pairs.size() ? m_pairs[m_cursor] : nullptr;
}

void CBlockRestoreDescriptorsList::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(static_cast<std::uint64_t>(m_pairs.size()));
  for (const pair_ptr_t& pair : m_pairs) {
    stream.WriteValue(pair->blockIndex);
    pair->descriptor.Serialize(stream);
  }
}

std::shared_ptr<CBlockRestoreDescriptorsList> CBlockRestoreDescriptorsList::Deserialize(io::binary_stream_tt& stream) {
  auto list = std::make_shared<CBlockRestoreDescriptorsList>();
  const auto count = stream.ReadValue<std::uint64_t>();
  // A pair takes at least 8 + 45 = 53 bytes, so 530 remaining bytes can hold 10 pairs at most.
  io::check_count(stream, count, kMinPairSize, "block restore descriptors");
  if (stream.Remaining()) list->m_pairs.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t i = 0; i < count; ++i) {
    // Read in its own statement because C++ does not fix the order in which call arguments are
    // evaluated, and the index precedes the descriptor on the wire.
    const auto blockIndex = stream.ReadValue<std::uint64_t>();
    list->Add(blockIndex, SBlockRestoreDescriptor::Deserialize(stream));
  }
  return list;
}

}  // namespace stglib::shared
