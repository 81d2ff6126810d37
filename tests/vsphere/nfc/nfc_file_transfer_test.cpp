// SPDX-License-Identifier: GPL-3.0-or-later
// File downloads and uploads: their bytes against the layout (scripted
// connection); nfc_file_transfer_host_test.cpp has them against the fake NFC
// host.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/vsphere/nfc/nfc_test_support.h"
#include "vsphere/nfc/nfc_channel.h"
#include "vsphere/nfc/nfc_exceptions.h"
#include "vsphere/nfc/nfc_file_transfer.h"
#include "vsphere/nfc/nfc_message.h"

namespace nfc_file_transfer_test {

using nfc_test::lines_of;
using nfc_test::scripted_connection_t;

// Builds NFC messages byte by byte, feeds them to download and upload sessions through a scripted
// connection, and compares what the sessions write with blocks from the same helpers. Input is
// laid out in the order the client reads it: a FILE_HEADER with its trailing bytes, then for each
// chunk a type 7 block, a frame and the data, with a zero-length frame ending the file. The fault
// cases break one part of that order or one value and check the innermost message line.
std::string block(std::uint32_t type, std::vector<std::pair<std::size_t, std::uint64_t>> fields = {},
                  std::size_t width = 4) {
  std::string b(264, '\0');
  b[0] = static_cast<char>(type);
  for (const auto& [offset, value] : fields) {
    // Values are stored low byte first: 1200 at offset 4 becomes B0 04 00 00. The width applies to
    // all fields of a call.
    for (std::size_t i = 0; i < width; ++i) b[offset + i] = static_cast<char>(value >> (8 * i));
  }
  return b;
}

// The magic comes first, then the length, so frame(5) is AB EF CD AB 05 00 00 00. Fault cases pass
// their own magic.
std::string frame(std::uint32_t length, std::uint32_t magic = 0xABCDEFABu) {
  std::string f(8, '\0');
  for (int i = 0; i < 4; ++i) {
    f[i] = static_cast<char>(magic >> (8 * i));
    f[4 + i] = static_cast<char>(length >> (8 * i));
  }
  return f;
}

// A FILE_HEADER from the server: size at 16 and the trailing count at 12.
std::string server_header(std::uint64_t size, std::int32_t trailing) {
  // The cast keeps negative counts as their bit pattern: -1 becomes four FF bytes.
  std::string b = block(1, {{12, static_cast<std::uint32_t>(trailing)}});
  // The size takes 8 bytes, so it is written here and not through the 4-byte fields above.
  for (int i = 0; i < 8; ++i) b[16 + i] = static_cast<char>(size >> (8 * i));
  return b;
}

const std::string settings = block(6, {{4, 1200}});
// The client sends this block to end a download. Received in place of a FILE_HEADER, it means that
// the file is missing or locked.
const std::string sessionEnd = block(4);

TEST(NfcDownloadBytesTest, RequestsTheFileDropsTheTrailerAndEndsTheSession) {
  auto connection = std::make_shared<scripted_connection_t>(server_header(5, 5) + "TTTTT" + block(7) + frame(5) +
                                                            "hello" + block(7) + frame(0));
  // Old content shows that a read replaces the chunk and does not append to it.
  std::vector<std::uint8_t> chunk{1, 2, 3};
  {
    nfc::file::file_download_session_t session("[ds] a.txt", connection);
    EXPECT_EQ(session.get_expected_size(), 5u);
    ASSERT_TRUE(session.read_next_chunk(chunk));
    EXPECT_EQ(std::string(chunk.begin(), chunk.end()), "hello");
    EXPECT_FALSE(session.read_next_chunk(chunk));
    EXPECT_TRUE(chunk.empty());
  }
  // The length 11 is the 10 characters of the path plus its closing zero; the explicit string
  // length keeps that zero.
  EXPECT_EQ(connection->output(), settings + block(2, {{8, 11}}) + std::string("[ds] a.txt\0", 11) + sessionEnd);
  // Nothing may be left over, the closing zero-length frame included, or the next session would
  // read it as its own answer.
  EXPECT_EQ(connection->remaining(), "");
}

TEST(NfcUploadBytesTest, AnnouncesTheSizeTwiceAndEndsWithAnEmptyChunk) {
  auto connection = std::make_shared<scripted_connection_t>(block(27));
  nfc::file::file_upload_session_t session("f", 3, connection);
  session.write_chunk("abc", 3);
  session.finish();
  // The second call must send nothing: the expected output holds a single empty chunk.
  session.finish();
  std::string header = block(1, {{8, 16}, {12, 2}});
  // The size stands at 16 and again at 24; for 3 the low byte is enough, as the rest is already
  // zero.
  for (const std::size_t at : {16u, 24u}) header[at] = 3;
  EXPECT_EQ(connection->output(),
            settings + header + std::string("f\0", 2) + block(7) + frame(3) + "abc" + block(7) + frame(0));
  try {
    session.write_chunk("x", 1);
    ADD_FAILURE() << "sent after finish";
  } catch (const ::exc::runtime_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), "NFC channel already closed.");
  }
}

TEST(NfcUploadBytesTest, ShortUploadIsNotEndedByTheDestructor) {
  auto connection = std::make_shared<scripted_connection_t>(block(27));
  {
    nfc::file::file_upload_session_t session("f", 3, connection);
    session.write_chunk("ab", 2);
  }
  // No empty chunk follows the data: the host never takes the short file as whole.
  std::string header = block(1, {{8, 16}, {12, 2}});
  for (const std::size_t at : {16u, 24u}) header[at] = 3;
  EXPECT_EQ(connection->output(), settings + header + std::string("f\0", 2) + block(7) + frame(2) + "ab");
}

struct download_fault_t {
  const char* name;
  std::string input;
  // The innermost line of the failure.
  std::string first;
  // True where the exception must be nfc_file_locked_exc_t; in the other cases it must not be.
  bool locked;
};

class NfcDownloadFaultTest : public testing::TestWithParam<download_fault_t> {};

TEST_P(NfcDownloadFaultTest, FailsAndStillEndsTheSession) {
  const auto& c = GetParam();
  auto connection = std::make_shared<scripted_connection_t>(c.input);
  try {
    nfc::file::file_download_session_t session("p", connection);
    std::vector<std::uint8_t> chunk;
    while (session.read_next_chunk(chunk)) {
    }
    ADD_FAILURE() << "downloaded";
  } catch (const nfc::exc::nfc_exc_t& e) {
    EXPECT_EQ(lines_of(e).front(), c.first) << e.what();
    EXPECT_EQ(dynamic_cast<const nfc::exc::nfc_file_locked_exc_t*>(&e) != nullptr, c.locked);
  }
  // Read after the try block, when the session has been destroyed and its last bytes are written.
  const std::string out = connection->output();
  // Guards the subtraction below, which would wrap around on a shorter output.
  ASSERT_GE(out.size(), 264u);
  EXPECT_EQ(out.substr(out.size() - 264), sessionEnd);
}

// A trailing count of -1 is accepted with no bytes following, while -2 and 65537 are refused.
// OversizedChunk announces 1ull << 40 bytes so that the payload limit is hit and not the announced
// size; its length 0x4000001 is 67108865, one above 64 MiB. DataBeyondTheSize fails on the first
// chunk, since 5 bytes already exceed the announced 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, NfcDownloadFaultTest,
    testing::Values(
        download_fault_t{"SessionEndAnswer", sessionEnd, "File does not exist or locked. VMFS path: [p].", true},
        download_fault_t{"FilePutAnswer", block(7), "Received unexpected message [7] from server.", false},
        download_fault_t{"MagicOneBitOff", server_header(5, -1) + block(7) + frame(5, 0xABCDEFAAu) + "hello",
                         "Protocol violation, magic invalid: [2882400170].", false},
        download_fault_t{"EndBeforeTheSize", server_header(6, 0) + block(7) + frame(5) + "hello" + block(7) + frame(0),
                         "The NFC server ended the file before the size it announced. Announced: [6]. Received: [5].",
                         false},
        download_fault_t{
            "DataBeyondTheSize", server_header(4, -1) + block(7) + frame(5) + "hello",
            "The NFC server sent more data than the file size it announced. Announced: [4]. Received: [5].", false},
        download_fault_t{"OversizedChunk", server_header(1ull << 40, -1) + block(7) + frame(0x4000001u),
                         "Length of the FILE_PUT payload is out of range: [67108865].", false},
        download_fault_t{"TrailerOverBound", server_header(5, 65537),
                         "Length of the bytes after FILE_HEADER is out of range: [65537].", false},
        download_fault_t{"TrailerBelowMinusOne", server_header(5, -2),
                         "Length of the bytes after FILE_HEADER is out of range: [-2].", false},
        download_fault_t{"CutMidChunk", server_header(5, -1) + block(7) + frame(5) + "he",
                         "Channel closed by the remote peer.", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace nfc_file_transfer_test
