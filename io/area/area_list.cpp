// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/area_list.h"

#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "core/util/checked_cast.h"
#include "core/util/readable.h"
#include "logging/exc_report.h"

namespace io::area {

namespace {

// Frees a chain linked through next one node at a time: letting the head go
// would free it recursively, one stack frame per node.
void drop_chain(block_node_ptr_t& head) {
  while (head) {
    block_node_ptr_t next = std::move(head->next);
    head->prev.reset();
    head = std::move(next);
  }
}

}  // namespace

void area_identity_t::Serialize(binary_stream_tt& stream) const {
  try {
    stream.WriteValue(m_id);
    stream.WriteValue(m_offset);
    stream.WriteValue(m_size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize area identity.", e);
  }
}

void area_identity_t::Deserialize(binary_stream_tt& stream) {
  try {
    stream.ReadValue(m_id);
    stream.ReadValue(m_offset);
    stream.ReadValue(m_size);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize area identity.", e);
  }
}

area_allocator_t::~area_allocator_t() {
  drop_chain(m_released);
  drop_chain(m_spare);
}

block::BlockRecPtr area_allocator_t::Allocate() {
  if (!m_released) return block::BlockRecPtr::Create();
  block_node_ptr_t node = m_released;
  m_released = node->next;
  block::BlockRecPtr record = std::move(node->record);
  node->next = m_spare;
  m_spare = node;
  record->Reset();
  return record;
}

block_node_ptr_t area_allocator_t::AllocateNode(const block::BlockRecPtr& record) {
  if (!m_spare) {
    auto node = std::make_shared<block_node_t>();
    node->record = record;
    return node;
  }
  block_node_ptr_t node = m_spare;
  m_spare = node->next;
  node->next.reset();
  node->prev.reset();
  node->record = record;
  return node;
}

void area_allocator_t::ReleaseNodes(block_node_ptr_t first) {
  block_node_ptr_t node = std::move(first);
  while (node) {
    block_node_ptr_t next = std::move(node->next);
    node->prev.reset();
    node->next = std::move(m_released);
    m_released = std::move(node);
    node = std::move(next);
  }
}

area_t::area_t() : m_allocator(std::make_shared<area_allocator_t>()) {}

area_t::~area_t() {
  try {
    m_last.reset();
    m_allocator->ReleaseNodes(std::move(m_first));
  } catch (const std::exception& e) {
    logging::log_exception(e);
  }
}

void area_t::Clear() {
  m_last.reset();
  m_allocator->ReleaseNodes(std::move(m_first));
  m_first.reset();
  m_identity = area_identity_t();
}

void area_t::Reset(std::uint64_t id, std::uint64_t offset, std::uint64_t size) {
  Clear();
  m_identity.Set(id, offset, size);
}

void area_t::Assign(std::uint64_t id, const block::BlockRecPtr& record) {
  Clear();
  const block::block_identity_t& identity = record->GetIdentity();
  m_identity.Set(id, identity.GetOffset(), identity.GetLength());
  AppendBlock(record);
}

void area_t::AppendBlock(const block::BlockRecPtr& record) {
  block_node_ptr_t node = m_allocator->AllocateNode(record);
  node->prev = m_last;
  if (m_last)
    m_last->next = node;
  else
    m_first = node;
  m_last = std::move(node);
}

std::uint64_t area_t::GetBlocksCount() const {
  std::uint64_t count = 0;
  for (const block_node_t* node = m_first.get(); node != nullptr; node = node->next.get()) ++count;
  return count;
}

area_cursor_t area_t::GetCursor() const { return area_cursor_t(m_first); }

std::shared_ptr<area_allocator_t> area_t::ClearAndGetAllocator() {
  Clear();
  return m_allocator;
}

block_node_ptr_t area_t::RemoveNode(const block_node_ptr_t& node) {
  block_node_ptr_t prev = node->prev;
  block_node_ptr_t next = node->next;
  if (next)
    next->prev = prev;
  else
    m_last = prev;
  if (prev)
    prev->next = next;
  else
    m_first = next;
  node->next.reset();
  node->prev.reset();
  m_allocator->ReleaseNodes(node);
  return next;
}

std::string area_t::ToString() const {
  return "Id: " + util::to_str(m_identity.GetId()) + ";Offset: " + util::to_str_thousands(m_identity.GetOffset()) +
         ";Size: " + util::to_str_thousands(m_identity.GetSize()) + ";" + (m_first ? "not empty." : "empty.");
}

void area_t::Serialize(binary_stream_tt& stream) const {
  try {
    m_identity.Serialize(stream);
    stream.WriteValue(util::checked_cast<std::uint32_t>(GetBlocksCount()));
    for (const block_node_t* node = m_first.get(); node != nullptr; node = node->next.get())
      node->record->Serialize(stream);
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to serialize area object. Area details: [%1].", ToString(), e);
  }
}

void area_t::Deserialize(binary_stream_tt& stream) {
  try {
    Clear();
    m_identity.Deserialize(stream);
    const auto count = stream.ReadValue<std::uint32_t>();
    // Records are read one by one: a damaged count costs only the bytes that are there.
    for (std::uint32_t i = 0; i < count; ++i) {
      block::BlockRecPtr record = m_allocator->Allocate();
      record->Deserialize(stream);
      AppendBlock(record);
    }
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to unserialize area object.", e);
  }
}

void area_cursor_t::Check() const {
  if (!m_node) throw exc::runtime_exc_t("Cannot retrieve data block because the area cursor reached the EOF marker.");
  if (!m_node->record) throw exc::runtime_exc_t("Inconsistent area cursor state: block node is empty.");
}

block::BlockRecPtr area_cursor_t::GetBlock() const {
  Check();
  return m_node->record;
}

void area_cursor_t::GetBlockDescriptor(block::block_descriptor_t& descriptor) const {
  Check();
  descriptor.SetBlockRec(m_node->record);
}

}  // namespace io::area
