// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a synthesized storage from arbitrary bytes. The first byte chooses:
//   0  a whole file: header page, metadata banks and the stream in them, then every cursor
//   1  a metadata stream alone
//   2  a synthetic data page (the input laid over a zeroed page; entries count from its
//      first two bytes, the CRC made to match) walked by both cursors
//   3  an external file record
// A failure must be one of the program's exceptions; a stream that loads must store back to
// the same bytes once loaded again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "StgLib/stglib/shared/stgfile/stg_file.h"
#include "StgLib/stglib/shared/util/meta_crc.h"
#include "StgLib/stglib/synthesized/storage/meta_banks.h"
#include "StgLib/stglib/synthesized/storage/meta_header.h"
#include "StgLib/stglib/synthesized/storage/real_data_cursor.h"
#include "StgLib/stglib/synthesized/storage/runtime_metadata.h"
#include "StgLib/stglib/synthesized/storage/synthetic_data_cursor.h"
#include "core/exc/exceptions.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using namespace stglib::synthesized::storage;
using fuzzsupport::check;

// The input as a read-only storage file.
class input_file_t : public stglib::shared::IStgFile {
 public:
  explicit input_file_t(std::string bytes) : m_bytes(std::move(bytes)) {}
  void Read(std::uint64_t offset, void* buffer, std::uint64_t size) override {
    // The offset is tested first, so the subtraction after it cannot wrap; testing offset + size
    // instead could overflow for huge values. With 100 bytes held, a read of 20 at offset 90
    // throws because only 10 remain, while a read of 0 at offset 100 passes.
    if (offset > m_bytes.size() || size > m_bytes.size() - offset) throw exc::runtime_exc_t("short read");
    std::memcpy(buffer, m_bytes.data() + offset, size);
  }
  void ReadAsync(std::uint64_t offset, void* buffer, std::uint64_t size,
                 const std::shared_ptr<io::disk::IAsyncIoTask>&) override {
    Read(offset, buffer, size);
  }
  // There is no data source behind the input: the result is null and both reference arguments stay
  // as the caller set them.
  std::shared_ptr<io::stg::IStgDataSource> GetDataSource(std::uint64_t&, std::uint64_t&) override { return nullptr; }
  std::uint64_t GetFileSize() override { return m_bytes.size(); }
  // Writing and duplicating extents throw, whereas Flush and Truncate do nothing, so m_bytes stays
  // as constructed.
  void Write(std::uint64_t, const void*, std::uint64_t) override { throw exc::runtime_exc_t("read-only"); }
  void DuplicateExtent(std::uint64_t, const std::shared_ptr<io::stg::IStgDataSource>&, std::uint64_t,
                       std::uint64_t) override {
    throw exc::runtime_exc_t("read-only");
  }
  void Flush() override {}
  std::string GetPathText() override { return "fuzz"; }
  stglib::CStgPath GetStgPath() override { return stglib::CStgPath("fuzz"); }
  void Truncate(std::uint64_t) override {}
  // Fixed rather than read from the input, so the version reported does not vary with the bytes.
  std::uint32_t GetStgVersion() override { return kSynthesizedStgVersion; }
  bool IsMetaVerificationDisabled() override { return false; }
  bool AllowsFreeBlockReuse() override { return false; }
  bool IsWholeBankWriteRequired() override { return true; }
  bool IsBlockCloningAvailable() override { return false; }

 private:
  std::string m_bytes;
};

// Stores into a fresh device and copies its buffer out, so two metadata objects can be compared by
// their stored bytes.
std::string stored(const CRuntimeMetadata& metadata) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  metadata.Store(device);
  return std::string(device->get_buffer()->begin(), device->get_buffer()->end());
}

void walk(const CRuntimeMetadata& metadata, const std::shared_ptr<stglib::shared::IStgFile>& file) {
  auto real = metadata.GetRealDataMeta()->CreateCursor();
  for (; !real->IsEnd(); real->MoveNext()) check(real->GetAreaEnd() >= real->GetAreaStart());
  auto synthetic = metadata.GetSyntheticDataMeta()->CreateCursor(file);
  auto random = metadata.GetSyntheticDataMeta()->CreateRandAccessCursor(file);
  // The cap bounds the work one input can cause; entries past the first 10000 are not visited.
  for (int steps = 0; !synthetic->IsEnd() && steps < 10000; ++steps) {
    const std::uint64_t start = synthetic->GetAreaStart();
    // Must come before the Seek below, whose length is end minus start and would wrap if the end
    // lay lower.
    check(synthetic->GetAreaEnd() >= start);
    synthetic->GetSourceOffset(start);
    // A Seek that finds nothing is accepted; the source offset is asked for only after a
    // successful one.
    if (random->Seek(start, synthetic->GetAreaEnd() - start)) random->GetSourceOffset(start);
    synthetic->MoveNext();
  }
}

void whole_file(const std::uint8_t* data, std::size_t size) {
  auto file = std::make_shared<input_file_t>(std::string(reinterpret_cast<const char*>(data), size));
  const auto header = CMetaHeader::Load(*file);
  check(header->GetBanksCount() <= kMaxMetaBanks);
  // The end of file passed on is the one the header claims, which may differ from the real input
  // size. A read beyond the real bytes ends in the "short read" exception.
  const auto metadata = LoadSynthesizedMetadata(SMetaStoreContext{header->GetFileEof(), file, header});
  walk(*metadata, file);
}

void stream(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto device = std::make_shared<io::mem_dev_tt<>>();
  device->Write(bytes.data(), bytes.size());
  // Writing leaves the position at the end; without the rewind Load would start after the data.
  device->seek(0);
  CRuntimeMetadata metadata;
  metadata.Load(device);
  // Records come back in virtual offset order without duplicates, so the stored form may differ
  // from the input; loaded again it must store the same.
  const std::string again = stored(metadata);
  auto copy = std::make_shared<io::mem_dev_tt<>>();
  copy->Write(again.data(), again.size());
  copy->seek(0);
  CRuntimeMetadata reloaded;
  reloaded.Load(copy);
  check(stored(reloaded) == again);
  // The position is where Load stopped, so unread trailing input does not count. If Load consumed
  // 60 of 100 bytes, the stored form may take at most 60.
  check(again.size() <= device->get_position());
}

void page(const std::uint8_t* data, std::size_t size) {
  std::string bytes(kSyntheticPageSize, '\0');
  std::uint16_t count = 0;
  // Copied in the host's byte order: on a little-endian machine 03 00 gives 3. Shorter input
  // leaves the count at 0 and the page all zeros.
  if (size >= 2) std::memcpy(&count, data, 2);
  // Input of 10 bytes fills the first 8 of the page and leaves the rest zero; anything beyond a
  // full page is dropped.
  if (size > 2) std::memcpy(bytes.data(), data + 2, std::min<std::size_t>(size - 2, kSyntheticPageSize));
  auto file = std::make_shared<input_file_t>(bytes);
  auto shared = std::make_shared<CSyntheticDataMeta>();
  // The CRC is taken after the input is laid in, over the same bytes the file serves, so a
  // mismatch does not end the run before the entries are read.
  shared->AppendPage(0, count, 0, ~std::uint64_t{0}, stglib::tstg::CalcCrc32(bytes.data(), bytes.size()));
  auto sequential = shared->CreateCursor(file);
  auto random = shared->CreateRandAccessCursor(file);
  std::uint64_t entries = 0;
  for (; !sequential->IsEnd(); sequential->MoveNext()) {
    ++entries;
    const std::uint64_t start = sequential->GetAreaStart();
    if (random->Seek(start, sequential->GetAreaEnd() - start)) random->GetSourceOffset(start);
  }
  // Reached only when no cursor threw: the sequential cursor must then have visited exactly the
  // declared number of entries, zero included.
  check(entries == count);
}

void link(const std::uint8_t* data, std::size_t size) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  device->Write(data, size);
  device->seek(0);
  const SExternalFileLink read = SExternalFileLink::Unserialize(*device);
  io::mem_dev_tt<> out;
  SExternalFileLink::Serialize(read, out);
  // A written record is eight bytes plus the path, so a path of 5 characters makes 13.
  check(out.get_buffer()->size() == 8 + read.path.size());
  // Compares only as many bytes as were written, so input following the record is ignored.
  check(std::memcmp(out.get_buffer()->data(), data, out.get_buffer()->size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  if (size == 0) return 0;
  const std::uint8_t choice = data[0];
  ++data;
  --size;
  try {
    // The remainder makes every first byte a valid choice: 7 gives 3 and goes to link, the only
    // value that reaches the default.
    switch (choice % 4) {
      case 0:
        whole_file(data, size);
        break;
      case 1:
        stream(data, size);
        break;
      case 2:
        page(data, size);
        break;
      default:
        link(data, size);
        break;
    }
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
