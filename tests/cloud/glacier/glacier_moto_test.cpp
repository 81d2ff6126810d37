// SPDX-License-Identifier: GPL-3.0-or-later
// The Glacier client against moto's Glacier service (a Python package the
// test machine may have; the tests skip without it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "cloud/cloud_fs_backends.h"
#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_client_registry.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/glacierfs/glacierfs_path.h"
#include "cloud/request_signing.h"
#include "cloud/rest_exception.h"
#include "cloud/rest_helpers.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/cloud/moto_peer.h"
#include "tests/support/peer_process.h"

namespace glacier_moto_test {

namespace glacier = amazon_rest::glacier;
using glaciertest::Wait;

// Runs the real client, and later the file system back end, against a moto process started anew
// for each test. Setup waits for the process to report its port and then a ready-made archive,
// whose vault, id and hash become the expected values. The client is built last, because its
// endpoint needs the port. The tests then follow a vault, a retrieval job and an uploaded archive
// through their whole life over HTTP.
class GlacierMotoSlow : public testing::Test {
 protected:
  // The skip check comes first, so nothing is started on a machine without moto and the pointers
  // stay null.
  void SetUp() override {
    SKIP_WITHOUT_MOTO();
    m_peer = std::make_unique<testsupport::peer_process_t>(
        std::vector<std::string>{"python3",
                                 std::string(EXTRACT_SOURCE_DIR) + "/tests/fixtures/cloud/moto_glacier_peer.py"},
        R"(listening on 127\.0\.0\.1:(\d+))", 30);
    // Receives the matched output line. It must outlive the match results below, which point into
    // it instead of holding copies.
    std::string line;
    ASSERT_TRUE(m_peer->wait_for(R"(archive \S+ \S+ [0-9a-f]{64})", 30, &line)) << m_peer->output();
    std::smatch parts;
    // The same pattern as above, now with groups: vault, archive id and the 64 hex digits of the
    // hash.
    ASSERT_TRUE(std::regex_search(line, parts, std::regex(R"(archive (\S+) (\S+) ([0-9a-f]{64}))")));
    m_vault = parts[1];
    m_archiveId = parts[2];
    m_sha256 = parts[3];
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
    // The signer and the client get the same endpoint and region, so the requests are signed for
    // the address they go to.
    m_client = std::make_unique<glacier::CAmazonGlacierRestApiClient>(
        endpoint, "us-east-1", glacier::CreateGlacierAuth("testing", "testing", endpoint, "us-east-1"));
  }

  // Declared before the client so that it is destroyed after it: the service outlives the object
  // that talks to it.
  std::unique_ptr<testsupport::peer_process_t> m_peer;
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client;
  std::string m_vault;
  std::string m_archiveId;
  // The plain SHA-256 of the archive's bytes in lower-case hex, not the tree hash.
  std::string m_sha256;
};

TEST_F(GlacierMotoSlow, VaultsAreCreatedDescribedListedAndDeleted) {
  const std::string location = Wait(m_client->CreateVault("made-here"));
  // Only the vault part of the location is compared, leaving whatever precedes it open.
  EXPECT_NE(location.find("/vaults/made-here"), std::string::npos) << location;
  const glacier::SVaultInfo info = Wait(m_client->DescribeVault("made-here"));
  EXPECT_EQ(info.VaultName, "made-here");
  EXPECT_NE(info.VaultARN.find("made-here"), std::string::npos);

  const glacier::SVaultList list = Wait(m_client->ListVaults());
  std::string names;
  // The space after each name marks its end, so a search for "made-here " doesn't match a longer
  // name such as "made-here-2".
  for (const auto& vault : list.VaultList) names += vault.VaultName + " ";
  EXPECT_NE(names.find("made-here "), std::string::npos) << names;
  EXPECT_NE(names.find(m_vault + " "), std::string::npos) << names;

  Wait(m_client->DeleteVault("made-here"));
  const glacier::SVaultList after = Wait(m_client->ListVaults());
  for (const auto& vault : after.VaultList) EXPECT_NE(vault.VaultName, "made-here");
}

TEST_F(GlacierMotoSlow, AnArchiveIsRetrievedByAnExpeditedJob) {
  const glacier::SInitiateJobResult job = Wait(m_client->InitiateJob(
      m_vault, glacier::SArchiveRetrievalJob(m_archiveId, glacier::ERetrivealJobTier::Expedited)));
  ASSERT_FALSE(job.JobId.empty());
  // A steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + testsupport::seconds_bound(30);
  // Asked once before the loop, so a job that is already complete costs no sleep.
  glacier::SJobInfo info = Wait(m_client->DescribeJob(m_vault, job.JobId));
  while (!info.Completed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    info = Wait(m_client->DescribeJob(m_vault, job.JobId));
  }
  // Reached on completion or on timeout; in the second case the job's log text shows where it
  // stopped.
  ASSERT_TRUE(info.Completed) << info.ToString();
  EXPECT_EQ(glacier::GetOptionalValue(info.ArchiveId), m_archiveId);

  // With 0 for both numbers the whole archive is expected, so the offset is 0 and the total equals
  // the bytes received.
  const glacier::SArchiveData data = Wait(m_client->GetArchiveJobOutput(m_vault, job.JobId, 0, 0));
  EXPECT_EQ(data.Offset, 0u);
  EXPECT_EQ(data.TotalObjectSize, data.Data.size());
  EXPECT_EQ(amazon_rest::ToHex(amazon_rest::CalcSha256(data.Data.data(), data.Data.size())), m_sha256);
}

TEST_F(GlacierMotoSlow, AnUploadedArchiveIsDeletedThroughTheBackEnd) {
  glacier::SArchiveData archive;
  archive.VaultName = m_vault;
  archive.ArchiveDescription = "from the client";
  // The cast keeps the low 8 bits, so i = 37 gives 259 and is stored as 3. As 7 is odd, the
  // pattern takes all 256 byte values before it repeats.
  for (int i = 0; i < 3000; ++i) archive.Data.push_back(static_cast<std::uint8_t>(i * 7));
  const glacier::SArchiveUploadResult uploaded = Wait(m_client->UploadArchive(archive));
  ASSERT_FALSE(uploaded.ArchiveId.empty());
  // The tree hash in the upload result must equal the one computed here from the same bytes.
  EXPECT_EQ(uploaded.TreeHash, amazon_rest::ToHex(glacier::CalcTreeHash(archive.Data)));

  const util::guid_t clientId = util::guid_t::create_new();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(m_peer->port());
  // The back end is handed only a path text, which names its client by id, so the client must be
  // registered under that id before the path is used. A new id keeps this registration apart from
  // others.
  glacier::GetGlacierClientRegistry().RegisterClient(clientId, endpoint, "us-east-1", "testing", "testing");
  fslib::InstallCloudFsBackends();
  fslib::amazon_glacier_restfs::amazon_glacier_restfs_path_t path;
  path.client_id = clientId;
  path.vault_name = m_vault;
  path.target_id = uploaded.ArchiveId;
  // The path type states the operation that the path is for; this one is meant for deletion.
  path.type = fslib::amazon_glacier_restfs::EAmazonGlacierPathType::remove;
  const std::string text = fslib::amazon_glacier_restfs::SerializeAmazonGlacierRestApiPath(path);
  fslib::GetFsOperations(text, std::make_shared<io::CNetworkTrottlingCtx>())->DeleteFile(text);
  // The archive is gone: moto fails a second deletion.
  EXPECT_THROW(fslib::GetFsOperations(text, std::make_shared<io::CNetworkTrottlingCtx>())->DeleteFile(text),
               std::exception);
}

}  // namespace glacier_moto_test
