// SPDX-License-Identifier: GPL-3.0-or-later
#include "compression/buf_compress_transformator.h"

#include "compression/codec_table.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "io/block/compression_spec.h"

namespace alglib::compress {

// Moves a block buffer from one compression history to another by peeling codec layers off and
// then putting the required ones on. Transform runs StripTransforms first, and goes on to
// ApplyTransforms only when the peeling ended at plain data without meeting the required history.
// Each step reads one buffer and writes the next, which TakeBuffer draws from the pool. The codecs
// come from GetAlg, which makes them through CreateCompressionAlg and caches them by type.
std::shared_ptr<ICompressionAlg> CreateCompressionAlg(std::uint8_t type, std::uint64_t blockSize) {
  const codec_maker_t* maker = FindCodecMaker(type);
  if (maker == nullptr)
    throw exc::runtime_exc_t("Unknown compression type: [%1].", util::to_str(static_cast<std::int8_t>(type)));
  return maker->make(blockSize);
}

buf_compress_transformator_t::buf_compress_transformator_t(std::uint64_t blockSize)
    : m_blockSize(blockSize), m_buffers(std::make_shared<pool::CObjPool<pooled_buf_t>>()) {}

void buf_compress_transformator_t::pooled_buf_t::Init(std::uint64_t capacity) {
  buffer->Clear();
  // Storage only grows here: a buffer that once served a large request takes a smaller one without
  // a Resize.
  if (buffer->GetCapacity() < capacity) buffer->Resize(capacity);
}

buf_ptr_t buf_compress_transformator_t::TakeBuffer(std::uint64_t capacity) {
  pool::CObjPool<pooled_buf_t>::CObjRef slot = m_buffers->Take(capacity);
  // Read before the slot is moved into the deleter, because the slot can no longer be used for
  // this afterwards.
  io::block::buf_t* buffer = slot->buffer.get();
  // The handle owns the slot: the slot, and the storage with it, returns to
  // the pool when the last copy of the handle goes.
  return buf_ptr_t(buffer, [slot = std::move(slot)](io::block::buf_t*) mutable { slot.Release(); });
}

const std::shared_ptr<ICompressionAlg>& buf_compress_transformator_t::GetAlg(std::uint8_t type) {
  auto it = m_algs.find(type);
  // An unknown type throws while the argument is being made, so no empty entry is left in the map.
  // References handed out earlier stay valid, since std::map does not move its nodes on insertion.
  if (it == m_algs.end()) it = m_algs.emplace(type, CreateCompressionAlg(type, m_blockSize)).first;
  return it->second;
}

buf_ptr_t buf_compress_transformator_t::StripTransforms(const buf_ptr_t& source,
                                                        const io::block::buf_transforms_history_t& required,
                                                        bool& done) {
  buf_ptr_t current = source;
  for (;;) {
    // Only a match of the whole history ends the peeling early. With layers 2 then 4, a required
    // history of 2 costs one decompression, while a required 4 takes both layers off and
    // compresses anew.
    if (current->GetHistory().Equals(required)) {
      done = true;
      return current;
    }
    std::uint8_t type = 0;
    // No layer is left, so the data is plain; done stays false and tells Transform that the
    // required layers still have to be applied.
    if (!current->GetHistory().GetLast(type)) return current;
    // The present capacity is a starting size only; the codec grows the output when the result
    // needs more.
    buf_ptr_t next = TakeBuffer(current->GetCapacity());
    GetAlg(type)->Decompress(current, next);
    // Overwriting the handle lets go of the intermediate buffer just read, so the pool can hand it
    // out again; the caller's source keeps its own handle.
    current = std::move(next);
  }
}

buf_ptr_t buf_compress_transformator_t::ApplyTransforms(buf_ptr_t current,
                                                        const io::block::buf_transforms_history_t& required) {
  for (const std::uint8_t type : required.GetCodes()) {
    buf_ptr_t next = TakeBuffer(current->GetCapacity());
    GetAlg(type)->Compress(current, next);
    current = std::move(next);
  }
  return current;
}

buf_ptr_t buf_compress_transformator_t::Transform(const buf_ptr_t& source,
                                                  const io::block::buf_transforms_history_t& required) {
  try {
    bool done = false;
    buf_ptr_t plain = StripTransforms(source, required, done);
    if (done) return plain;
    return ApplyTransforms(std::move(plain), required);
  } catch (const std::exception& e) {
    exc::rethrow_with_msg("Unable to transform buffer from one format to another. Required buffer format: [%1].",
                          required.ToString(), e);
  }
}

}  // namespace alglib::compress
