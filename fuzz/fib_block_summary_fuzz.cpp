// Reads a FIB block summary, the block description that crosses the
// remote-object protocol, from arbitrary bytes. A digest length the bytes
// cannot hold must be refused before it sizes anything, and a failure must be
// one of the program's exceptions. What reads back writes again as the same
// bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/tstg/internal/meta/dir/fib_block_info.h"
#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace stglib::tstg;
  fuzzsupport::use_singletons();
  auto in = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) in->Write(data, size);
  in->seek(0);
  io::binary_stream_tt reader(in);
  CFibBlockInfo info;
  try {
    info = DeserializeFibBlockSummary(reader);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::uint64_t consumed = in->get_position();
  auto out = std::make_shared<io::mem_dev_tt<>>();
  io::binary_stream_tt writer(out);
  SerializeFibBlockSummary(info, writer);
  const auto written = out->get_buffer();
  fuzzsupport::check(written->size() == consumed);
  fuzzsupport::check(std::string(written->begin(), written->end()) ==
                     std::string(reinterpret_cast<const char*>(data), consumed));
  return 0;
}
