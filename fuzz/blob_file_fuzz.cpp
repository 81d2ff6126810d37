// SPDX-License-Identifier: GPL-3.0-or-later
// Blob files from arbitrary bytes: the header, the LZ4 block and the
// records inside. A failure must be one of the program's exceptions; a blob
// that decodes and parses must re-encode record by record to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/exc/exceptions.h"
#include "fs/blob/blob_file.h"
#include "fs/blob/blob_record.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;

void ParseAndCheck(std::string_view blob) {
  std::vector<fslib::blobfs::blob_record_view_t> records;
  try {
    records = fslib::blobfs::ParseBlobRecords(blob);
  } catch (const exc::exc_base_t&) {
    return;
  }
  std::string rebuilt;
  for (const auto& record : records) {
    const std::string_view name = record.carriesName ? record.name : std::string_view();
    std::string header(fslib::blobfs::blob_record_layout_t::kHeaderSize + name.size(), '\0');
    fslib::blobfs::WriteBlobRecordHeader(header.data(), record.kind, name, record.payload.size());
    rebuilt += header;
    rebuilt += record.payload;
  }
  check(rebuilt == blob);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  // The records alone, and the records inside a blob file.
  ParseAndCheck(std::string_view(bytes, size));
  try {
    const auto plain = fslib::blobfs::DecodeBlobFile(bytes, size, "fuzz");
    ParseAndCheck(std::string_view(plain.data(), plain.size()));
  } catch (const exc::exc_base_t&) {
  }
  return 0;
}
