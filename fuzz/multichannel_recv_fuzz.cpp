// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving side of the multi-channel transfer over arbitrary bytes.
// The first byte picks the path:
//   0: a data connection's stream: headers and payloads checked as a
//      receive thread checks them, the good blocks put back in order by the
//      download queue and read out;
//   1: the answer to a resend request: a u64 requested id, a byte choosing
//      the receive buffers' capacity, then the answer.
// A failure must be one of the program's exceptions. What the queue hands
// out must be exactly the payloads of blocks 0, 1, 2, ... that passed their
// checks; an accepted resend answer must be the block asked for and fit
// the receive buffers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "core/exc/exceptions.h"
#include "core/io/io_dev.h"
#include "fuzz/support/fuzz_support.h"
#include "core/synch/term.h"
#include "transfer/multichannel/recv_queue.h"
#include "transfer/multichannel/traffic_block.h"
#include "transfer/multichannel/traffic_control.h"
#include "transfer/multichannel/traffic_heaps.h"

namespace {

using namespace alglib::transmission::net;
using fuzzsupport::check;

// Exact reads, fewer only at the end of the input; writes are dropped.
class input_dev_t : public io::io_dev_t {
 public:
  explicit input_dev_t(std::string input) : m_input(std::move(input)) {}
  std::uint64_t Read(void* buffer, std::uint64_t size) override {
    const std::uint64_t n = std::min<std::uint64_t>(size, m_input.size() - m_position);
    std::memcpy(buffer, m_input.data() + m_position, n);
    m_position += n;
    return n;
  }
  std::uint64_t Write(const void*, std::uint64_t size) override { return size; }

 private:
  std::string m_input;
  std::size_t m_position = 0;
};

constexpr std::uint64_t kBufferSize = 4096;
constexpr int kMaxBlocks = 64;

void data_stream(input_dev_t& connection) {
  auto heap = std::make_shared<CRecvWindowHeap>(kBufferSize, 0);
  auto queue = std::make_shared<CRecvQueue>(1, heap);
  std::map<std::uint64_t, std::string> good;
  try {
    for (int i = 0; i < kMaxBlocks; ++i) {
      std::uint8_t bytes[kTrafficHeaderSize];
      if (connection.Read(bytes, sizeof(bytes)) != kTrafficHeaderSize) break;
      const auto header = STrafficBlockHeader::FromBytes(bytes);
      if (header.IsEndMarker() || header.IsHeaderCrcBad()) break;
      auto block = std::make_shared<CTrafficBlock>(kBufferSize);
      std::uint8_t* payload = block->AcceptHeader(header);
      check(header.DataSize <= block->GetCapacity());
      if (connection.Read(payload, header.DataSize) != header.DataSize) break;
      if (!block->VerifyData()) break;
      block->SetHeader(header);
      queue->PushBlock(block);
      good[header.BlockId] = std::string(reinterpret_cast<const char*>(block->GetPayload()), header.DataSize);
    }
  } catch (const exc::exc_base_t&) {
  }
  queue->OnStreamFinished();
  std::string expected;
  for (std::uint64_t id = 0; good.count(id) != 0; ++id) expected += good[id];
  std::string out;
  try {
    char slice[777];
    while (const std::uint64_t n = queue->Read(slice, sizeof(slice))) out.append(slice, n);
    // Everything pushed was read: no block was left behind a gap.
    check(out == expected);
  } catch (const exc::exc_base_t&) {
    // Only a gap makes the queue refuse; what came before it is exact.
    check(out.size() <= expected.size() && expected.compare(0, out.size(), out) == 0);
    check(good.size() > 0);
  }
}

void resend_answer(fuzzsupport::input_t& input) {
  const std::uint64_t requested = input.u32() | static_cast<std::uint64_t>(input.u32()) << 32;
  const std::uint64_t capacity = (input.byte() & 1) != 0 ? kTrafficBufferSize - kTrafficHeaderSize : 100;
  input_dev_t connection(input.rest());
  try {
    const auto block = ReadResentBlock(connection, requested, capacity);
    check(block->GetBlockId() == requested);
    check(block->GetBlockSize() <= capacity);
    check(block->GetDataSize() <= block->GetCapacity());
    block->VerifyData();
  } catch (const exc::exc_base_t&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::use_singletons();
  fuzzsupport::input_t input(data, size);
  if ((input.byte() & 1) == 0) {
    input_dev_t connection(input.rest());
    data_stream(connection);
  } else {
    resend_answer(input);
  }
  return 0;
}
