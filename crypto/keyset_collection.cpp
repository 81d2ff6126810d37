// SPDX-License-Identifier: GPL-3.0-or-later
#include "crypto/keyset_collection.h"

#include <algorithm>
#include <deque>
#include <set>

#include "core/exc/rethrow.h"
#include "core/io/bounded_read.h"
#include "logging/channels.h"

namespace crypto {

namespace {

bool has_id(const keyset_ptr_t& keySet, const CKeySetId& id) {
  return keySet && CKeySetId::EqualsShared(id, keySet->GetId());
}

}  // namespace

keyset_ptr_t CKeySetCollection::FindById(const CKeySetId& id) const {
  for (const keyset_ptr_t& keySet : m_keySets)
    if (has_id(keySet, id)) return keySet;
  return nullptr;
}

keyset_ptr_t CKeySetCollection::GetById(const CKeySetId& id) const {
  keyset_ptr_t found = FindById(id);
  if (!found) throw exc::runtime_exc_t("Keyset '%1' not found.", id.ToString());
  return found;
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::SelectByRole(std::uint32_t role) const {
  auto selected = std::make_shared<CKeySetCollection>();
  for (const keyset_ptr_t& keySet : m_keySets)
    if (keySet->GetRole() == role) selected->PushBack(keySet->Clone());
  return selected;
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::SelectByAlgorithm(std::uint32_t algorithm) const {
  auto selected = std::make_shared<CKeySetCollection>();
  for (const keyset_ptr_t& keySet : m_keySets)
    if (keySet->GetAlgorithm() == algorithm) selected->PushBack(keySet->Clone());
  return selected;
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::CloneAll() const {
  auto copy = std::make_shared<CKeySetCollection>();
  for (const keyset_ptr_t& keySet : m_keySets) copy->PushBack(keySet->Clone());
  return copy;
}

keyset_ptr_t CKeySetCollection::FindFirstByRole(std::uint32_t role) const {
  for (const keyset_ptr_t& keySet : m_keySets)
    if (keySet->GetRole() == role) return keySet->Clone();
  return nullptr;
}

keyset_ptr_t CKeySetCollection::CloneFirst() const { return m_keySets.empty() ? nullptr : m_keySets.front()->Clone(); }

bool CKeySetCollection::HasRole(std::uint32_t role) const {
  return std::any_of(m_keySets.begin(), m_keySets.end(), [&](const keyset_ptr_t& k) { return k->GetRole() == role; });
}

bool CKeySetCollection::HasNoKeys() const {
  return std::none_of(m_keySets.begin(), m_keySets.end(), [](const keyset_ptr_t& k) { return k->HasKeys(); });
}

bool CKeySetCollection::AllHaveKeys() const {
  return std::all_of(m_keySets.begin(), m_keySets.end(), [](const keyset_ptr_t& k) { return k->HasKeys(); });
}

void CKeySetCollection::Append(const CKeySetCollection& other) {
  // A copy first: appending a collection to itself must not walk a growing list.
  const list_t theirs = other.m_keySets;
  m_keySets.insert(m_keySets.end(), theirs.begin(), theirs.end());
}

bool CKeySetCollection::IsSame(const CKeySetCollection& other) const {
  if (m_keySets.size() != other.m_keySets.size()) return false;
  auto by_id = [](const keyset_ptr_t& a, const keyset_ptr_t& b) {
    return CKeySetId::SharedLess(a->GetId(), b->GetId());
  };
  list_t mine = m_keySets;
  list_t theirs = other.m_keySets;
  std::sort(mine.begin(), mine.end(), by_id);
  std::sort(theirs.begin(), theirs.end(), by_id);
  for (std::size_t i = 0; i < mine.size(); ++i)
    if (!mine[i]->IsSame(theirs[i])) return false;
  return true;
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::FindKeyPath(const CKeySetCollection& all,
                                                                  const keyset_ptr_t& from, const keyset_ptr_t& to) {
  try {
    if (!to) {
      auto alone = std::make_shared<CKeySetCollection>();
      if (from) alone->PushBack(from->Clone());
      return alone;
    }
    if (!from) return nullptr;
    const std::shared_ptr<CKeySetId> fromId = from->GetId();
    // Breadth first, so the first path found is a shortest one, and among
    // those the one leaving through the earliest repair records. A key set
    // reached once is not entered again through another path: the first
    // path to it is the one any result would extend, and damaged data with
    // many cross-linked records cannot make the search explode.
    std::set<std::shared_ptr<CKeySetId>, decltype(&CKeySetId::SharedLess)> reached(&CKeySetId::SharedLess);
    reached.insert(to->GetId());
    std::deque<list_t> queue;
    queue.push_back(list_t{to});
    while (!queue.empty()) {
      const list_t path = std::move(queue.front());
      queue.pop_front();
      const keyset_ptr_t first = path.front()->Clone();
      if (CKeySetId::SharedEquals(first->GetId(), fromId)) return std::make_shared<CKeySetCollection>(path);
      for (const repair_rec_ptr_t& record : first->GetRepairRecords()) {
        const std::shared_ptr<CKeySetId> master = record->GetMasterKeySetId();
        const bool inPath = std::any_of(path.begin(), path.end(), [&](const keyset_ptr_t& k) {
          return CKeySetId::SharedEquals(k->GetId(), master);
        });
        if (inPath) {
          logging::channels::alg().warning("There is a circle in path from source key to destination");
          continue;
        }
        const keyset_ptr_t found = all.FindById(CKeySetId::GetOrNull(master));
        if (!found || !reached.insert(found->GetId()).second) continue;
        list_t longer;
        longer.reserve(path.size() + 1);
        longer.push_back(found);
        for (const keyset_ptr_t& entry : path) longer.push_back(entry->Clone());
        queue.push_back(std::move(longer));
      }
    }
    return nullptr;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to check whether there is path between encryption keys", e);
  }
}

void CKeySetCollection::Serialize(io::binary_stream_tt& stream) const {
  stream.WriteValue(util::checked_cast<std::uint32_t>(m_keySets.size()));
  for (const keyset_ptr_t& keySet : m_keySets) keySet->Serialize(stream);
}

void CKeySetCollection::Serialize(const std::shared_ptr<io::io_dev_t>& device) const {
  io::binary_stream_tt stream(device);
  Serialize(stream);
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::Deserialize(io::binary_stream_tt& stream) {
  const auto count = stream.ReadValue<std::uint32_t>();
  io::check_count(stream, count, CKeySet::kMinSerializedSize, "key sets");
  auto collection = std::make_shared<CKeySetCollection>();
  for (std::uint32_t i = 0; i < count; ++i) collection->PushBack(CKeySet::Deserialize(stream));
  return collection;
}

std::shared_ptr<CKeySetCollection> CKeySetCollection::Deserialize(const std::shared_ptr<io::io_dev_t>& device) {
  io::binary_stream_tt stream(device);
  return Deserialize(stream);
}

CRestoreKeySetCollection::CRestoreKeySetCollection()
    : m_keySets(std::make_shared<CKeySetCollection>()), m_auxKeySets(std::make_shared<CKeySetCollection>()) {}

keyset_ptr_t CRestoreKeySetCollection::TakeById(CKeySetCollection& list, const CKeySetId& id) {
  auto& entries = list.GetList();
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const keyset_ptr_t& k) { return has_id(k, id); });
  if (found == entries.end()) return nullptr;
  keyset_ptr_t taken = *found;
  entries.erase(found);
  return taken;
}

void CRestoreKeySetCollection::AddKeySet(const keyset_ptr_t& keySet) {
  const CKeySetId id = CKeySetId::GetOrNull(keySet->GetId());
  keyset_ptr_t taken = TakeById(*m_keySets, id);
  if (!taken) taken = TakeById(*m_auxKeySets, id);
  m_keySets->PushBack(taken ? taken->CloneMergingRepairRecords(keySet->GetRepairRecords()) : keySet);
}

void CRestoreKeySetCollection::AddAuxKeySet(const keyset_ptr_t& keySet) {
  const CKeySetId id = CKeySetId::GetOrNull(keySet->GetId());
  if (keyset_ptr_t taken = TakeById(*m_keySets, id)) {
    m_keySets->PushBack(taken->CloneMergingRepairRecords(keySet->GetRepairRecords()));
    return;
  }
  keyset_ptr_t taken = TakeById(*m_auxKeySets, id);
  m_auxKeySets->PushBack(taken ? taken->CloneMergingRepairRecords(keySet->GetRepairRecords()) : keySet);
}

void CRestoreKeySetCollection::AppendPair(const CRestoreKeySetCollection& other) {
  m_keySets->Append(*other.m_keySets);
  m_auxKeySets->Append(*other.m_auxKeySets);
}

void CRestoreKeySetCollection::Clear() {
  m_keySets->GetList().clear();
  m_auxKeySets->GetList().clear();
}

void CRestoreKeySetCollection::Serialize(io::binary_stream_tt& stream, std::uint32_t protocolFlags) const {
  if ((protocolFlags & kSplitListsFlag) != 0) {
    stream.WriteValue(kCookie);
    m_keySets->Serialize(stream);
    m_auxKeySets->Serialize(stream);
    return;
  }
  CKeySetCollection both(m_keySets->GetList());
  both.Append(*m_auxKeySets);
  both.Serialize(stream);
}

void CRestoreKeySetCollection::Serialize(const std::shared_ptr<io::io_dev_t>& device,
                                         std::uint32_t protocolFlags) const {
  io::binary_stream_tt stream(device);
  Serialize(stream, protocolFlags);
}

std::shared_ptr<CRestoreKeySetCollection> CRestoreKeySetCollection::Deserialize(io::binary_stream_tt& stream,
                                                                                std::uint32_t protocolFlags) {
  auto collection = std::make_shared<CRestoreKeySetCollection>();
  if ((protocolFlags & kSplitListsFlag) != 0) {
    const auto cookie = stream.ReadValue<std::uint16_t>();
    if (cookie != kCookie)
      throw exc::runtime_exc_t("Broken protocol stream: invalid restore collection cookie [%1]", util::to_str(cookie));
    collection->m_keySets->Append(*CKeySetCollection::Deserialize(stream));
    collection->m_auxKeySets->Append(*CKeySetCollection::Deserialize(stream));
    return collection;
  }
  collection->m_keySets->Append(*CKeySetCollection::Deserialize(stream));
  return collection;
}

std::shared_ptr<CRestoreKeySetCollection> CRestoreKeySetCollection::Deserialize(
    const std::shared_ptr<io::io_dev_t>& device, std::uint32_t protocolFlags) {
  io::binary_stream_tt stream(device);
  return Deserialize(stream, protocolFlags);
}

}  // namespace crypto
