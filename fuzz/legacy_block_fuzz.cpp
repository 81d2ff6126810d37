// SPDX-License-Identifier: GPL-3.0-or-later
// Stored blocks of legacy storages: the KSF and RBK headers and records, and
// whole stored blocks read through the data-block reader from an extent over
// the input. The first byte chooses the reader. Invariants: a failure is one
// of the program's exceptions; no size a block declares reaches past the
// input; a block that was read holds no more bytes than the format allows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/blockread/block_formats.h"
#include "StgLib/stglib/shared/blockread/data_block_reader.h"
#include "core/exc/exceptions.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

// The input as a storage extent that keeps the extent contract.
class input_extent_t : public io::stg::IStgExtent {
 public:
  input_extent_t(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    if (offset > m_size || size > m_size - offset) throw exc::runtime_exc_t("short read");
    if (size != 0) std::memcpy(buffer, m_data + offset, size);
  }
  void ReadAsync(std::uint64_t, void*, std::uint64_t, const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    std::abort();
  }
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  stglib::CStgPath GetStgExtentPath() override { return stglib::CStgPath(); }
  std::uint64_t GetFileSize() override { return m_size; }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
};

stglib::shared::CDataBlockReader& reader() {
  static stglib::shared::CDataBlockReader instance(stglib::kolvafs::kLegacyBlockSize, 0);
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Digest and content buffers come from the pools of the singleton manager.
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  try {
    switch (data[0] % 4) {
      case 0: {
        const auto header = stglib::kolvafs::ksf_block_header_t::unserialize(body, length);
        check(stglib::kolvafs::ksf_block_header_t::unserialize(header.serialize().data(), 12).compression ==
              header.compression);
        break;
      }
      case 1: {
        const auto header = stglib::kolvafs::rbk_block_header_t::unserialize(body, length);
        check(header.get_summary_size() <= 37 + 255 + 0xFFFFFFFFull);
        break;
      }
      case 2: {
        const auto record = stglib::kolvafs::legacy_rbk_record_t::parse(body, length);
        check(record.payload_offset + record.payload_length <= length);
        break;
      }
      default: {
        auto extent = std::make_shared<input_extent_t>(body, length);
        const std::uint8_t format = length > 0 && body[0] % 2 == 0 ? 1 : 2;
        const auto ref = format == 1 ? stglib::shared::SDataBlockRef::InitPlain(1)
                                     : stglib::shared::SDataBlockRef::InitWithSize(1, 4096);
        io::block::data_block_ref_t block = reader().ReadBlock(extent, ref, {}, nullptr, 0);
        const std::uint64_t stored = block->GetCompressedDataSize();
        // Stored bytes come from the input; inflated ones are at most a block.
        check(stored <= std::max<std::uint64_t>(length, stglib::kolvafs::kLegacyBlockSize));
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
