// SPDX-License-Identifier: GPL-3.0-or-later
#include "fuzz/seeds/seed_samples.h"

#include <cstring>

#include "core/io/mem_stream.h"

namespace fuzzseeds {

std::string written(const writer_t& write) {
  io::mem_stream_tt<> out;
  write(out);
  return str(*out.get_buffer());
}

std::string sample_text(std::size_t size) {
  static const std::string kWords = "backup block storage chain restore file machine volume key ";
  std::string text;
  while (text.size() < size) text += kWords;
  // The loop stops at or past the wanted size, so the last repetition is cut here, possibly in
  // mid-word. For size 0 the loop never runs and the result is empty.
  text.resize(size);
  return text;
}

std::string sample_mixed(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x2545F491;
  for (std::size_t i = 0; i < size; ++i) {
    // The generator steps for zero bytes too, so the noise at an index doesn't depend on the runs
    // before it. Bytes 0 to 63 are zero, 64 to 191 noisy, 192 to 255 zero again. The fixed start
    // value gives the same bytes on each run.
    state = state * 1103515245 + 12345;
    // Runs of zeros between noisy stretches, as disk blocks have.
    bytes[i] = (i / 64) % 3 == 0 ? '\0' : static_cast<char>(state >> 16);
  }
  return bytes;
}

const std::vector<std::string>& plain_samples() {
  static const std::vector<std::string> samples = {"", "x", sample_text(100), sample_mixed(1500), sample_text(4000)};
  return samples;
}

io::block::content_ref_t content_of(const std::string& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  // An empty string skips the copy, because memcpy requires valid pointers even for a length of
  // zero.
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

std::string bytes_of(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

std::string bytes_of(const io::block::buf_t& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetDataSize());
}

crypto::sec_array_ptr_t secure(const std::string& bytes) {
  return std::make_shared<crypto::sec_array_t>(bytes.begin(), bytes.end());
}

std::shared_ptr<crypto::CKeySetId> id_of(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

std::string le32(std::uint32_t value) {
  std::string bytes(4, '\0');
  // The lowest byte goes first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace fuzzseeds
