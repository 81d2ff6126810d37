// SPDX-License-Identifier: GPL-3.0-or-later
// The patch proxy against tests/fixtures/pod_service.py, and the byte form of a FIB summary as
// the folder proxy hands it across.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/proxy_patch.h"
#include "StgLib/stglib/remote/serialized_fib_summary.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "core/io/mem_stream.h"
#include "io/block/fib_block.h"
#include "io/cnt/props_dictionary.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/support/exception_text.h"

namespace proxy_patch_test {

using stglib::pod::CProxyPatch;
using stglib::pod::protocol::CFastBuffer;
using stglib::pod::protocol::CFastBufferStream;
using stglib::tstg::IPatch;
using testing::HasSubstr;
using testsupport::first_msg_of;

// The service answers this object normally; the next two ids differ in how they answer
// GetStdBlockSize.
constexpr std::uint64_t kPatchId = 70;
// Answers the block size as a u32, where the patch proxy expects a wider type.
constexpr std::uint64_t kU32BlockSizePatchId = 71;
// Answers a block size of the right type but with the value 0.
constexpr std::uint64_t kZeroBlockSizePatchId = 73;

using remote_stg_test::hex_of;
using remote_stg_test::session_t;

// Runs `write` on a fresh stream and returns the bytes it produced. The size is passed explicitly
// because the data contains zero bytes, at which a plain C string would end.
std::string written(const std::function<void(CFastBufferStream&)>& write) {
  CFastBufferStream stream;
  write(stream);
  const auto buffer = stream.GetBuffer();
  return std::string(buffer->GetData(), buffer->GetSize());
}

// Copies the bytes into a buffer of exactly that size, so a reader that goes past the end runs
// into the buffer's boundary. An empty string skips the copy and gives a buffer of size 0.
std::shared_ptr<CFastBuffer> buffer_of(const std::string& bytes) {
  auto buffer = std::make_shared<CFastBuffer>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer->GetData(), bytes.data(), bytes.size());
  return buffer;
}

// Unlike the increment test, this one waits for the service to print each line before it makes the
// next call, and it also checks that the object is deleted at the end.
TEST(ProxyPatch, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  session_t s;
  auto patch = s.proxy<IPatch, CProxyPatch>(kPatchId);
  // Sparse block 3 at 0x3000 of 4096 bytes: u64 id, u64 offset, u32 length, u32 has-data 0.
  const std::string sparseBlock =
      "0300000000000000"
      "0030000000000000"
      "00100000"
      "00000000";
  struct case_t {
    std::function<void()> call;
    std::string sent;  // the TYPED line: names and tags (13 blob, 9 u64, 3 bool, 1 text)
    std::string values;
  };
  // The order matters: GetProps expects the 42 that the SetProps row stored. Flush is called on
  // the patch and through IFlushable, and both ways must send the same Patch.Flush line.
  const std::vector<case_t> cases = {
      {[&] { EXPECT_EQ(patch->GetStdBlockSize(), 4096u); }, "TYPED Patch.GetStdBlockSize \n", ""},
      {[&] {
         auto props = std::make_shared<cnt::CPropsDictionary>();
         props->SetUInt64("Answer", 42);
         patch->SetProps(props);
       },
       "TYPED Patch.SetProps Props:13\n", ""},
      // The service hands back what it stored, which the proxy rebuilds into a dictionary.
      {[&] { EXPECT_EQ(patch->GetProps()->GetUInt64("Answer"), 42u); }, "TYPED Patch.GetProps \n", ""},
      {[&] { EXPECT_TRUE(patch->IsFlushNeeded()); }, "TYPED Patch.IsFlushNeeded \n", ""},
      {[&] { patch->WriteBlock(io::block::CreateSparseFibBlock(0x3000, 3, 4096)); },
       "TYPED Patch.WriteBlock Block:13\n",
       "Block=" + sparseBlock + " ClassName=Patch MethodName=WriteBlock ObjId=70\n"},
      {[&] { EXPECT_EQ(patch->GetDisplayName(), "patch-70"); }, "TYPED Patch.GetDisplayName \n", ""},
      {[&] { patch->Complete(); }, "TYPED Patch.Complete \n", ""},
      {[&] { patch->Flush(); }, "TYPED Patch.Flush \n", ""},
      {[&] { static_cast<stglib::tstg::IFlushable&>(*patch).Flush(); }, "TYPED Patch.Flush \n", ""},
      {[&] { EXPECT_NE(patch->GetFingerprintsFL(), nullptr); }, "TYPED Patch.GetFingerprintsFL \n", ""},
  };
  for (const case_t& c : cases) {
    ASSERT_NO_THROW(c.call()) << c.sent;
    // Drops the final newline, so "TYPED Patch.Flush \n" is awaited as "TYPED Patch.Flush ". The
    // full text, newline included, is checked once the session is over.
    EXPECT_TRUE(s.peer->wait_for(c.sent.substr(0, c.sent.size() - 1), 10)) << c.sent;
  }
  // Releasing the proxy is what sends DeletePodObject, so it must happen before the session ends
  // for the last check to find it. The lambdas refer to `patch` and must not run afterwards.
  patch.reset();
  const std::string out = s.finish();
  for (const case_t& c : cases) {
    EXPECT_THAT(out, HasSubstr(c.sent));
    if (!c.values.empty()) {
      EXPECT_THAT(out, HasSubstr(c.values));
    }
  }
  EXPECT_THAT(out, HasSubstr("DeletePodObject ClassName=Patch ObjId=70"));
}

TEST(ProxyPatch, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  session_t s;
  auto patch = s.proxy<IPatch, CProxyPatch>(kPatchId);
  // LinkFibBlock needs an object to bind to; its contents do not matter, since the call must throw
  // before sending.
  stglib::tstg::CFibBlockInfo info;
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"GetSrcFileSize", [&] { patch->GetSrcFileSize(); }},
      {"ExportFileBase", [&] { patch->ExportFileBase(nullptr, false); }},
      {"ReplaceArchBlocksByGroundBlocks", [&] { patch->ReplaceArchBlocksByGroundBlocks(nullptr); }},
      {"GetClusterAlign", [&] { patch->GetClusterAlign(); }},
      {"LinkFibBlock", [&] { patch->LinkFibBlock(1, info); }},
      {"ResyncBlockStore", [&] { patch->ResyncBlockStore(nullptr, nullptr, 0); }},
      {"GetBlocksStore", [&] { patch->GetBlocksStore(); }},
  };
  for (const auto& [name, call] : cases) EXPECT_EQ(first_msg_of(call), "CProxyPatch::" + name + " is not implemented.");
  patch.reset();
  EXPECT_THAT(s.finish(), testing::Not(HasSubstr("TYPED Patch.")));
}

// Two ways a block size can be wrong: its type on the wire, and its value once the type is right.
TEST(ProxyPatch, BlockSizeSentAsThirtyTwoBitsOrAsZeroIsRefused) {
  session_t s;
  auto patch = s.proxy<IPatch, CProxyPatch>(kU32BlockSizePatchId);
  // Just the start is compared; the rest of the message, from the type onwards, is left open.
  EXPECT_THAT(first_msg_of([&] { patch->GetStdBlockSize(); }),
              testing::StartsWith("Invalid argument type. Expected type: ["));
  // A size of 0 would divide later: it is refused where it arrives, for a FIB as for a patch.
  auto zero = s.proxy<IPatch, CProxyPatch>(kZeroBlockSizePatchId);
  // The upper limit in the message, 134217728, is 128 * 1024 * 1024. Zero falls below the lower
  // limit of 1.
  EXPECT_EQ(first_msg_of([&] { zero->GetStdBlockSize(); }),
            "The storage service answered block size [0] to [GetStdBlockSize] of class 'Patch'; allowed 1 to "
            "[134217728].");
  // Both proxies go before the session ends, while their objects can still be released over the
  // connection.
  patch.reset();
  zero.reset();
  s.finish();
}

// The layout is a u32 presence mark, a u32 for the int-FIB flag, a u32 for the update-completed
// flag, a u32 name length, the name without a terminator, then a u64 size.
TEST(SerializedFibSummary, WritesTheLaidOutWords) {
  struct case_t {
    std::shared_ptr<const stglib::tstg::IFibSummary> summary;
    std::string hex;
  };
  // A null summary is just the presence mark 0. For "a" and 4096 the length is 01000000, the name
  // 61 and the size, 0x1000, reads 0010000000000000. The size 0x0102030405060708 has eight
  // different bytes, so a wrong byte order shows at once. An empty name leaves no bytes between
  // its length and the size.
  const std::vector<case_t> cases = {
      {nullptr, "00000000"},
      {std::make_shared<stglib::pod::CSerializedFibSummary>(true, true, "a", 4096),
       "01000000"
       "01000000"
       "01000000"
       "01000000"
       "61"
       "0010000000000000"},
      {std::make_shared<stglib::pod::CSerializedFibSummary>(false, false, "", 0x0102030405060708),
       "01000000"
       "00000000"
       "00000000"
       "00000000"
       "0807060504030201"},
      {std::make_shared<stglib::tstg::CIntFibSummary>("ab", 5, false, false),
       "01000000"
       "01000000"
       "00000000"
       "02000000"
       "6162"
       "0500000000000000"},
  };
  for (const case_t& c : cases)
    EXPECT_EQ(hex_of(written([&](CFastBufferStream& s) { stglib::pod::SerializeFibSummary(c.summary, s); })), c.hex);
}

TEST(SerializedFibSummary, ReadsFlagsAsNonzeroAndWritesThemBackAsOne) {
  // The explicit 25 is needed because the literal contains zero bytes: four u32 words make 16, the
  // name 1 and the size 8. The int-FIB word is 5 here, to show that a nonzero value other than 1
  // counts as true.
  const std::string bytes("\x01\0\0\0\x05\0\0\0\0\0\0\0\x01\0\0\0a\x00\x10\0\0\0\0\0\0", 25);
  CFastBufferStream in(buffer_of(bytes));
  const auto summary = stglib::pod::DeserializeFibSummary(in);
  // Stops the test on null, since the lines below dereference the summary.
  ASSERT_NE(summary, nullptr);
  EXPECT_TRUE(summary->IsIntFib());
  EXPECT_FALSE(summary->IsUpdateCompleted());
  EXPECT_EQ(summary->GetName(), "a");
  EXPECT_EQ(summary->GetFibSize(), 4096u);
  // The flag that arrived as 5 leaves as 01000000, so reading and rewriting does not have to
  // reproduce the input bytes.
  EXPECT_EQ(hex_of(written([&](CFastBufferStream& s) { stglib::pod::SerializeFibSummary(summary, s); })),
            "01000000"
            "01000000"
            "00000000"
            "01000000"
            "61"
            "0010000000000000");

  // Four zero bytes are a presence mark of 0, which reads as a null summary and is not an error;
  // nothing after the mark is needed.
  CFastBufferStream empty(buffer_of(std::string(4, '\0')));
  EXPECT_EQ(stglib::pod::DeserializeFibSummary(empty), nullptr);
}

TEST(SerializedFibSummary, ShortOrDamagedBytesFailWithTheStreamText) {
  // A complete summary of 16 + 1 + 8 = 25 bytes, from which the shorter inputs below are cut.
  const std::string whole("\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0a\x00\x10\0\0\0\0\0\0", 25);
  struct case_t {
    std::string bytes;
    std::string message;
  };
  // The cuts land in different fields. Ten bytes hold two words and 2 bytes of the third; 16 end
  // just before the one-byte name; 20 leave 20 - 17 = 3 bytes of the 8-byte size. In the last row
  // "abc" is a separate literal because a, b and c are hex digits and would otherwise be taken
  // into the escape \xff.
  const std::vector<case_t> cases = {
      {"", "Failed to retrieve value from the binary stream: received less bytes (0) than expected (4)."},
      {whole.substr(0, 10),
       "Failed to retrieve value from the binary stream: received less bytes (2) than expected (4)."},
      {whole.substr(0, 16), "Failed to retrieve string from the IO device: received less bytes (0) than expected (1)."},
      {whole.substr(0, 20),
       "Failed to retrieve value from the binary stream: received less bytes (3) than expected (8)."},
      // A name announced at 4 GiB on a few bytes fails on what is there, without taking 4 GiB.
      {std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0\xff\xff\xff\xff"
                   "abc",
                   19),
       "Failed to retrieve string from the IO device: received less bytes (3) than expected (4294967295)."},
  };
  for (const case_t& c : cases) {
    auto device = std::make_shared<io::mem_dev_tt<>>();
    if (!c.bytes.empty()) device->Write(c.bytes.data(), c.bytes.size());
    // Writing leaves the position at the end, so without the rewind even the complete fields would
    // appear to be absent.
    device->seek(0);
    io::binary_stream_tt in(device);
    EXPECT_EQ(first_msg_of([&] { stglib::pod::DeserializeFibSummary(in); }), c.message) << hex_of(c.bytes);
    // A blob answer is read through the buffer's own device, which names the overrun itself.
    CFastBufferStream blob(buffer_of(c.bytes));
    // The same bytes are parsed again from a new stream, as the first one is used up. The message
    // here is the same wherever the cut falls.
    EXPECT_EQ(first_msg_of([&] { stglib::pod::DeserializeFibSummary(blob); }),
              "Attempted to read beyond buffer boundary.")
        << hex_of(c.bytes);
  }
}

}  // namespace proxy_patch_test
