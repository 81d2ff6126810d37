// SPDX-License-Identifier: GPL-3.0-or-later
// The S3 disk through the disk path dispatcher, against the npm S3 server:
// ranged reads of the stored object, a writable disk written front to back
// and completed only by an explicit Finalize of a job that did not fail.
#include "cloud/s3disk/s3_disk.h"

#include <gtest/gtest.h>


#include "cloud/s3disk/s3_disk_backend.h"
#include "cloud/s3disk/s3_disk_path.h"
#include "core/synch/completion_port.h"
#include "disks/disk_path_dispatcher.h"
#include "io/area/area_read_dev.h"
#include "io/area/data_area.h"
#include "io/throttling.h"
#include "tests/cloud/s3disk/s3disk_peer.h"
#include "tests/logging/log_capture.h"
#include "tests/support/area_pipeline.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace s3disk_test {
namespace {

using disklib::amazon_s3::CAmazonS3Disk;
using disklib::amazon_s3::CAmazonS3DiskPath;
using disklib::amazon_s3::ParseAmazonS3DiskPath;


// Installs the backend on every call, so a test needs no setup of its own and the order of tests
// does not matter. The path alone then selects the kind of disk.
std::shared_ptr<io::disk::disk_t> Open(const std::string& path, bool readOnly) {
  disklib::amazon_s3::InstallS3DiskBackend();
  return disklib::CreateDiskByPath(path, readOnly, std::make_shared<io::CNetworkTrottlingCtx>());
}

// Gives access to the S3 disk's own members. A wrong choice by the dispatcher ends in an exception
// here instead of a null pointer in the test.
std::shared_ptr<CAmazonS3Disk> OpenS3(const std::string& path, bool readOnly) {
  auto disk = std::dynamic_pointer_cast<CAmazonS3Disk>(Open(path, readOnly));
  if (!disk) throw std::runtime_error("the dispatcher made another kind of disk");
  return disk;
}

// Stands for the state of a job at its end: a failed port carries the exception that stopped the
// job, a fresh one reports no failure.
std::shared_ptr<synch::i_completion_port> Port(bool failed) {
  auto port = std::make_shared<synch::completion_port_t>();
  if (failed) port->set_failed(exc::runtime_exc_t("Block 2 is damaged."));
  return port;
}

TEST(S3DiskPath, ParsesTheDocumentAfterThePrefixAndNamesWhatIsWrong) {
  const std::string id = "5e3d0c1a-2b4f-4c6d-8e9f-0a1b2c3d4e5f";
  // The accepted form is loose: the prefix is in lower case, the id has no braces, and the unknown
  // attribute and child element are ignored.
  const CAmazonS3DiskPath parsed =
      ParseAmazonS3DiskPath("amazons3disk://<AmazonS3Disk ClientId=\"" + id + "\" Bucket=\"b\" Object=\"dir/img\" "
                            "Other=\"x\"><Child/></AmazonS3Disk>");
  EXPECT_EQ(util::guid_to_ansi(parsed.ClientId), id);
  EXPECT_EQ(parsed.Bucket, "b");
  EXPECT_EQ(parsed.Object, "dir/img");
  // Writing the parsed path out and parsing it again must give the same values, whatever form the
  // first text had.
  const CAmazonS3DiskPath again = ParseAmazonS3DiskPath(disklib::amazon_s3::MakeAmazonS3DiskPath(parsed));
  EXPECT_EQ(again.ClientId, parsed.ClientId);
  EXPECT_EQ(again.Object, "dir/img");

  // `first` is the first message of the exception, and `xmlTrace` tells whether the message of the
  // XML step must appear in its full text as well.
  struct case_t {
    std::string path;
    std::string first;
    bool xmlTrace;
  };
  // A wrong prefix is found before the XML is looked at, so this case alone has no XML message.
  // The others get past the prefix and fail on the node or on one missing attribute.
  const case_t cases[] = {
      {"AmazonS3://<AmazonS3Disk/>", "Incorrect path (prefix)", false},
      {"AmazonS3Disk://<Other ClientId=\"{" + id + "}\" Bucket=\"b\" Object=\"o\"/>",
       "There is no node with the specified name: [AmazonS3Disk].", true},
      {"AmazonS3Disk://<AmazonS3Disk ClientId=\"{" + id + "}\" Object=\"o\"/>",
       "Attribute value is not specified. Attribute: [Bucket].", true},
      {"AmazonS3Disk://<AmazonS3Disk Bucket=\"b\" Object=\"o\"/>",
       "Attribute value is not specified. Attribute: [ClientId].", true},
      {"AmazonS3Disk://<AmazonS3Disk ClientId=\"{" + id + "}\" Bucket=\"b\"/>",
       "Attribute value is not specified. Attribute: [Object].", true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(testsupport::first_msg_of([&] { ParseAmazonS3DiskPath(c.path); }), c.first);
    const std::string what = testsupport::what_of([&] { ParseAmazonS3DiskPath(c.path); });
    EXPECT_NE(what.find("Failed to parse CAmazonS3DiskPath from path: '" + c.path + "'"), std::string::npos) << what;
    EXPECT_EQ(what.find("Failed to parse CAmazonS3DiskPath from xml") != std::string::npos, c.xmlTrace) << what;
  }
  // For XML that is cut off, only the outer message with the path step is checked, not the
  // parser's own words.
  const std::string bad = testsupport::what_of([] { ParseAmazonS3DiskPath("AmazonS3Disk://<AmazonS3Disk"); });
  EXPECT_NE(bad.find("Failed to parse CAmazonS3DiskPath from path"), std::string::npos) << bad;
}

TEST(S3Disk, AReadOnlyDiskReadsRangesOfTheObjectAndReportsItsSize) {
  s3disk_peer_t peer;
  const std::vector<char> bytes = Pattern(300000, 1);
  peer.Put("dir/img", bytes);
  auto disk = Open(peer.DiskPath("dir/img"), true);
  EXPECT_EQ(disk->GetDiskSize(), bytes.size());
  EXPECT_EQ(disk->GetPath4Log(), "bucket/dir/img");
  // The ranges cover the edges: a single byte inside and the very last one, the whole object, and
  // a read of no bytes, which must succeed too.
  for (auto [offset, size] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 512}, {1, 1}, {4096, 65536}, {299999, 1}, {0, 300000}, {1000, 0}}) {
    SCOPED_TRACE(std::to_string(offset) + "+" + std::to_string(size));
    std::vector<char> got(size);
    disk->Read(offset, size, got.data());
    EXPECT_TRUE(testsupport::same_bytes(got, std::vector<char>(bytes.begin() + offset, bytes.begin() + offset + size)));
  }
  // The range starts five bytes before the end of the 300000, so only 5 of the 10 bytes exist. The
  // short answer must become an error, not a partly filled buffer.
  std::vector<char> past(10);
  const std::string what = testsupport::what_of([&] { disk->Read(299995, 10, past.data()); });
  EXPECT_NE(what.find("Retrivied data size is incorrect: [5], expected [10]"), std::string::npos) << what;
  EXPECT_NE(what.find("[AmazonS3RestApiReadStream] Failed to read data. Data size: [10], offset: [299995]"),
            std::string::npos)
      << what;
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(0, 1, "x"); }),
            "CAmazonS3Disk write stream is not initialized (disk is read-only)");

  // Opening a missing object succeeds; the error comes with the first question about its size. The
  // variant meant for logging returns 0 instead of throwing.
  auto missing = Open(peer.DiskPath("missing"), true);
  const std::string size = testsupport::what_of([&] { missing->GetDiskSize(); });
  EXPECT_NE(size.find("[AmazonS3RestApiReadStream] Failed to get object size. Bucket: [bucket], Object: [missing]"),
            std::string::npos)
      << size;
  EXPECT_EQ(missing->SafeGetDiskSize4Log(), 0u);
}

TEST(S3Disk, AWritableDiskWrittenFrontToBackWithAGapBecomesTheObjectAtFinalize) {
  s3disk_peer_t peer;
  peer.Put("img", {'o', 'l', 'd'});
  const std::vector<char> bytes = Pattern(350, 2);
  auto disk = OpenS3(peer.DiskPath("img"), false);
  // A writable disk that was given no size reports the largest 64-bit value, not the size of the
  // three bytes already stored.
  EXPECT_EQ(disk->GetDiskSize(), ~std::uint64_t{0});
  auto writer = disk->TryCreateAreaWriter();
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->GetName(), "DISK WRITER: bucket/img");
  disk->Write(0, 100, bytes.data());
  disk->Write(100, 50, bytes.data() + 100);
  // Skips the offsets 150 to 299. A gap ahead of the written end is allowed and must read as zeros
  // in the finished object.
  disk->Write(300, 50, bytes.data() + 300);
  // Reads see the stored object until the upload completes.
  char old[3];
  disk->Read(0, 3, old);
  EXPECT_EQ(std::string(old, 3), "old");
  writer->Finalize(Port(false));
  // Builds the expected object: 150 written bytes, zeros up to 300, then the last 50 bytes, 350 in
  // all.
  std::vector<char> expected(bytes.begin(), bytes.begin() + 150);
  expected.resize(300, 0);
  expected.insert(expected.end(), bytes.begin() + 300, bytes.end());
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("img"), expected));
  disk->Finalize();  // again: nothing more
  // The stored object has no upload left to give up.
  disk->OnUpdateFailed(Port(true));
  EXPECT_FALSE(disk->IsBroken());
  disk->Finalize();
  // The offset would be the right next one, so the refusal comes from the finished upload and not
  // from the position.
  EXPECT_EQ(testsupport::first_msg_of([&] { disk->Write(350, 1, "x"); }),
            "[AmazonS3RestApiWriteStream] Stream is already closed");
  // Releasing the writer and the disk after a completed upload must neither undo nor change the
  // stored object.
  writer.reset();
  disk.reset();
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("img"), expected));
  EXPECT_EQ(peer.Keys(), std::vector<std::string>{"img"}) << "the zero template is gone";
}

TEST(S3Disk, AWriteBehindTheWrittenEndBreaksTheDiskAndNothingIsCompleted) {
  SKIP_WITHOUT_MOTO();
  s3disk_peer_t peer({false, "", "", true});
  peer.Put("img", {'o', 'l', 'd'});
  const std::vector<char> bytes = Pattern(150, 3);
  {
    // The block ends the disk's life before the last checks, because the open upload is aborted at
    // the release and not at the failed write.
    auto disk = OpenS3(peer.DiskPath("img"), false);
    disk->Write(0, 100, bytes.data());
    disk->Write(100, 50, bytes.data() + 100);
    // After two writes the disk stands at offset 150, so a write at 50 goes backwards. That is
    // refused even though those bytes were written before.
    const std::string what = testsupport::what_of([&] { disk->Write(50, 10, bytes.data()); });
    EXPECT_NE(what.find("Cannot write to AmazonS3Disk at random position: current offset [150], requested offset [50]"),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("[CAmazonS3Disk] Failed to write [10] bytes of data at offset [50] (current offset [150])"),
              std::string::npos)
        << what;
    EXPECT_TRUE(disk->IsBroken());
    // Each Finalize of the broken disk fails with what broke it, the
    // disk's own as the writer's.
    const std::string broken =
        "The S3 disk [bucket/img] is broken: its upload was aborted, the object stays as it was. Cause: Cannot write "
        "to AmazonS3Disk at random position: current offset [150], requested offset [50]";
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Finalize(); }), broken);
    EXPECT_EQ(testsupport::first_msg_of([&] { disk->Finalize(); }), broken);
    EXPECT_EQ(peer.OpenUploads(), 1u) << "left for the release to abort";
    // A writer can still be created on the broken disk, but its Finalize fails with the same
    // cause, although the port it gets reports no failure.
    auto writer = disk->TryCreateAreaWriter();
    EXPECT_EQ(testsupport::first_msg_of([&] { writer->Finalize(Port(false)); }), broken);
  }
  EXPECT_EQ(peer.OpenUploads(), 0u);
  EXPECT_EQ(peer.Get("img"), (std::vector<char>{'o', 'l', 'd'}));
  EXPECT_EQ(peer.Keys(), std::vector<std::string>{"img"});
}

// A Finalize whose completion the service refuses fails, and so does every
// later one: the object stays as it was.
TEST(S3Disk, AFinalizeThatFailedFailsAgainAndStoresNothing) {
  // The pattern picks out the POST on the object that carries an upload id, the request that
  // completes a multipart upload in S3. The earlier steps go through.
  s3disk_peer_t peer({true, "^POST /bucket/img\\?uploadId="});
  peer.Put("img", {'o', 'l', 'd'});
  const std::vector<char> bytes = Pattern(100, 7);
  auto disk = OpenS3(peer.DiskPath("img"), false);
  disk->Write(0, bytes.size(), bytes.data());
  // The first call reports the failed completion itself. Later calls report the broken disk, with
  // the cause appended.
  const std::string first = testsupport::what_of([&] { disk->Finalize(); });
  EXPECT_NE(first.find("Failed to finalize CAmazonS3Disk"), std::string::npos) << first;
  EXPECT_TRUE(disk->IsBroken());
  const std::string prefix =
      "The S3 disk [bucket/img] is broken: its upload was aborted, the object stays as it was. Cause: ";
  const std::string again = testsupport::first_msg_of([&] { disk->Finalize(); });
  // Only the fixed beginning is compared; the check after it makes sure that some cause follows.
  EXPECT_EQ(again.substr(0, prefix.size()), prefix);
  EXPECT_GT(again.size(), prefix.size()) << "the cause is named";
  disk.reset();
  EXPECT_EQ(peer.Get("img"), (std::vector<char>{'o', 'l', 'd'}));
}

TEST(S3Disk, AWritableDiskReleasedWithoutAWriteSendsNoRequest) {
  s3disk_peer_t peer({true});
  {
    auto disk = OpenS3(peer.DiskPath("img"), false);
    // Setting a size only prepares the disk. The upload starts with the first write, so neither
    // this nor a Finalize without any write may reach the server.
    disk->Resize(10 * kMiB);
  }
  {
    auto disk = OpenS3(peer.DiskPath("img"), false);
    disk->Finalize();
  }
  EXPECT_EQ(peer.Requests(), std::vector<std::string>{});
}

TEST(S3Disk, ResizeBeforeTheFirstWriteFixesThePartSizeAndFinalizePadsToTheLastSize) {
  s3disk_peer_t peer;
  {
    log_capture_t log;
    auto disk = OpenS3(peer.DiskPath("big"), false);
    // This is 1 TiB. S3 allows 10000 parts in an upload, and 1099511627776 / 10000 = 109951162.8,
    // which rounded up gives the logged part size of 109951163.
    disk->Resize(1099511627776ull);
    disk->Write(0, 10, "0123456789");
    EXPECT_NE(log.text().find("part size: [109951163], concurrent parts: [3]"), std::string::npos) << log.text();
  }
  EXPECT_TRUE(peer.Keys().empty()) << "released without Finalize: nothing stored";

  const std::vector<char> bytes = Pattern(10 * kMiB, 4);
  log_capture_t log;
  auto disk = OpenS3(peer.DiskPath("img"), false);
  // Spread over 10000 parts, 40 MiB would need only about 4 KiB each, so here the logged size of
  // 32 MiB does not come from that division.
  disk->Resize(40 * kMiB);
  disk->Write(0, bytes.size(), bytes.data());
  // The first write has already fixed the part size, so this call moves only the end: Finalize
  // adds 40 MiB of zeros after the 10 MiB written.
  disk->Resize(50 * kMiB);  // only the padding follows
  disk->Finalize();
  EXPECT_NE(log.text().find("part size: [33554432]"), std::string::npos) << log.text();
  std::vector<char> expected = bytes;
  expected.resize(50 * kMiB, 0);
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("img"), expected));
}

// The areas of a restore as the pipeline hands them over, one block each;
// the reader fails at the area `failAt` (a damaged backup block), or never.
class restore_reader_t : public io::area::area_read_dev_t {
 public:
  restore_reader_t(const std::vector<char>& bytes, std::uint64_t block, std::size_t failAt)
      : m_bytes(bytes),
        m_blocks(io::area::baseimpl::CreateBasicAreaReaderFromMemory(block, m_bytes.data(), m_bytes.size())),
        m_failAt(failAt) {}
  io::area::area_ptr_t ReadArea() override {
    // Calls are counted from zero, so with `failAt` 3 the areas 0, 1 and 2 are delivered and the
    // fourth call throws. A number beyond the last area never triggers.
    if (m_next++ == m_failAt) throw exc::runtime_exc_t("Block %1 is damaged.", std::to_string(m_failAt));
    return m_blocks->ReadArea();
  }
  std::string GetName() override { return "restore"; }
  // Ignored, because the size of the areas is fixed by the block size given to the constructor.
  void SetMaxAreaBlocks(std::uint64_t) override {}

 private:
  // Must stay declared before m_blocks: members are initialised in the order of declaration, and
  // m_blocks is built from a pointer into this copy.
  std::vector<char> m_bytes;
  std::shared_ptr<io::area::baseimpl::basic_area_read_dev_t> m_blocks;
  std::size_t m_failAt;
  std::size_t m_next = 0;
};

// The first four give up a restore at different points: a reader that throws, a writer dropped
// without Finalize, a disk written directly and dropped, and a failure reported to the disk before
// Finalize.
enum class ending_t { failed_job, writer_dropped, disk_dropped, update_failed, done };

// Restores `bytes` into the object over `old` and ends the job as `ending` says.
void Restore(s3disk_peer_t& peer, const std::vector<char>& old, const std::vector<char>& bytes, ending_t ending) {
  // Storing the old object anew gives each ending the same start, whatever the one before it left
  // behind.
  peer.Put("img", old);
  log_capture_t log;
  auto disk = OpenS3(peer.DiskPath("img"), false);
  disk->Resize(bytes.size());
  if (ending == ending_t::failed_job || ending == ending_t::done) {
    // The 20000 bytes make five areas of up to 4096 bytes, so the limit of 1000 is never reached
    // and 3 fails after 12288 bytes.
    testsupport::area_pipeline_t pipeline(
        std::make_shared<restore_reader_t>(bytes, 4096, ending == ending_t::done ? 1000 : 3), {},
        disk->TryCreateAreaWriter(), 2);
    if (ending == ending_t::done) {
      pipeline.Run();
    } else {
      EXPECT_EQ(testsupport::first_msg_of([&] { pipeline.Run(); }), "Block 3 is damaged.");
    }
  } else if (ending == ending_t::disk_dropped) {
    // The same amount as three areas, but written without any writer, so only the disk's own
    // release can clean up.
    disk->Write(0, 12288, bytes.data());
  } else {
    auto writer = disk->TryCreateAreaWriter();
    restore_reader_t reader(bytes, 4096, 1000);
    for (int i = 0; i < 3; ++i) writer->ProcessArea(reader.ReadArea());
    if (ending == ending_t::update_failed) {
      disk->OnUpdateFailed(Port(true));
      // Once the failure has been reported, a Finalize with a port that shows no error must still
      // refuse to complete the object.
      const std::string what = testsupport::what_of([&] { writer->Finalize(Port(false)); });
      EXPECT_NE(what.find("is broken"), std::string::npos) << what;
    }
  }
  // The writer or pipeline has gone out of scope by now, so this drops the function's last hold on
  // the disk. The log is checked afterwards to include what the release writes.
  disk.reset();
  if (ending != ending_t::done) {
    EXPECT_NE(log.text().find("the object in the bucket stays as it was"), std::string::npos) << log.text();
  }
}

// A restore that fails half-way, is given up without Finalize, or whose disk
// is dropped without it: the object in the bucket stays as it was and no
// upload is left open.
TEST(S3Disk, ARestoreThatDoesNotSucceedLeavesTheObjectAsItWas) {
  SKIP_WITHOUT_MOTO();
  s3disk_peer_t peer({false, "", "", true});
  const std::vector<char> old = Pattern(5000, 5);
  const std::vector<char> bytes = Pattern(20000, 6);
  // All endings share one server, so an upload left open by one would also show up in the count of
  // the next.
  for (ending_t ending : {ending_t::failed_job, ending_t::writer_dropped, ending_t::disk_dropped,
                          ending_t::update_failed}) {
    SCOPED_TRACE(static_cast<int>(ending));
    Restore(peer, old, bytes, ending);
    EXPECT_TRUE(testsupport::same_bytes(peer.Get("img"), old));
    EXPECT_EQ(peer.OpenUploads(), 0u);
    EXPECT_EQ(peer.Keys(), std::vector<std::string>{"img"});
  }
}

TEST(S3Disk, ARestoreThatSucceedsReplacesTheObject) {
  s3disk_peer_t peer;
  const std::vector<char> bytes = Pattern(20000, 6);
  // The new object is longer than the old one, 20000 bytes against 5000, so the comparison also
  // shows that nothing of the old content or size remains.
  Restore(peer, Pattern(5000, 5), bytes, ending_t::done);
  EXPECT_TRUE(testsupport::same_bytes(peer.Get("img"), bytes));
  EXPECT_EQ(peer.Keys(), std::vector<std::string>{"img"});
}

}  // namespace
}  // namespace s3disk_test
