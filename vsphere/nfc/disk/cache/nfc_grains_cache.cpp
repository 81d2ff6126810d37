// SPDX-License-Identifier: GPL-3.0-or-later
#include "vsphere/nfc/disk/cache/nfc_grains_cache.h"

#include <cstring>

#include "core/exc/rethrow.h"

namespace nfc::disk::cache {
namespace {

// Keeps disk grains in least-recently-used order by pairing an offset map with a doubly linked
// list. The map owns the records through shared pointers while the list links are raw, so a record
// must leave the list before the map lets it go. Both put methods fill a fresh record, or at 33
// grains the evicted one, and hand it to insert_front, which makes it the new head. A grain held
// already moves to the front by being taken out and put back.
void check_grain_buffer(std::uint64_t offset, const std::shared_ptr<grain_bytes_t>& buffer) {
  if (!buffer) throw ::exc::runtime_exc_t("Given grain buffer is not initialized. Grain offset: [%1].", offset);
  if (buffer->size() != nfc_grain_size) {
    throw ::exc::runtime_exc_t(
        "Given grain buffer is insufficient to store grain data. Grain offset: [%1]. Buffer length: [%2]. Grain size: "
        "[%3].",
        offset, buffer->size(), nfc_grain_size);
  }
}

}  // namespace

nfc_grains_cache_t::grain_record_t::grain_record_t(std::uint64_t offset) : offset(offset) {
  try {
    data = std::make_shared<grain_bytes_t>(nfc_grain_size, '\0');
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to initialize grain record.", e);
  }
}

nfc_grains_cache_t::grain_record_t::grain_record_t(std::uint64_t offset, const std::shared_ptr<grain_bytes_t>& buffer)
    : offset(offset) {
  try {
    check_grain_buffer(offset, buffer);
    data = buffer;
  } catch (const std::exception& e) {
    ::exc::rethrow_with_trace("Unable to initialize grain record.", e);
  }
}

void nfc_grains_cache_t::grain_record_t::assign(const std::shared_ptr<grain_bytes_t>& buffer) {
  check_grain_buffer(offset, buffer);
  data = buffer;
}

std::shared_ptr<grain_bytes_t> nfc_grains_cache_t::take(std::uint64_t offset) {
  const auto it = m_index.find(offset);
  if (it == m_index.end()) return nullptr;
  // Copied first, because remove may destroy the record that holds this pointer.
  auto data = it->second->data;
  remove(offset);
  return data;
}

void nfc_grains_cache_t::remove(std::uint64_t offset) {
  const auto it = m_index.find(offset);
  if (it == m_index.end()) return;
  // A missing neighbour means the record sits at that end, so m_head or m_tail moves instead;
  // removing the sole record sets both to null.
  grain_record_t* record = it->second.get();
  (record->prev ? record->prev->next : m_head) = record->next;
  (record->next ? record->next->prev : m_tail) = record->prev;
  record->prev = nullptr;
  record->next = nullptr;
  m_index.erase(it);
}

std::shared_ptr<nfc_grains_cache_t::grain_record_t> nfc_grains_cache_t::evict() {
  if (!m_tail) {
    throw ::exc::runtime_exc_t(
        "Grains cache is not empty but the least recently used grain is not defined. Cached grains number: [%1].",
        m_index.size());
  }
  // This copy keeps the record alive after remove erases the map's own pointer.
  auto record = m_index.at(m_tail->offset);
  remove(m_tail->offset);
  return record;
}

void nfc_grains_cache_t::put(std::uint64_t offset, const std::shared_ptr<grain_bytes_t>& buffer) {
  std::shared_ptr<grain_record_t> record;
  if (m_index.size() < nfc_grains_capacity) {
    record = std::make_shared<grain_record_t>(offset, buffer);
  } else {
    record = evict();
    // Set before assign, whose checks report the record's offset and would otherwise name the
    // evicted grain.
    record->offset = offset;
    record->assign(buffer);
  }
  record->offset = offset;
  insert_front(record);
}

void nfc_grains_cache_t::put_copy(std::uint64_t offset, const void* source) {
  std::shared_ptr<grain_record_t> record;
  if (m_index.size() < nfc_grains_capacity) {
    record = std::make_shared<grain_record_t>(offset);
  } else {
    record = evict();
  }
  record->offset = offset;
  // Exactly 65,536 bytes are read from source, so it must hold a whole grain.
  std::memcpy(record->data->data(), source, nfc_grain_size);
  insert_front(record);
}

void nfc_grains_cache_t::insert_front(const std::shared_ptr<grain_record_t>& record) {
  // A grain is taken before it is put back; should it still be held, the
  // old record goes so that list and index keep one record per grain.
  remove(record->offset);
  // The offset is the key, so it must not change while the record is listed; the put methods
  // change it only after evict has unlinked the record.
  m_index[record->offset] = record;
  record->prev = nullptr;
  record->next = m_head;
  (m_head ? m_head->prev : m_tail) = record.get();
  m_head = record.get();
}

std::vector<std::uint64_t> nfc_grains_cache_t::offsets() const {
  std::vector<std::uint64_t> result;
  for (const grain_record_t* r = m_head; r; r = r->next) result.push_back(r->offset);
  return result;
}

}  // namespace nfc::disk::cache
