// SPDX-License-Identifier: GPL-3.0-or-later
// The one-call zlib helpers over arbitrary bytes: zlib and raw-deflate data
// decompressed under an output limit, raw blocks inflated into a sized
// output, gzip data inflated to a device; and the bytes themselves through
// every compressing helper and back. The first byte picks the helper, the
// next four the limit or output size. A failure must be one of the
// program's exceptions; no output passes its limit, what the helpers
// compress decompresses to the input; a write the device cut short fails
// the call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/io_dev.h"
#include "core/util/zlib_util.h"
#include "fuzz/support/fuzz_support.h"

namespace {

using fuzzsupport::check;
using bytes_t = CZlibUtil::bytes_t;

// Counts what it is given and keeps nothing; takes at most `room` bytes in
// all, the rest of a write that would pass it is refused.
class counting_dev_t : public io::io_dev_t {
 public:
  explicit counting_dev_t(std::uint64_t room) : m_room(room) {}
  std::uint64_t Read(void*, std::uint64_t) override { return 0; }
  std::uint64_t Write(const void*, std::uint64_t size) override {
    const std::uint64_t taken = size < m_room - written ? size : m_room - written;
    if (taken < size) cut = true;
    written += taken;
    return taken;
  }
  std::uint64_t written = 0;
  bool cut = false;

 private:
  std::uint64_t m_room;
};

using compress_t = void (*)(const void*, std::uint64_t, const std::shared_ptr<bytes_t>&, std::uint64_t&);
using decompress_t = void (*)(const void*, std::uint64_t, const std::shared_ptr<bytes_t>&, std::uint64_t&,
                              std::uint64_t);

// Compressed by one helper, decompressed by its counterpart to the input.
void round_trip(const std::string& plain, compress_t compress, decompress_t decompress) {
  auto packed = std::make_shared<bytes_t>();
  std::uint64_t packedLength = 0;
  compress(plain.data(), plain.size(), packed, packedLength);
  check(packedLength <= packed->size());
  auto unpacked = std::make_shared<bytes_t>();
  std::uint64_t unpackedLength = 0;
  decompress(packed->data(), packedLength, unpacked, unpackedLength, plain.size());
  check(unpackedLength == plain.size() && std::string(unpacked->data(), unpackedLength) == plain);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  const std::uint8_t helper = input.byte();
  // Up to 1 MiB of output.
  const std::uint64_t limit = input.u32() & 0xFFFFF;
  const std::string bytes = input.rest();
  try {
    switch (helper % 5) {
      case 0:
      case 1: {
        auto out = std::make_shared<bytes_t>(helper & 0x80 ? 7 : 0);
        std::uint64_t length = 0;
        if (helper % 5 == 0)
          CZlibUtil::UncompressToVector(bytes.data(), bytes.size(), out, length, limit);
        else
          CZlibUtil::InflateToVector(bytes.data(), bytes.size(), out, length, limit);
        check(length <= limit && length <= out->size());
        break;
      }
      case 2: {
        auto out = std::make_unique<bytes_t>(limit);
        CZlibUtil::InflateBlock(bytes_t(bytes.begin(), bytes.end()), out.get());
        check(out->size() <= limit || (bytes.empty() && out->empty()));
        break;
      }
      case 3: {
        auto device = std::make_shared<counting_dev_t>(limit);
        // A write the device did not take whole ends the call.
        CZlibUtil::InflateToDevice(bytes.data(), bytes.size(), device);
        check(!device->cut);
        break;
      }
      default: {
        round_trip(bytes, &CZlibUtil::CompressToVector, &CZlibUtil::UncompressToVector);
        round_trip(bytes, &CZlibUtil::CompressToVectorFast, &CZlibUtil::UncompressToVector);
        round_trip(bytes, &CZlibUtil::DeflateToVector, &CZlibUtil::InflateToVector);
        bytes_t block;
        CZlibUtil::DeflateBlock(bytes_t(bytes.begin(), bytes.end()), &block);
        bytes_t back(bytes.size());
        CZlibUtil::InflateBlock(block, &back);
        check(std::string(back.begin(), back.end()) == bytes);
        break;
      }
    }
  } catch (const exc::exc_base_t&) {
    // Compressing never fails.
    check(helper % 5 != 4);
  }
  return 0;
}
