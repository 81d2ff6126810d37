// SPDX-License-Identifier: GPL-3.0-or-later
// Archive uploads, multipart uploads and their listings against the fake
// Glacier service, which checks ranges, part and archive tree hashes and
// signatures before it stores anything.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/listing_bound.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "logging/options/options.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/support/exception_text.h"
#include "tests/support/map_options.h"

namespace glacier_archives_test {

namespace glacier = amazon_rest::glacier;
using glaciertest::RequestLines;
using glaciertest::Wait;
using testsupport::what_of;

// The 64-bit type matters in the products below: 10000 * 4096 * kMiB is 42949672960000, far beyond
// 32 bits.
constexpr std::uint64_t kMiB = 1048576;

std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed) { return glaciertest::RandomBytes(size, seed); }

// A plain SHA-256 over the whole data, not a tree hash, so comparing stored bytes does not depend
// on the tree hash code under test.
std::string Sha256Hex(const std::vector<std::uint8_t>& data) {
  return amazon_rest::ToHex(amazon_rest::CalcSha256(data.data(), data.size()));
}

TEST(GlacierCalcPartSize, ChoosesTheSmallestPowerOfTwoFrom32MiBThatNeedsAtMost10000Parts) {
  struct row_t {
    std::uint64_t archive;
    std::uint64_t part;
  };
  // Each step is tested at its edge. 10000 parts of 32 MiB hold 335544320000 bytes; one byte more
  // would need a 10001st part, so the size doubles to 64 MiB. The last row fills exactly 10000
  // parts of 4 GiB.
  const row_t rows[] = {{0, 32 * kMiB},
                        {1, 32 * kMiB},
                        {10000 * 32 * kMiB, 32 * kMiB},
                        {10000 * 32 * kMiB + 1, 64 * kMiB},
                        {10000 * 512 * kMiB + 1, 1024 * kMiB},
                        {10000 * 4096 * kMiB, 4096 * kMiB}};
  for (const row_t& row : rows) EXPECT_EQ(glacier::CalcPartSize(row.archive), row.part) << row.archive;
}

// Two limits lie close together: 10000 parts of 4 GiB give 42949672960000 bytes, while 40 TiB is
// 43980465111040. Sizes between them, 40 TiB included, fail because the next part size would be 8
// GiB; from one byte above 40 TiB the archive size itself is refused.
TEST(GlacierCalcPartSize, RefusesArchivesThatNeedLargerPartsOrExceed40TiB) {
  const std::uint64_t overParts = 10000 * 4096 * kMiB + 1;
  EXPECT_EQ(what_of([&] { glacier::CalcPartSize(overParts); }),
            "Part size is too large ([8589934592] bytes) for archive with size = [" + std::to_string(overParts) + "]");
  EXPECT_EQ(what_of([] { glacier::CalcPartSize(43980465111040); }),
            "Part size is too large ([8589934592] bytes) for archive with size = [43980465111040]");
  EXPECT_EQ(what_of([] { glacier::CalcPartSize(43980465111041); }),
            "Archive is too large ([43980465111041] bytes), Amazons Glacier supports 40 TiB objects at most");
}

class GlacierArchivesPeer : public testing::Test {
 protected:
  // A page size of 1000 keeps these tests' listings on one page. The derived fixtures pass a small
  // one to force paging.
  explicit GlacierArchivesPeer(int pageSize = 1000) : m_fake(pageSize), m_client(m_fake.Client()) {}

  // The argument is the beginning of a request: "P" covers both PUT and POST. A blank after the
  // path keeps out longer paths, such as those that go on with an upload id.
  std::vector<std::string> Lines(const std::string& methodAndPath) { return RequestLines(m_fake, methodAndPath); }

  // Waits for the service's answer, so the upload exists there when the id is returned.
  std::string NewUpload(const std::string& vault, std::uint64_t partSize, const std::string& description = "") {
    return Wait(m_client->MultipartUploadInit(vault, partSize, description)).MultipartUploadId;
  }

  // Must stay declared before m_client: members are built in this order, and the client is made
  // from the fake.
  glaciertest::fake_glacier_t m_fake;
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client;
};

TEST_F(GlacierArchivesPeer, MultipartInitRefusesPartSizesOutsideTheRuleBeforeSending) {
  const std::string range = "Part size must be >= 1048576 (1 MiB), and <= 4 GiB";
  const std::string power = "Part size must a power of two (1, 2, 4, 8, 16 MiB, etc., to 4 GiB)";
  // 0 and 1048575 are below 1 MiB and 4294967297 is one byte above 4 GiB. 3145728 is 3 MiB, inside
  // the range but not a power of two, so it gets the other text.
  const std::pair<std::uint64_t, std::string> refused[] = {
      {0, range}, {1048575, range}, {4294967297, range}, {3145728, power}};
  // There is no Wait here: the exception comes from the call itself, not from a task. The size =
  // size capture is needed because C++17 lambdas cannot capture a structured binding by its name
  // alone.
  for (const auto& [size, text] : refused)
    EXPECT_EQ(what_of([&, size = size] { m_client->MultipartUploadInit("v", size, ""); }), text) << size;
  EXPECT_TRUE(Lines("POST").empty()) << m_fake.Peer().output();

  // Both ends of the range are allowed. The request log keeps growing through the loop, so the
  // last entry is the one for this size.
  for (const std::uint64_t size : {std::uint64_t{1048576}, std::uint64_t{4294967296}}) {
    EXPECT_FALSE(NewUpload("v", size).empty());
    const auto lines = Lines("POST /-/vaults/v/multipart-uploads ");
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("part-size=[" + std::to_string(size) + "]"), std::string::npos) << lines.back();
  }
}

TEST_F(GlacierArchivesPeer, DescriptionHeaderIsSentOnlyWhenNotEmpty) {
  // The two uploads differ only in the description. Without one the header is left out altogether
  // rather than sent empty, so its log entry has no "descr=" at all.
  NewUpload("v", kMiB);
  NewUpload("v", kMiB, "my backup");
  const auto lines = Lines("POST /-/vaults/v/multipart-uploads ");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("descr="), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("descr=[my backup]"), std::string::npos) << lines[1];
}

TEST_F(GlacierArchivesPeer, PartsCarryTheirRangeAndCompletionTheArchiveSizeAndTreeHash) {
  const std::string id = NewUpload("v", kMiB);
  const auto first = Bytes(kMiB, 1);
  const auto second = Bytes(10, 2);
  // UploadPart is given copies, because first and second are needed again for the expected hashes
  // and the whole archive.
  const glacier::SUploadPartResult a = Wait(m_client->UploadPart("v", id, 0, std::vector<std::uint8_t>(first)));
  const glacier::SUploadPartResult b = Wait(m_client->UploadPart("v", id, kMiB, std::vector<std::uint8_t>(second)));
  EXPECT_EQ(a.Size, kMiB);
  EXPECT_EQ(a.Offset, 0u);
  EXPECT_EQ(a.TreeHash, glacier::CalcTreeHash(first));
  EXPECT_EQ(b.Size, 10u);
  EXPECT_EQ(b.Offset, kMiB);
  const auto parts = Lines("PUT /-/vaults/v/multipart-uploads/" + id);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_NE(parts[0].find("range=[bytes 0-1048575/*]"), std::string::npos) << parts[0];
  // Ranges include their last byte: ten bytes from offset 1048576 end at 1048585.
  EXPECT_NE(parts[1].find("range=[bytes 1048576-1048585/*]"), std::string::npos) << parts[1];

  // The archive's size and tree hash are put together from the parts alone: 1048576 + 10 gives the
  // 1048586 bytes sent on completion.
  const glacier::SMultipartUploadArchiveInfo info =
      glacier::SMultipartUploadArchiveInfo::FromParts({{a.Size, a.Offset, a.TreeHash}, {b.Size, b.Offset, b.TreeHash}});
  const glacier::SMultipartUploadResult done = Wait(m_client->MultipartUploadComplete("v", id, info));
  const auto complete = Lines("POST /-/vaults/v/multipart-uploads/" + id);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_NE(complete[0].find("archive-size=[1048586]"), std::string::npos) << complete[0];
  EXPECT_NE(complete[0].find("tree-hash=[" + amazon_rest::ToHex(info.TreeHash) + "]"), std::string::npos);

  // The stored archive is compared with the parts joined in offset order, so a lost, changed or
  // swapped part would show.
  std::vector<std::uint8_t> whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  const glaciertest::stored_archive_t stored = glaciertest::StoredArchive(*m_client, "v", done.ArchiveId);
  EXPECT_EQ(stored.size, whole.size());
  EXPECT_EQ(stored.sha256, Sha256Hex(whole));
}

TEST_F(GlacierArchivesPeer, APartAtALargeOffsetSendsItsInclusiveRange) {
  const std::string id = NewUpload("v", 32 * kMiB);
  // 33554432 is 32 MiB, the start of the second part. Nothing was uploaded at offset 0, and the
  // part is accepted all the same.
  Wait(m_client->UploadPart("v", id, 33554432, Bytes(10, 3)));
  const auto parts = Lines("PUT /-/vaults/v/multipart-uploads/" + id);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_NE(parts[0].find("range=[bytes 33554432-33554441/*]"), std::string::npos) << parts[0];
}

TEST_F(GlacierArchivesPeer, EmptyUploadsAreRefusedOnTheCallersThread) {
  // An empty part has no tree hash, and the hash is needed before a request can be made. The error
  // therefore comes straight from the call, without Wait, and the upload id need not exist.
  EXPECT_EQ(what_of([&] { m_client->UploadPart("v", "upload-1", 0, {}); }),
            "Failed to compute tree hash (data size is 0)");
  glacier::SArchiveData empty;
  empty.VaultName = "v";
  EXPECT_EQ(what_of([&] { m_client->UploadArchive(empty); }), "Failed to compute tree hash (data size is 0)");
  EXPECT_TRUE(Lines("P").empty()) << m_fake.Peer().output();
}

TEST_F(GlacierArchivesPeer, ArchivesAreUploadedWholeAndDeleted) {
  glacier::SArchiveData archive;
  archive.VaultName = "v";
  archive.ArchiveDescription = "whole";
  // Two full MiB and 7 bytes: a tree hash works on 1 MiB blocks, so this covers three blocks with
  // a short last one. The result of a whole upload gives the hash as hex text, while a part's
  // result holds it raw.
  archive.Data = Bytes(2 * kMiB + 7, 4);
  const glacier::SArchiveUploadResult result = Wait(m_client->UploadArchive(archive));
  EXPECT_EQ(result.TreeHash, amazon_rest::ToHex(glacier::CalcTreeHash(archive.Data)));
  EXPECT_EQ(glaciertest::StoredArchive(*m_client, "v", result.ArchiveId).sha256, Sha256Hex(archive.Data));

  Wait(m_client->DeleteArchive("v", result.ArchiveId));
  // The second delete is the proof of the first: the service no longer knows the archive.
  const auto error = what_of([&] { Wait(m_client->DeleteArchive("v", result.ArchiveId)); });
  EXPECT_NE(error.find("ResourceNotFoundException"), std::string::npos) << error;
}

// The alive check must change from true to false with the abort. Aborting an upload that is gone
// is reported as an error, not passed over as already done.
TEST_F(GlacierArchivesPeer, AbortEndsTheUploadAndASecondAbortFails) {
  const std::string id = NewUpload("v", kMiB);
  EXPECT_TRUE(Wait(m_client->IsMultipartUploadIdAlive("v", id)));
  Wait(m_client->MultipartUploadAbort("v", id));
  EXPECT_FALSE(Wait(m_client->IsMultipartUploadIdAlive("v", id)));
  EXPECT_THROW(Wait(m_client->MultipartUploadAbort("v", id)), amazon_rest::CAmazonRestApiException);
}

class GlacierListingsPeer : public GlacierArchivesPeer {
 protected:
  // With two entries to a page, five uploads or parts take three pages: 2, 2 and 1.
  GlacierListingsPeer() : GlacierArchivesPeer(2) {}
};

TEST_F(GlacierListingsPeer, UploadListingFollowsEveryPageInOrder) {
  // On a vault without uploads the check answers false instead of failing. It also costs one
  // listing request, which is counted below.
  EXPECT_FALSE(Wait(m_client->IsMultipartUploadIdAlive("v", "upload-1")));
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(NewUpload("v", kMiB));
  const glacier::SMultipartUploadList list = Wait(m_client->MultipartUploadGetList("v"));
  EXPECT_FALSE(list.Marker.has_value());
  ASSERT_EQ(list.UploadsList.size(), 5u);
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(list.UploadsList[i].MultipartUploadId, ids[i]);

  const auto pages = Lines("GET /-/vaults/v/multipart-uploads");
  ASSERT_EQ(pages.size(), 4u);  // the first listing above, then three pages
  EXPECT_EQ(pages[1].find("marker"), std::string::npos) << pages[1];
  // The marker is the id of the first upload on the next page: after ids[0] and ids[1] comes
  // ids[2], then ids[4]. The first page is asked for without a marker.
  EXPECT_NE(pages[2].find("?marker=" + ids[2] + " "), std::string::npos) << pages[2];
  EXPECT_NE(pages[3].find("?marker=" + ids[4] + " "), std::string::npos) << pages[3];

  // ids[4] is on the third page, so the check must read beyond the first one to find it.
  EXPECT_TRUE(Wait(m_client->IsMultipartUploadIdAlive("v", ids[4])));
  // Changing one letter is enough for a miss: an id has to match exactly.
  std::string upper = ids[4];
  upper[0] = 'U';
  EXPECT_FALSE(Wait(m_client->IsMultipartUploadIdAlive("v", upper)));
}

TEST_F(GlacierListingsPeer, PartsListingGivesEveryPartWithRawTreeHashes) {
  const std::string id = NewUpload("v", kMiB);
  std::vector<std::string> hashes;
  // Four parts of 1 MiB and a last one of 3 bytes, each from its own seed, so a hash listed with
  // the wrong part would show.
  for (std::uint64_t i = 0; i < 5; ++i)
    hashes.push_back(Wait(m_client->UploadPart("v", id, i * kMiB, Bytes(i == 4 ? 3 : kMiB, 10 + i))).TreeHash);
  const glacier::SMultipartUploadPartsList list = Wait(m_client->MultipartUploadGetPartsList("v", id));
  EXPECT_FALSE(list.Marker.has_value());
  ASSERT_EQ(list.Parts.size(), 5u);
  for (std::uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.Parts[i].Offset, i * kMiB);
    EXPECT_EQ(list.Parts[i].Size, i == 4 ? 3 : kMiB);
    // UploadPart returns the raw hash bytes, so equality means the listing's hash text was turned
    // back into raw bytes too.
    EXPECT_EQ(list.Parts[i].TreeHash, hashes[i]) << i;
  }
  EXPECT_EQ(Lines("GET /-/vaults/v/multipart-uploads/" + id).size(), 3u);
}

class GlacierMarkerFaultsPeer : public GlacierArchivesPeer {
 protected:
  // With one entry to a page, a second part already needs a marker, so a bad marker is met early
  // in the listing.
  GlacierMarkerFaultsPeer() : GlacierArchivesPeer(1) {}
};

TEST_F(GlacierMarkerFaultsPeer, APageThatRepeatsItsMarkerOrSendsAnEmptyOneFailsTheListing) {
  // The vault's name selects how the fake misbehaves; the text is what the client's error must
  // contain.
  const std::pair<std::string, std::string> vaults[] = {{"repeatmarker", "repeats the marker"},
                                                        {"emptymarker", "carries an empty marker"}};
  for (const auto& [vault, text] : vaults) {
    const std::string id = NewUpload(vault, kMiB);
    for (std::uint64_t i = 0; i < 3; ++i) Wait(m_client->UploadPart(vault, id, i * kMiB, Bytes(kMiB, 20 + i)));
    const std::string error = what_of([&, vault = vault] { Wait(m_client->MultipartUploadGetPartsList(vault, id)); });
    EXPECT_NE(error.find(text), std::string::npos) << vault << ": " << error;
    // The client must give up at the faulty marker. If it followed a repeated one, it would ask
    // for the same page again and again.
    EXPECT_LE(Lines("GET /-/vaults/" + vault + "/multipart-uploads/").size(), 3u);
  }
}

// The agent options with the listing bound of pages set while it lives; the
// bounds at their defaults afterwards.
class listing_pages_scope_t : public testsupport::options_scope_t {
 public:
  // The bound on entries stays at its default, so in the test below it is the page bound that ends
  // the listing.
  explicit listing_pages_scope_t(std::uint32_t pages)
      : options_scope_t({{"CloudListingMaxPages", pages},
                         {"CloudListingMaxEntries", amazon_rest::kDefaultListingMaxEntries}},
                        {{"CloudListingMaxPages", amazon_rest::kDefaultListingMaxPages},
                         {"CloudListingMaxEntries", amazon_rest::kDefaultListingMaxEntries}}) {}
};

// Pages whose markers keep moving: the listing stops at its bound of pages,
// naming the vault.
TEST_F(GlacierMarkerFaultsPeer, AListingWhoseMarkersMoveForEverStopsAtItsBoundOfPages) {
  // The object has to outlive the listing, since the bound holds only while it exists. With one
  // entry to a page, five pages are at most five requests.
  const listing_pages_scope_t bound(5);
  const std::string what = what_of([&] { Wait(m_client->MultipartUploadGetList("endlessmarker")); });
  EXPECT_NE(what.find("The multipart uploads listing of vault 'endlessmarker' did not end within 5 pages."),
            std::string::npos)
      << what;
  EXPECT_LE(Lines("GET /-/vaults/endlessmarker/multipart-uploads").size(), 5u);
}

// The tree hash the service answers is the one it computed over what it
// received: one that differs from ours means the bytes it keeps are not the
// ones sent.
TEST_F(GlacierArchivesPeer, TreeHashesTheServiceAnswersMustBeThoseOfTheBytesSent) {
  // 3000 bytes fit in one 1 MiB block, so the tree hash is the same for the whole archive, for the
  // single part and for an archive made of that part. That is why one expected value serves the
  // three cases.
  const std::vector<std::uint8_t> data = Bytes(3000, 7);
  const std::string ours = amazon_rest::ToHex(glacier::CalcTreeHash(data));
  glacier::SArchiveData archive;
  archive.VaultName = "wronghash";
  archive.Data = data;
  // For this vault the fake answers a whole upload with a hash of 64 ones, and a part, below, with
  // 64 zeros. The error names both the answered hash and our own.
  EXPECT_EQ(what_of([&] { Wait(m_client->UploadArchive(archive)); }),
            "The service stored the archive with tree hash '" + std::string(64, '1') +
                "', but the data sent has tree hash '" + ours + "'.");

  const std::string wrongPart = NewUpload("wronghash", kMiB);
  EXPECT_EQ(what_of([&] { Wait(m_client->UploadPart("wronghash", wrongPart, 0, std::vector<std::uint8_t>(data))); }),
            "The service stored the part at offset 0 with tree hash '" + std::string(64, '0') +
                "', but the part sent has tree hash '" + ours + "'.");

  // In this vault the part upload is answered correctly and only the completion is wrong, so the
  // error must come from comparing the final hash with the one the parts give.
  const std::string upload = NewUpload("wrongfinal", kMiB);
  const glacier::SUploadPartResult part =
      Wait(m_client->UploadPart("wrongfinal", upload, 0, std::vector<std::uint8_t>(data)));
  EXPECT_EQ(what_of([&] {
              Wait(m_client->MultipartUploadComplete("wrongfinal", upload,
                                                     glacier::SMultipartUploadArchiveInfo::FromParts(
                                                         {glacier::SPartInfo{part.Size, part.Offset, part.TreeHash}})));
            }),
            "The service assembled the archive with tree hash '" + std::string(64, '1') + "', but its parts give '" +
                ours + "'.");
}

}  // namespace glacier_archives_test
