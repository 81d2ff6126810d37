// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a FIB block summary, the block description that crosses the
// remote-object protocol, from arbitrary bytes. A digest length the bytes
// cannot hold must be refused before it sizes anything, and a failure must be
// one of the program's exceptions. What was read writes again and reads back
// as the same block: location and its values, size, digest and key set.
// Undefined flag bits and an empty digest are not kept (the writer sets no
// undefined bit and flags only a digest it has), so the bytes may differ from
// the input, never grow beyond it, and the written form is stable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "core/crypto/keyset_id.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using stglib::tstg::CFibBlockInfo;

std::string write_summary(const CFibBlockInfo& info) {
  auto out = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt writer(out);
  stglib::tstg::SerializeFibBlockSummary(info, writer);
  const auto written = out->get_buffer();
  return std::string(written->begin(), written->end());
}

CFibBlockInfo read_summary(const std::string& bytes) {
  auto in = std::make_shared<io::mem_dev_tt<>>();
  if (!bytes.empty()) in->Write(bytes.data(), bytes.size());
  in->seek(0);
  io::binary_stream_tt reader(in);
  return stglib::tstg::DeserializeFibBlockSummary(reader);
}

std::string digest_of(const CFibBlockInfo& info) {
  const auto& digest = info.GetMetrics().GetDigestRef();
  return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

std::string key_set_of(const CFibBlockInfo& info) {
  const auto keySet = info.GetMetrics().GetSharedMember();
  return keySet ? keySet->ToString() : std::string();
}

void check_same_block(const CFibBlockInfo& a, const CFibBlockInfo& b) {
  fuzzsupport::check(a.GetLocation() == b.GetLocation());
  fuzzsupport::check(a.GetStorageBlockId() == b.GetStorageBlockId());
  if (a.IsArchived()) {
    fuzzsupport::check(a.GetArchiveRef() == b.GetArchiveRef());
    fuzzsupport::check(a.GetArchiveByte() == b.GetArchiveByte());
    fuzzsupport::check(a.GetArchiveWord() == b.GetArchiveWord());
  }
  fuzzsupport::check(a.GetMetrics().GetLength() == b.GetMetrics().GetLength());
  fuzzsupport::check(digest_of(a) == digest_of(b));
  fuzzsupport::check(key_set_of(a) == key_set_of(b));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  auto in = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) in->Write(data, size);
  in->seek(0);
  io::binary_stream_tt reader(in);
  CFibBlockInfo info;
  try {
    info = stglib::tstg::DeserializeFibBlockSummary(reader);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::uint64_t consumed = in->get_position();
  const std::string written = write_summary(info);
  fuzzsupport::check(written.size() <= consumed);
  const CFibBlockInfo back = read_summary(written);
  check_same_block(info, back);
  fuzzsupport::check(write_summary(back) == written);
  return 0;
}
