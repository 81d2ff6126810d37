// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Sources, writers, blocks, key sets and log capture for the tests of the
// transmission pipeline.

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compression/compressor.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "crypto/aes_key_iv_blob.h"
#include "crypto/crypter/block_crypter.h"
#include "crypto/keyset.h"
#include "crypto/keyset_collection.h"
#include "crypto/runtime_key_store.h"
#include "io/area/area_read_dev.h"
#include "io/area/area_write_dev.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/block/fib_block.h"
#include "logging/context/common_lib_ctx.h"
#include "logging/log.h"
#include "logging/memory_log_file.h"
#include "logging/options/options.h"
#include "logging/progress.h"
#include "tests/support/map_options.h"

namespace transfertest {

// Little-endian bytes written down field by field, as a layout shows them.
class le_bytes_t {
 public:
  // Returns the object itself, so a record is written as one chain that ends in str(). The wider
  // integers and their byte order are built on this call.
  le_bytes_t& u8(std::uint8_t value) {
    m_bytes.push_back(static_cast<char>(value));
    return *this;
  }
  // The low byte goes first: u16(0x600D) appends 0D 60. The shift leaves at most 0xFF, so the high
  // byte fits u8 without a mask.
  le_bytes_t& u16(std::uint16_t value) { return u8(value & 0xFF).u8(value >> 8); }
  // Splits into two halves, low half first: u32(0x1234600D) becomes u16(0x600D) and u16(0x1234),
  // which gives the bytes 0D 60 34 12.
  le_bytes_t& u32(std::uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
  // Appends by the string's own length, so zero bytes inside survive. A caller that starts from a
  // char array has to build the string with an explicit length.
  le_bytes_t& raw(const std::string& bytes) {
    m_bytes += bytes;
    return *this;
  }
  le_bytes_t& fill(std::size_t count, std::uint8_t value) {
    m_bytes.append(count, static_cast<char>(value));
    return *this;
  }
  // A reference into this object: after a chain on a temporary it holds until the end of the full
  // expression, so a result needed later must be copied into a std::string.
  const std::string& str() const { return m_bytes; }

 private:
  std::string m_bytes;
};

inline std::shared_ptr<io::mem_dev_tt<>> device_over(const std::string& bytes) {
  return std::make_shared<io::mem_dev_tt<>>(std::make_shared<cnt::array_t<char>>(bytes.begin(), bytes.end()));
}

// Copies the buffer from its first byte to its last, whatever was read or written before. A device
// that nothing was written to gives an empty string, which the tests use to show that a refused
// header left no bytes.
inline std::string bytes_of(const io::mem_dev_tt<>& device) {
  const auto buffer = device.get_buffer();
  return std::string(buffer->begin(), buffer->end());
}

// Puts a memory receiver into the process log while it lives.
class log_capture_t {
 public:
  log_capture_t()
      : m_receiver(std::make_shared<logging::receiver::memory_log_file_t>()),
        m_previous(logging::get_process_log()->get_receiver()) {
    // The previous receiver is read in the initializer list, before this call replaces it. In the
    // other order the destructor would put the memory receiver back instead of the earlier one.
    logging::get_process_log()->set_receiver(m_receiver);
  }
  // Captures may be nested as long as they end in the reverse order of their creation; otherwise a
  // receiver of an already finished capture would come back into the process log.
  ~log_capture_t() { logging::get_process_log()->set_receiver(m_previous); }
  log_capture_t(const log_capture_t&) = delete;
  log_capture_t& operator=(const log_capture_t&) = delete;

  std::string text() const { return m_receiver->get_text(); }
  // Counts matches that do not overlap, because the search goes on behind the match: "aa" is found
  // twice in "aaaa". The needle must hold at least one character, since the search moves on by its
  // length.
  std::size_t count(const std::string& needle) const {
    // One copy serves the whole loop, so lines logged meanwhile do not change the text being
    // searched.
    const std::string all = text();
    std::size_t found = 0;
    for (std::size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + needle.size())) ++found;
    return found;
  }

 private:
  std::shared_ptr<logging::receiver::memory_log_file_t> m_receiver;
  std::shared_ptr<logging::receiver::log_file_t> m_previous;
};

// Sets options of the process-wide object for a test (loaded from a source
// that holds only them) and puts them back.
class options_guard_t {
 public:
  options_guard_t()
      : m_timeout(options().GetPipelineTimeoutSecs()),
        m_terminate(options().GetTerminateAfterPipelineTimeouts()),
        m_tapeMode(options().GetTapeSyntheticReadMode()) {}
  // Puts back the three options read by the constructor and no others; a test that loads another
  // name through Load has to restore it itself.
  ~options_guard_t() {
    Load({{"PipelineTimeoutSecs", m_timeout}, {"TapeSyntheticReadMode", m_tapeMode}});
    options().SetTerminateAfterPipelineTimeouts(m_terminate);
  }
  options_guard_t(const options_guard_t&) = delete;
  options_guard_t& operator=(const options_guard_t&) = delete;

  static CAgentOptions& options() { return CAgentOptions::Instance(); }
  static void Load(const testsupport::map_options_source_t::numbers_t& values) { testsupport::load_options(values); }
  // Static, so it also works without a guard, but then nothing puts the old value back. Create the
  // guard first, then change the option.
  static void SetTimeoutSecs(std::int32_t seconds) { Load({{"PipelineTimeoutSecs", seconds}}); }
  static void SetTapeSyntheticReadMode(std::uint32_t mode) { Load({{"TapeSyntheticReadMode", mode}}); }

 private:
  std::int32_t m_timeout;
  std::int32_t m_terminate;
  std::uint32_t m_tapeMode;
};

// ---- content and blocks ------------------------------------------------

inline io::block::content_ref_t make_content(const std::string& bytes) {
  io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  // Empty input gives a content buffer of size 0 and skips the copy.
  if (!bytes.empty()) std::memcpy(content->GetData(), bytes.data(), bytes.size());
  return content;
}

inline std::string content_bytes(const io::block::CContentBuf& content) {
  return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

// Bytes that differ from block to block and compress somewhat.
inline std::string patterned(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  // The unsigned product wraps, which is well defined, so the same size and seed give the same
  // bytes and a test can build the expected data again. Adding 1 keeps seed 0 from starting at
  // zero.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 64 == 0) state = state * 1664525u + 1013904223u;
    // Within 64 bytes the four bytes of the state repeat sixteen times, lowest byte first, raised
    // by a small number that changes from run to run. Seed 0 gives the state 0x3C88596C for the
    // first run, so its bytes are 6C 59 88 3C over and over.
    bytes[i] = static_cast<char>((state >> ((i % 4) * 8)) + (i / 64) % 7);
  }
  return bytes;
}

// Equal fill bytes give equal ids, so a test can name a key set by one number and build its id
// again for a comparison.
inline std::shared_ptr<crypto::CKeySetId> keyset_id(std::uint8_t fill) {
  crypto::CKeySetId::raw_t raw;
  raw.fill(fill);
  return std::make_shared<crypto::CKeySetId>(raw);
}

// An AES-256 key set holding its key (role session unless told).
inline crypto::keyset_ptr_t aes_keyset(std::uint8_t fill, std::uint32_t role = crypto::enSessionRole) {
  // 32 bytes are the key length of AES-256 and 16 its block size. The fill 0x81 gives a key of
  // 0x81 bytes and a vector of 0x82 bytes; for 0xFF the sum is cut to one byte and the vector is
  // all zeros.
  const std::string key(32, static_cast<char>(fill)), iv(16, static_cast<char>(fill + 1));
  const auto blob = crypto::CAesKeyIVBlob(std::make_shared<crypto::sec_array_t>(key.begin(), key.end()),
                                          std::make_shared<crypto::sec_array_t>(iv.begin(), iv.end()))
                        .ToBlob();
  FILETIME time{};
  // std::wstring(), not L"": GCC 12 takes mingw's inline wmemcpy of an empty wide literal for a
  // read past it (a false -Warray-bounds).
  return std::make_shared<crypto::CKeySet>(keyset_id(fill), crypto::enAes256Cbc, std::wstring(), role,
                                           crypto::key_list_t{std::make_shared<crypto::CKey>(2, *blob)},
                                           crypto::repair_rec_list_t{}, time);
}

// The key set is in the process's runtime key store from here on.
inline crypto::keyset_ptr_t stored_aes_keyset(std::uint8_t fill, std::uint32_t role = crypto::enSessionRole) {
  crypto::keyset_ptr_t keySet = aes_keyset(fill, role);
  // The store belongs to the process and nothing here takes the key set out again, so tests that
  // run later in the same process may meet it when they list the store.
  CCommonLibCtx::Instance()->GetRuntimeKeyStore()->Add(keySet);
  return keySet;
}

// A data block holding the plain bytes in the given form: compressed to
// `type` (255 plain), then encrypted with the key set when there is one.
inline io::block::data_block_ref_t stored_block(const std::string& plain, std::uint8_t type,
                                                const crypto::keyset_ptr_t& keySet = nullptr) {
  // Compression comes before encryption because encrypted bytes hardly compress. A reader has to
  // undo the steps the other way round: decrypt first, then decompress.
  io::block::content_ref_t content = make_content(plain);
  if (type != io::block::kCompressionNone) {
    alglib::compress::CCompressorImpl compressor(type, plain.size());
    content = compressor.Convert(io::block::kCompressionNone, content.Get());
  }
  // Stays null when there is no key set, and the block is then created without a key set id.
  std::shared_ptr<crypto::CKeySetId> id;
  if (keySet) {
    auto keySets = std::make_shared<crypto::CKeySetCollection>(crypto::CKeySetCollection::list_t{keySet});
    alglib::crypter::CCrypterImpl crypter(keySet->GetId(), keySets, 1);
    content = crypter.Crypt(nullptr, content.Get());
    id = keySet->GetId();
  }
  // The size given here is that of the plain bytes, even when the content is shorter after
  // compression or longer after encryption.
  return io::block::CDataBlock::Create(plain.size(), type, content, {}, id);
}

inline io::area::area_ptr_t data_area(std::uint64_t id, std::uint64_t blockId, std::uint64_t blockSize,
                                      const io::block::data_block_ref_t& block) {
  // The offset follows from the block's number: block 3 with blocks of 4096 bytes lies at 12288.
  // The area's id is independent of it, so a test may number areas differently from blocks.
  return io::area::CDataArea::CreateShared(id, io::block::CreateFibBlock(blockId * blockSize, blockId, block));
}

inline io::area::area_ptr_t plain_area(std::uint64_t id, std::uint64_t blockId, std::uint64_t blockSize,
                                       const std::string& plain) {
  return data_area(id, blockId, blockSize, stored_block(plain, io::block::kCompressionNone));
}

// ---- sources and writers -----------------------------------------------

// Hands out a fixed list of areas, then the end.
class list_source_t : public io::area::area_read_dev_t {
 public:
  explicit list_source_t(std::vector<io::area::area_ptr_t> areas = {}) : m_areas(std::move(areas)) {}
  io::area::area_ptr_t ReadArea() override {
    // The position stays at the end, so further calls return null again. It is a plain counter
    // without a lock, so the source serves one reading thread at a time.
    if (m_next == m_areas.size()) return nullptr;
    return m_areas[m_next++];
  }
  std::string GetName() override { return "list source"; }
  // The limit is just noted for the test to look at; the areas are handed out as they were given.
  void SetMaxAreaBlocks(std::uint64_t count) override { maxAreaBlocks = count; }

  std::uint64_t maxAreaBlocks = 0;

 private:
  std::vector<io::area::area_ptr_t> m_areas;
  std::size_t m_next = 0;
};

// Writes every area into a byte image at its own offset (zeros for sparse
// blocks) and records what it got, in order. A hook runs before each area.
class memory_writer_t : public io::area::area_write_dev_t {
 public:
  struct record_t {
    std::uint32_t type;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t id;
  };

  // The image stands for what the target held before. Bytes that no block covers keep these
  // values.
  explicit memory_writer_t(std::string image = {}) : m_image(std::move(image)) {}

  std::string GetName() override { return "memory target"; }
  void ProcessArea(const io::area::area_ptr_t& area) override {
    // Runs before the lock is taken, so a hook may block or call image() and records() without a
    // deadlock. If it throws, the area is not recorded.
    if (beforeEach) beforeEach(area);
    std::lock_guard<std::mutex> guard(m_mutex);
    // Recorded before the blocks are looked at, so an area whose block is refused below still
    // appears in the records.
    m_records.push_back({area->GetType(), area->GetOffset(), area->GetLength(), area->GetId()});
    for (std::uint64_t i = 0; i < area->GetBlocksCount(); ++i) {
      const io::block::fib_block_ref_t block = area->GetFibBlock(i);
      if (block.IsEmpty()) continue;
      const std::uint64_t offset = block->GetIdentity().GetOffset();
      const std::uint64_t length = block->GetIdentity().GetLength();
      // The image must reach the block's end before the writes below. With 4096 bytes so far, a
      // block of 4096 at 12288 grows it to 16384 and leaves zeros in the gap. It does not shrink.
      if (m_image.size() < offset + length) m_image.resize(offset + length, '\0');
      if (block->IsSparse()) {
        std::memset(m_image.data() + offset, 0, length);
        continue;
      }
      io::block::CDataBlock& dataBlock = block->GetDataBlock();
      // This writer neither decrypts nor decompresses, so a block that the pipeline passed on in
      // its stored form fails the run instead of ending up in the image.
      if (dataBlock.GetCompression() != io::block::kCompressionNone || dataBlock.IsEncrypted())
        throw exc::runtime_exc_t("memory target: the block is not plain.");
      const std::string bytes = content_bytes(*dataBlock.GetContentBuf());
      // The copy below takes its length from the block's identity, so the content must hold
      // exactly that many bytes.
      if (bytes.size() != length) throw exc::runtime_exc_t("memory target: the block has a wrong size.");
      std::memcpy(m_image.data() + offset, bytes.data(), length);
    }
  }
  void Finalize(const std::shared_ptr<synch::i_completion_port>&) override { ++finalized; }

  std::string image() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_image;
  }
  std::vector<record_t> records() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_records;
  }

  // Read without the mutex, so set it before the pipeline starts.
  std::function<void(const io::area::area_ptr_t&)> beforeEach;
  std::atomic<int> finalized{0};

 private:
  mutable std::mutex m_mutex;
  std::string m_image;
  std::vector<record_t> m_records;
};

// Counts what the pipeline tells it.
class recording_progress_t : public progress::progress_base_t {
 public:
  void Advance(std::uint64_t count) override { advanced += count; }
  void AdvanceDelivered(std::uint64_t count, const std::shared_ptr<io::area::CDataArea>&) override {
    // Thrown before the counters move, so a failed delivery adds nothing to delivered or
    // deliveries.
    if (failDelivered) throw exc::runtime_exc_t("progress failed");
    delivered += count;
    ++deliveries;
  }
  void Finish() override { ++finished; }

  std::atomic<std::uint64_t> advanced{0};
  std::atomic<std::uint64_t> delivered{0};
  std::atomic<std::uint64_t> deliveries{0};
  std::atomic<int> finished{0};
  bool failDelivered = false;
};

// ---- digests -----------------------------------------------------------

inline std::string md5_of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  // The result is the 16 raw digest bytes, not hex text; the length comes from EVP_Digest, as the
  // buffer is sized for the largest digest.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// SHA-256 over pieces fed one by one.
class sha256_t {
 public:
  sha256_t() : m_ctx(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr); }
  ~sha256_t() { EVP_MD_CTX_free(m_ctx); }
  // The object owns its OpenSSL context and frees it in the destructor, so a plain copy would free
  // it twice.
  sha256_t(const sha256_t&) = delete;
  sha256_t& operator=(const sha256_t&) = delete;
  void update(const void* data, std::size_t size) { EVP_DigestUpdate(m_ctx, data, size); }
  // Finishes the digest, so call it once, after the last update; OpenSSL needs a new init before
  // the context can be used again.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // The high half comes first: 0xA5 becomes "a5". The 32 bytes give 64 lower-case characters.
      text += kDigits[digest[i] >> 4];
      text += kDigits[digest[i] & 15];
    }
    return text;
  }

 private:
  EVP_MD_CTX* m_ctx;
};

}  // namespace transfertest
