// Restore point specifications come back in binary form from wherever a backup job stored them.
// Invariants: only program exceptions escape; a specification that reads writes back to the same
// bytes it read, its flag normalised to 0 or 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/binary_stream.h"
#include "core/io/mem_stream.h"
#include "core/util/singleton_manager.h"
#include "restore/rp_spec.h"

namespace {

io::binary_stream_tt StreamOver(const std::uint8_t* data, std::size_t size) {
  auto device = std::make_shared<io::mem_dev_tt<>>();
  if (size != 0) device->Write(data, size);
  device->seek(0);
  return io::binary_stream_tt(device);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Item paths ask the storage library context for the local extent.
  util::CSingletonManager::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  io::binary_stream_tt input = StreamOver(data, size);
  std::shared_ptr<restore::CRPSpec> spec;
  try {
    spec = restore::CRPSpec::Deserialize(input);
  } catch (const exc::exc_base_t&) {
    return 0;
  }
  const std::uint64_t consumed = size - *input.Remaining();
  io::binary_stream_tt output = StreamOver(nullptr, 0);
  spec->Serialize(output);
  const auto written = std::dynamic_pointer_cast<io::mem_dev_tt<>>(output.get_stream_device())->get_buffer();
  if (written->size() != consumed || consumed < 4) std::abort();
  // Everything but the flag is written back byte for byte.
  if (std::memcmp(written->data(), data, consumed - 4) != 0) std::abort();
  std::uint32_t flag = 0;
  std::memcpy(&flag, data + consumed - 4, 4);
  std::uint32_t writtenFlag = 0;
  std::memcpy(&writtenFlag, written->data() + consumed - 4, 4);
  if (writtenFlag != (flag == 1 ? 1u : 0u)) std::abort();
  return 0;
}
