// SPDX-License-Identifier: GPL-3.0-or-later
// The multipart upload object against the fake Glacier service: its
// states, part numbering and placement, resume, completion and abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_multipart_upload.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/rest_helpers.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/logging/log_capture.h"
#include "tests/support/exception_text.h"

namespace glacier_multipart_upload_test {

namespace glacier = amazon_rest::glacier;
using glacier::CAmazonGlacierRestApiMultipartUpload;
using glaciertest::RequestLines;
using glaciertest::Wait;
using testsupport::what_of;

// Drives the upload object through its life against a fake service that runs as a separate
// process, and checks both what the object reports and which requests arrived. An upload must be
// started with Init or Resume before parts are sent, and it ends with Complete, Abort or
// destruction. Some tests prepare uploads through the client directly, so that the object meets a
// state it didn't create. Certain vault names make the fake fail or delay a part.
constexpr std::uint64_t kMiB = 1048576;

// Equal seeds give equal bytes, so a test can rebuild a part that it sent earlier instead of
// keeping it.
std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed) { return glaciertest::RandomBytes(size, seed); }

class GlacierMultipartUploadPeer : public testing::Test {
 protected:
  std::vector<std::string> Lines(const std::string& methodAndPath) { return RequestLines(m_fake, methodAndPath); }

  // A service-side upload of 1 MiB parts holding the parts at the given offsets.
  std::string StoredUpload(const std::string& vault, const std::vector<std::uint64_t>& offsets) {
    // Goes through the client and not the upload object, whose destructor would abort the upload
    // before the test could resume it.
    const std::string id = Wait(m_client->MultipartUploadInit(vault, kMiB, "")).MultipartUploadId;
    // The seed is the part's index: offset 0 uses seed 0 and offset 3 MiB uses seed 3.
    for (const std::uint64_t offset : offsets)
      Wait(m_client->UploadPart(vault, id, offset, Bytes(kMiB, static_cast<unsigned>(offset / kMiB))));
    return id;
  }

  // The fake's output is printed only for a failed test, while its process is still there to be
  // read.
  void TearDown() override {
    if (HasFailure()) std::cerr << m_fake.Peer().output();
  }

  // Must stay above m_client, whose initializer calls it; members are initialized in the order
  // they are declared.
  glaciertest::fake_glacier_t m_fake;
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client = m_fake.Client();
};

TEST_F(GlacierMultipartUploadPeer, CallsOutsideTheirStateAreRefusedWithTheStateText) {
  const std::string notYet = "Multipart upload is not yet initialized";
  const std::string already = "Multipart upload is already initialized";
  const std::string finished = "Multipart upload is already finished";
  CAmazonGlacierRestApiMultipartUpload upload("v", "", kMiB, m_client.get());
  // No Wait is used here, so the refusal has to be thrown by the call itself and not stored in the
  // returned task.
  EXPECT_EQ(what_of([&] { upload.UploadPart(Bytes(1, 1)); }), notYet);
  EXPECT_EQ(what_of([&] { upload.Complete(); }), notYet);
  EXPECT_EQ(what_of([&] { upload.Abort(); }), notYet);
  Wait(upload.Init());
  EXPECT_EQ(what_of([&] { upload.Init(); }), already);
  EXPECT_EQ(what_of([&] { upload.Resume(upload.GetUploadId(), 0); }), already);
  Wait(upload.UploadPart(Bytes(5, 2)));
  Wait(upload.Complete());
  EXPECT_EQ(what_of([&] { upload.UploadPart(Bytes(1, 1)); }), finished);
  EXPECT_EQ(what_of([&] { upload.Complete(); }), finished);
  EXPECT_EQ(what_of([&] { upload.Abort(); }), finished);
  // Once finished, Init still answers "already initialized", whereas the other calls answer
  // "already finished".
  EXPECT_EQ(what_of([&] { upload.Init(); }), already);
}

TEST_F(GlacierMultipartUploadPeer, PartKGoesToKTimesThePartSizeAndLargerPartsAreRefusedBeforeSending) {
  CAmazonGlacierRestApiMultipartUpload upload("v", "", kMiB, m_client.get());
  Wait(upload.Init());
  const std::string id = upload.GetUploadId();
  // One byte above the part size is refused, and so is an empty part below. Neither uses up a part
  // number, since the next accepted part still lands at offset 0.
  EXPECT_EQ(what_of([&] { upload.UploadPart(Bytes(kMiB + 1, 1)); }),
            "Uploading part size must be equal to specified size (1048576) or less for the last part");
  EXPECT_EQ(what_of([&] { upload.UploadPart({}); }), "Failed to compute tree hash (data size is 0)");
  EXPECT_EQ(Wait(upload.UploadPart(Bytes(10, 1))).Offset, 0u);
  // The offset is the part index times the part size and not the sum of the bytes sent: after a
  // 10-byte part 0, part 1 goes to 1048576 and not to 10.
  EXPECT_EQ(Wait(upload.UploadPart(Bytes(kMiB, 2))).Offset, kMiB);
  EXPECT_EQ(Wait(upload.UploadPart(Bytes(kMiB, 3))).Offset, 2 * kMiB);
  const auto parts = Lines("PUT /-/vaults/v/multipart-uploads/" + id);
  // Three requests for five calls prove that the two refused parts were not sent.
  ASSERT_EQ(parts.size(), 3u) << m_fake.Peer().output();
  // Part 2 covers 2 * 1048576 = 2097152 up to 3 * 1048576 - 1 = 3145727, as both ends of the range
  // are inclusive.
  EXPECT_NE(parts[2].find("range=[bytes 2097152-3145727/*]"), std::string::npos) << parts[2];
  EXPECT_EQ(upload.GetPendingBytes(), 0u);
  // Part 0 is short, so part 1 does not follow it.
  EXPECT_EQ(upload.GetContiguousParts(), (std::pair<std::uint64_t, std::uint64_t>{1, 10}));
}

TEST_F(GlacierMultipartUploadPeer, ResumeCountsTheUnbrokenPartsFromTheStart) {
  // Parts 0, 1 and 3 exist and part 2 is missing, so the unbroken run is two parts long.
  const std::string id = StoredUpload("v", {0, kMiB, 3 * kMiB});
  {
    CAmazonGlacierRestApiMultipartUpload upload("v", "", 32 * kMiB, m_client.get());
    // The part size comes from the stored upload: 1 MiB is returned although the constructor was
    // given 32 MiB.
    EXPECT_EQ(Wait(upload.Resume(id, 2)), kMiB);
    EXPECT_EQ(upload.GetContiguousParts(), (std::pair<std::uint64_t, std::uint64_t>{2, 2 * kMiB}));
  }
  // A second upload is needed because leaving the block above destroys an active upload object,
  // which aborts the first one.
  const std::string again = StoredUpload("v", {0, kMiB, 3 * kMiB});
  CAmazonGlacierRestApiMultipartUpload upload("v", "", 32 * kMiB, m_client.get());
  EXPECT_EQ(what_of([&] { Wait(upload.Resume(again, 3)); }),
            "Only 2 parts were uploaded, so upload should be resumed from part number 2 (at most), but specified "
            "number is 3");

  const std::string empty = StoredUpload("v", {});
  CAmazonGlacierRestApiMultipartUpload fresh("v", "", 32 * kMiB, m_client.get());
  // Without stored parts, Resume returns the constructor's 32 MiB, even though this upload was
  // opened with 1 MiB.
  EXPECT_EQ(Wait(fresh.Resume(empty, 0)), 32 * kMiB);
}

TEST_F(GlacierMultipartUploadPeer, CompleteAfterResumeTakesNoStalePartsBeyondTheResumePoint) {
  // The service holds three parts; the archive written anew ends earlier.
  const std::string id = StoredUpload("v", {0, kMiB, 2 * kMiB});
  CAmazonGlacierRestApiMultipartUpload upload("v", "", 32 * kMiB, m_client.get());
  // Resuming at part 1 keeps part 0 only; the stored parts 1 and 2 are to be replaced or left out.
  EXPECT_EQ(Wait(upload.Resume(id, 1)), kMiB);
  const auto tail = Bytes(10, 99);
  // An explicit copy is sent, because tail is needed again to build the expected archive.
  Wait(upload.UploadPart(std::vector<std::uint8_t>(tail)));
  const glacier::SMultipartUploadResult done = Wait(upload.Complete());

  // Part 0 was stored with seed 0, so it can be generated again. The expected size is 1048576 + 10
  // = 1048586 bytes; a stale part would make it larger or change the hash.
  std::vector<std::uint8_t> whole = Bytes(kMiB, 0);
  whole.insert(whole.end(), tail.begin(), tail.end());
  const glaciertest::stored_archive_t stored = glaciertest::StoredArchive(*m_client, "v", done.ArchiveId);
  EXPECT_EQ(stored.size, whole.size());
  EXPECT_EQ(stored.sha256, amazon_rest::ToHex(amazon_rest::CalcSha256(whole.data(), whole.size())));
}

TEST_F(GlacierMultipartUploadPeer, CompleteRefusesBeforeSendingWhenAPartIsNotConfirmed) {
  CAmazonGlacierRestApiMultipartUpload upload("fault500", "", kMiB, m_client.get());
  EXPECT_EQ(what_of([&] { upload.Complete(); }), "Multipart upload is not yet initialized");
  Wait(upload.Init());
  EXPECT_EQ(what_of([&] { upload.Complete(); }), "Unable to complete multipart upload: no part was uploaded");
  Wait(upload.UploadPart(Bytes(kMiB, 1)));
  EXPECT_THROW(Wait(upload.UploadPart(Bytes(kMiB, 2))), std::exception);  // the fake answers 500 to part 1
  // The failed part keeps its number, so this one becomes part 2 and leaves a gap at 1 that
  // Complete must notice.
  Wait(upload.UploadPart(Bytes(5, 3)));
  EXPECT_EQ(what_of([&] { upload.Complete(); }), "Unable to complete multipart upload: part 1 is not confirmed");
  // A completing POST has the upload id in its path, so the POST that opened the upload isn't
  // matched here.
  EXPECT_TRUE(Lines("POST /-/vaults/fault500/multipart-uploads/" + upload.GetUploadId()).empty());
  // The failed part stays counted until the writer has met its failure.
  EXPECT_EQ(upload.GetPendingBytes(), kMiB);
}

TEST_F(GlacierMultipartUploadPeer, PartsConfirmedOutOfOrderLeaveTheRunAtTheGap) {
  CAmazonGlacierRestApiMultipartUpload upload("slowfirst", "", kMiB, m_client.get());
  Wait(upload.Init());
  // Not waited for, so part 0 is still under way while part 1 is sent and confirmed.
  pplx::task<glacier::SUploadPartResult> first = upload.UploadPart(Bytes(kMiB, 1));
  Wait(upload.UploadPart(Bytes(kMiB, 2)));
  // Part 1 alone doesn't start a run, which has to begin at part 0; the pending MiB is that of
  // part 0.
  EXPECT_EQ(upload.GetContiguousParts(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
  EXPECT_EQ(upload.GetPendingBytes(), kMiB);
  Wait(first);
  // Confirming part 0 closes the gap, and the run jumps from 0 to 2 parts at once.
  EXPECT_EQ(upload.GetContiguousParts(), (std::pair<std::uint64_t, std::uint64_t>{2, 2 * kMiB}));
  Wait(upload.Complete());
}

TEST_F(GlacierMultipartUploadPeer, DestroyingAnActiveUploadAbortsItAndOnlyLogsAFailedAbort) {
  std::string id;
  {
    CAmazonGlacierRestApiMultipartUpload upload("v", "", kMiB, m_client.get());
    Wait(upload.Init());
    id = upload.GetUploadId();
  }
  EXPECT_EQ(Lines("DELETE /-/vaults/v/multipart-uploads/" + id).size(), 1u);
  EXPECT_FALSE(Wait(m_client->IsMultipartUploadIdAlive("v", id)));

  // Capturing begins after the first block, so the log can't hold anything from that abort.
  log_capture_t log;
  {
    CAmazonGlacierRestApiMultipartUpload upload("v", "", kMiB, m_client.get());
    Wait(upload.Init());
    // Aborted behind the object's back: the object still believes it is active, and its own abort
    // on destruction meets an unknown id. That error must end up in the log, since an exception
    // leaving a destructor would terminate the program.
    Wait(m_client->MultipartUploadAbort("v", upload.GetUploadId()));
  }
  EXPECT_NE(log.text().find("At ~CAmazonGlacierRestApiMultipartUpload()"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("ResourceNotFoundException"), std::string::npos) << log.text();

  {
    CAmazonGlacierRestApiMultipartUpload upload("v", "", kMiB, m_client.get());
    Wait(upload.Init());
    Wait(upload.UploadPart(Bytes(3, 1)));
    Wait(upload.Complete());
    // The id stays readable after Complete and is needed once the object is gone, to show that a
    // completed upload sends no DELETE.
    id = upload.GetUploadId();
  }
  EXPECT_TRUE(Lines("DELETE /-/vaults/v/multipart-uploads/" + id).empty());
}

}  // namespace glacier_multipart_upload_test
