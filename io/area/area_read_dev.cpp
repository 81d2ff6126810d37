// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/area/area_read_dev.h"

#include "core/exc/exceptions.h"
#include "core/io/array.h"
#include "core/io/mem_stream.h"
#include "io/area/data_area.h"

namespace io::area::baseimpl {

basic_area_read_dev_t::basic_area_read_dev_t(std::shared_ptr<io_dev_t> source, std::uint64_t blockSize)
    : m_source(std::move(source)), m_geometry(blockSize) {
  if (!m_source) throw exc::runtime_exc_t("nullptr");
}

block::fib_block_ref_t basic_area_read_dev_t::ReadBlock() {
  const std::uint64_t blockSize = m_geometry.GetBlockSize();
  block::content_ref_t content = block::AllocContentBuf(blockSize);
  if (content.GetPtr() == nullptr) throw exc::runtime_exc_t("nullptr");
  const std::uint64_t offset = m_offset;
  const std::uint64_t count = m_source->Read(content->GetData(), blockSize);
  if (count == 0 || count == UINT64_MAX) return block::fib_block_ref_t();
  // Refuses a count above the block before the position moves.
  content->SetDataSize(count);
  m_total += count;
  m_offset += count;
  return block::CreateFibBlock(offset, offset / blockSize, content);
}

area_ptr_t basic_area_read_dev_t::ReadArea() {
  if (m_ended) return nullptr;
  block::fib_block_ref_t fibBlock = ReadBlock();
  if (fibBlock.IsEmpty() || fibBlock->GetIdentity().GetLength() == 0) {
    m_ended = true;
    return nullptr;
  }
  const std::uint64_t id = fibBlock->GetIdentity().GetBlockId();
  auto area = std::make_shared<CDataArea>(id, std::move(fibBlock));
  area->GetExtInfo().SetEndPosition(m_total);
  return area;
}

std::shared_ptr<basic_area_read_dev_t> CreateBasicAreaReader(std::uint64_t blockSize,
                                                             const std::shared_ptr<io_dev_t>& source) {
  return std::make_shared<basic_area_read_dev_t>(source, blockSize);
}

std::shared_ptr<basic_area_read_dev_t> CreateBasicAreaReaderFromMemory(std::uint64_t blockSize, const void* bytes,
                                                                       std::uint64_t count) {
  const auto* first = static_cast<const char*>(bytes);
  auto copy = std::make_shared<cnt::array_t<char>>(first, first + count);
  return CreateBasicAreaReader(blockSize, std::make_shared<mem_dev_tt<>>(std::move(copy)));
}

}  // namespace io::area::baseimpl
