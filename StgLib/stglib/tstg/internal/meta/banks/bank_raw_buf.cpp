// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf.h"

#include <cstdlib>
#include <cstring>

#include "StgLib/stglib/tstg/internal/meta/banks/bank_raw_buf_memory.h"
#include "core/exc/exceptions.h"

namespace stglib::tstg {

namespace {

// Owns the memory behind a serialised bank, taken from the heap or, for zeroed banks, from a
// system mapping when one is given. The source is recorded at construction, so that the destructor
// returns the block the same way.
std::uint8_t* Allocate(std::uint64_t size, bool zeroed) {
  // malloc(0) may answer null; a zero-byte bank is still a valid (empty) buffer.
  const std::uint64_t bytes = size == 0 ? 1 : size;
  void* data = zeroed ? std::calloc(bytes, 1) : std::malloc(bytes);
  if (data == nullptr) throw exc::runtime_exc_t("Unable to allocate memory for storage metadata bank.");
  return static_cast<std::uint8_t*>(data);
}

}  // namespace

CBankRawBuf::CBankRawBuf(std::uint64_t size) : m_data(Allocate(size, false)), m_size(size) {}

CBankRawBuf::CBankRawBuf(std::uint64_t size, zeroed_t) : m_data(detail::MapZeroedBank(size)), m_size(size) {
  // A null mapping, as for size 0, sends the request to the zeroed heap instead.
  m_mapped = m_data != nullptr;
  if (!m_mapped) m_data = Allocate(size, true);
}

CBankRawBuf::~CBankRawBuf() {
  if (m_mapped)
    detail::UnmapZeroedBank(m_data, m_size);
  else
    std::free(m_data);
}

void CBankRawBuf::Zero() { std::memset(m_data, 0, m_size); }

std::shared_ptr<CBankRawBuf> CBankRawBuf::Clone() const {
  // The copy is a heap block even when this one is mapped, left unzeroed because memcpy fills all
  // of it.
  auto copy = std::make_shared<CBankRawBuf>(m_size);
  std::memcpy(copy->GetData(), m_data, m_size);
  return copy;
}

CBankHdrPage::CBankHdrPage(shared::stg_version_t version, const void* headerPage) : m_version(version) {
  std::memcpy(&m_page, headerPage, sizeof(m_page));
}

}  // namespace stglib::tstg
