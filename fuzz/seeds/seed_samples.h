// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers the seed writers share: the bytes a writer puts on a stream,
// sample contents, little-endian fields and the key material of the
// targets that decrypt.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/keyset_id.h"
#include "core/io/binary_stream.h"
#include "crypto/sec_buffer.h"
#include "io/block/buf.h"
#include "io/block/content_buf.h"

namespace fuzzseeds {

using writer_t = std::function<void(io::binary_stream_tt&)>;

template <class Array>
std::string str(const Array& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the writer puts on a memory stream.
std::string written(const writer_t& write);

// Text-like bytes that compress well, and a mix that compresses less.
std::string sample_text(std::size_t size);
std::string sample_mixed(std::size_t size);
// Contents of every size class a codec sees: empty, one byte, text, mixed.
const std::vector<std::string>& plain_samples();

io::block::content_ref_t content_of(const std::string& bytes);
std::string bytes_of(const io::block::CContentBuf& content);
std::string bytes_of(const io::block::buf_t& buffer);

crypto::sec_array_ptr_t secure(const std::string& bytes);
// A key-set id of 16 equal bytes.
std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t fill);

std::string le32(std::uint32_t value);

}  // namespace fuzzseeds
