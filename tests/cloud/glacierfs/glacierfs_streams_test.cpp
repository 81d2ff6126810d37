// SPDX-License-Identifier: GPL-3.0-or-later
// The Glacier back-end and its streams, opened through the path factory,
// against the fake Glacier service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloud_fs_backends.h"
#include "cloud/glacier/glacier_client.h"
#include "cloud/glacier/glacier_client_registry.h"
#include "cloud/glacier_tree_hash.h"
#include "cloud/glacierfs/glacierfs_file_streams.h"
#include "cloud/glacierfs/glacierfs_operations.h"
#include "cloud/glacierfs/glacierfs_path.h"
#include "cloud/rest_helpers.h"
#include "cloud/s3/s3_client_registry.h"
#include "core/io/in_out.h"
#include "fs/path_factory.h"
#include "io/throttling.h"
#include "logging/cout_multiplexor.h"
#include "tests/cloud/glacier/glacier_peer.h"
#include "tests/cloud/glacier/glacier_wait.h"
#include "tests/support/exception_text.h"
#include "tests/support/time_bounds.h"

namespace glacierfs_streams_test {

namespace glacier = amazon_rest::glacier;
using fslib::amazon_glacier_restfs::amazon_glacier_restfs_path_t;
using fslib::amazon_glacier_restfs::EAmazonGlacierPathType;
using glaciertest::Wait;
using testsupport::what_of;

constexpr std::uint64_t kMiB = 1048576;
// SetUp registers the fake's client under this id and Path() writes it into paths; the id is the
// sole link between a path and the connection its stream uses.
const util::guid_t kClient("{6c1f3b1e-6a55-4c1b-9f39-2b1d4c0e7a01}");

std::vector<std::uint8_t> Bytes(std::size_t size, unsigned seed) { return glaciertest::RandomBytes(size, seed); }

// Gives the lower-level digest in the hex form that the fake's stored archives are compared in.
std::string Sha256Hex(const std::uint8_t* data, std::size_t size) {
  return amazon_rest::ToHex(amazon_rest::CalcSha256(data, size));
}

// Collects the console notifications the write streams send.
class console_t : public io::IInOut {
 public:
  // The console offers no input: it reports its end at once and ReadLine gives an empty line.
  bool IsEof() override { return true; }
  std::string ReadLine() override { return ""; }
  void Write(const std::string& text) override { WriteLine(text); }
  void WriteLine(const std::string& text) override {
    // Notifications can arrive from the threads on which parts finish while the test thread reads,
    // so each access to m_lines takes the lock.
    std::lock_guard guard(m_lock);
    m_lines.push_back(text);
  }
  // Hands out a copy made under the lock, so a caller can walk the lines while more of them
  // arrive.
  std::vector<std::string> Lines() {
    std::lock_guard guard(m_lock);
    return m_lines;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_lines;
};

// GoogleTest builds a new fixture for each test, so the fake service, its client and the console
// start empty. The client registry and the output multiplexor belong to the process and outlive
// the fixture, which is why SetUp binds them again and TearDown detaches the console.
class GlacierFsPeer : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the first call of Fs(), which asks the path factory for the back-end that
    // belongs to a path.
    fslib::InstallCloudFsBackends();
    // m_fake is new for each test, so kClient must be tied to the endpoint of this test's fake
    // before a stream is opened.
    glacier::GetGlacierClientRegistry().RegisterClient(kClient, m_fake.Endpoint(), glaciertest::kPeerRegion,
                                                       glaciertest::kPeerAccessKey, glaciertest::kPeerSecretKey);
    m_multiplexor = io::GetProcessCoutMultiplexor();
    // The REST context and the console must share one multiplexor: what the streams announce
    // through the context reaches m_console by way of the registration below.
    amazon_rest::GetAmazonRestApiEnvironmentContext().SetCoutMultiplexor(m_multiplexor);
    m_multiplexor->Register(m_console);
  }
  // The multiplexor lives on after the test; a console left in it would go on collecting the lines
  // of later tests.
  void TearDown() override { m_multiplexor->Remove(m_console); }

  // The defaults describe an upload that starts from nothing. To resume, the last three arguments
  // must agree with each other: uploadId, 1, kMiB says that part 0 is stored and that writing goes
  // on at byte 1048576.
  static std::string Path(EAmazonGlacierPathType type, const std::string& vault, const std::string& target,
                          const std::string& uploadId = "", std::int64_t nextPart = 0, std::int64_t bytesOffset = 0) {
    amazon_glacier_restfs_path_t path;
    path.client_id = kClient;
    path.vault_name = vault;
    path.target_id = target;
    path.type = type;
    path.multipart_upload_id = uploadId;
    path.next_part = nextPart;
    path.bytes_offset = bytesOffset;
    path.target_descr = "test archive";
    // This prefix ends up in the console lines, and Notifications() filters on it, so the two
    // texts must change together.
    path.progress_prefix = "glacier:";
    return fslib::amazon_glacier_restfs::SerializeAmazonGlacierRestApiPath(path);
  }

  fslib::fs_operations_ptr_t Fs(const std::string& path) {
    return fslib::GetFsOperations(path, std::make_shared<io::CNetworkTrottlingCtx>());
  }

  // The size describes the whole archive, not the rest still to be written: a resumed test passes
  // data.size() although its first parts are already stored.
  fslib::file_wstream_ptr_t OpenWrite(const std::string& path, std::uint64_t size) {
    return Fs(path)->OpenFile4Write(path, size);
  }

  // An upload on the fake with parts of partSize stored for the first
  // `parts` pieces of data.
  std::string StoredUpload(const std::string& vault, std::uint64_t partSize, const std::vector<std::uint8_t>& data,
                           std::uint64_t parts) {
    // Talks to the fake directly, past the stream under test. Each part is waited for, so the
    // parts are stored before a stream resumes the upload. The data must hold at least parts *
    // partSize bytes, because the loop takes full parts only: with 32 MiB and 2 parts it sends
    // bytes 0 to 33554431 and 33554432 to 67108863.
    const std::string id = Wait(m_client->MultipartUploadInit(vault, partSize, "")).MultipartUploadId;
    for (std::uint64_t i = 0; i < parts; ++i)
      Wait(m_client->UploadPart(
          vault, id, i * partSize,
          std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(i * partSize),
                                    data.begin() + static_cast<std::ptrdiff_t>((i + 1) * partSize))));
    return id;
  }

  // Writes data in pieces of the given sizes, in turn, until it is all written.
  static void WriteInPieces(fslib::file_wstream_t& stream, const std::uint8_t* data, std::size_t size,
                            const std::vector<std::size_t>& pieces) {
    std::size_t at = 0;
    // The sizes are taken in rotation and the last piece is cut to what is left. With {333333, 1,
    // 2097157} and 4194311 bytes the writes are 333333, 1, 2097157, 333333, 1 and finally 1430486.
    // The list must not be empty, since the index is taken modulo its length.
    for (std::size_t i = 0; at < size; ++i) {
      const std::size_t piece = std::min(pieces[i % pieces.size()], size - at);
      // A failed ASSERT leaves this helper only; the calling test goes on to its next line.
      ASSERT_EQ(stream.Write(data + at, piece), piece);
      at += piece;
    }
  }

  std::vector<std::string> Notifications() {
    std::vector<std::string> found;
    // The prefix is 19 characters long, so what is kept is the bytes done, the parts done and the
    // upload id, such as "4194304/4/" followed by the id.
    for (const std::string& line : m_console->Lines())
      if (line.rfind("--asyncNtf:glacier:", 0) == 0) found.push_back(line.substr(19));
    return found;
  }

  // Must stay above m_client, whose initializer uses it; members are also destroyed in reverse
  // order, so the client goes before the fake.
  glaciertest::fake_glacier_t m_fake;
  std::unique_ptr<glacier::CAmazonGlacierRestApiClient> m_client = m_fake.Client();
  std::shared_ptr<io::CCoutMultiplexor> m_multiplexor;
  std::shared_ptr<console_t> m_console = std::make_shared<console_t>();
};

// The path names a vault and an archive that were not created, so an answer that depended on the
// service could not come out as expected here.
TEST_F(GlacierFsPeer, BackEndAnswersItsTableWithoutAskingTheService) {
  const std::string del = Path(EAmazonGlacierPathType::remove, "no-such-vault", "no-such-archive");
  const fslib::fs_operations_ptr_t fs = Fs(del);
  ASSERT_NE(std::dynamic_pointer_cast<fslib::amazon_glacier_restfs::amazon_glacier_restfs_operations_t>(fs), nullptr);
  // Existence is reported as true without a lookup, so callers cannot use it to find out whether
  // an archive is there.
  EXPECT_TRUE(fs->IsFileExist(del));
  EXPECT_TRUE(fs->IsDirExist(del));
  EXPECT_FALSE(fs->IsRenameSupported());
  std::string target;
  EXPECT_FALSE(fs->TryGetSymLinkInfo(del, target));
  const std::pair<std::function<void()>, std::string> refusals[] = {
      {[&] { fs->CreateDir(del); },
       "Amazon Glacier Rest API FS doesn't support folder operations. Folder path: [" + del + "]"},
      {[&] { fs->OpenDisk4Read(del); },
       "Amazon Glacier Rest API FS doesn't support disk operations. Disk path: [" + del + "]"},
      {[&] { fs->RenameFile("a", "b"); },
       "Amazon Glacier Rest API FS doesn't support rename operation. Current path: [a], new path: [b]"},
      {[&] { fs->GetBackupMedia(); }, "Amazon Glacier Rest API FS doesn't support backup media"},
      {[&] { fs->GetFileMetadata(del); }, "Amazon Glacier Rest API FS doesn't support file metadata"},
      {[&] { fs->CreateSymLink("l", "c"); },
       "Amazon Glacier Rest API FS doesn't support symlink creation. Link path: [l], content: [c]"},
      {[&] { fs->EnumerateDirectoryContent(del); },
       "Amazon Glacier Rest API FS doesn't support directory content enumeration. Path: [" + del + "]"}};
  // The texts are compared whole, so each refusal must come out without an outer wrapper and name
  // the path or paths it was given.
  for (const auto& [call, text] : refusals) EXPECT_EQ(what_of(call), text);
  EXPECT_TRUE(glaciertest::RequestLines(m_fake, "").empty()) << m_fake.Peer().output();
}

// Uploads into one folder must not share a target, so the file name does not decide it: both calls
// pass "one" and still get different ids.
TEST_F(GlacierFsPeer, MergePathMakesAFreshUploadTargetEveryTime) {
  // Client and vault only: no "type", no "target_id".
  const std::string folderText = std::string(fslib::amazon_glacier_restfs::kAmazonGlacierRestApiPathPrefix) +
                                 "<path client_id=\"" + util::guid_to_astr(kClient) + "\" vault_name=\"v\" />";
  const fslib::fs_operations_ptr_t fs = Fs(folderText);
  const std::string first = fs->MergePath(folderText, "one");
  const std::string second = fs->MergePath(folderText, "one");
  // The folder path has neither type nor target, so parsing with allowPartial false succeeds only
  // because MergePath has filled in both.
  const auto a = fslib::amazon_glacier_restfs::ParseAmazonGlacierRestApiPath(first, false);
  const auto b = fslib::amazon_glacier_restfs::ParseAmazonGlacierRestApiPath(second, false);
  EXPECT_NE(a.target_id, b.target_id);
  // The target has to be the text of a GUID, because the archive id of a finished upload is later
  // taken from the registry under that GUID.
  EXPECT_FALSE(util::astr_to_guid(a.target_id).is_null());
  EXPECT_EQ(a.type, EAmazonGlacierPathType::upload);
  EXPECT_EQ(a.vault_name, "v");
  EXPECT_EQ(a.client_id, kClient);
}

TEST_F(GlacierFsPeer, DeleteFileDeletesTheArchiveNamedByTheTargetId) {
  glacier::SArchiveData archive;
  archive.VaultName = "v";
  archive.Data = Bytes(100, 1);
  // The archive id is assigned by the service at upload, and for a delete path that id itself is
  // the target_id.
  const std::string id = Wait(m_client->UploadArchive(archive)).ArchiveId;
  const std::string path = Path(EAmazonGlacierPathType::remove, "v", id);
  Fs(path)->DeleteFile(path);
  EXPECT_EQ(glaciertest::RequestLines(m_fake, "DELETE /-/vaults/v/archives/" + id).size(), 1u);
  // The second delete is not swallowed: the service's own error code has to come through the
  // back-end's text.
  const std::string again = what_of([&] { Fs(path)->DeleteFile(path); });
  EXPECT_NE(again.find("ResourceNotFoundException"), std::string::npos) << again;
}

// The path type decides the direction of a stream: writing needs upload and reading needs
// download, while a delete path opens for neither. The checks look for both the cause and the
// outer text with the path, so the wrapper must keep the inner message.
TEST_F(GlacierFsPeer, StreamsRefuseAPathOfTheWrongKind) {
  const std::string download = Path(EAmazonGlacierPathType::download, "v", "job");
  const std::string remove = Path(EAmazonGlacierPathType::remove, "v", "archive");
  // A well-formed GUID target leaves the type as the thing that is wrong with this path for
  // reading.
  const std::string upload = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(util::guid_t::create_new()));
  for (const std::string& path : {download, remove}) {
    const std::string text = what_of([&] { OpenWrite(path, 10); });
    EXPECT_NE(text.find("Incorrect path type (expected 'upload')"), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to open Amazon Glacier Rest API write stream. Path: [" + path + "]"),
              std::string::npos);
  }
  const std::string text = what_of([&] { Fs(upload)->OpenFile4Read(upload); });
  EXPECT_NE(text.find("Incorrect path type (expected 'download')"), std::string::npos) << text;
  EXPECT_NE(text.find("Failed to open Amazon Glacier Rest API read stream. Path: [" + upload + "]"), std::string::npos);
}

TEST_F(GlacierFsPeer, UnregisteredClientIdFailsTheOpen) {
  // Built by hand because Path() puts in kClient, the one id that SetUp registers. The error is
  // expected from the open itself, before anything is read.
  amazon_glacier_restfs_path_t path;
  path.client_id = util::guid_t("{00000000-0000-0000-0000-0000000000aa}");
  path.vault_name = "v";
  path.target_id = "job";
  path.type = EAmazonGlacierPathType::download;
  const std::string text = fslib::amazon_glacier_restfs::SerializeAmazonGlacierRestApiPath(path);
  const std::string error = what_of([&] { Fs(text)->OpenFile4Read(text); });
  EXPECT_NE(error.find("Unable to find Amazon Glacier Rest API client by id: {00000000-0000-0000-0000-0000000000aa}"),
            std::string::npos)
      << error;
}

TEST_F(GlacierFsPeer, ReadStreamReadsTheJobOutputWithinItsSize) {
  const std::string path = Path(EAmazonGlacierPathType::download, "outputs", "three-mib");
  const fslib::file_rstream_ptr_t stream = Fs(path)->OpenFile4Read(path);
  ASSERT_EQ(stream->GetSize(), 3 * kMiB);
  std::vector<std::uint8_t> whole(3 * kMiB);
  // Each read must fill its whole MiB, and the stream moves its own position on between the calls.
  for (std::uint64_t at = 0; at < 3 * kMiB; at += kMiB) ASSERT_EQ(stream->Read(whole.data() + at, kMiB), kMiB);
  const glacier::SJobInfo job = Wait(m_client->DescribeJob("outputs", "three-mib"));
  // The job's tree hash covers the complete output, so a piece that was repeated, lost or put in
  // the wrong place shows here.
  EXPECT_EQ(amazon_rest::ToHex(glacier::CalcTreeHash(whole)), glacier::GetOptionalValue(job.SHA256TreeHash));

  std::uint8_t spare[16];
  EXPECT_EQ(stream->Read(spare, sizeof spare), 0u);  // at the end
  // Four bytes before the end, a request for 16 must be cut to 4 and not ask the service for a
  // range beyond the output.
  stream->SeekTo(3 * kMiB - 4);
  EXPECT_EQ(stream->Read(spare, sizeof spare), 4u);  // only up to the size
  EXPECT_EQ(std::vector<std::uint8_t>(spare, spare + 4), std::vector<std::uint8_t>(whole.end() - 4, whole.end()));
  // Going back to the start leaves data to read, so the 0 that follows comes from the requested
  // length and not from the end of the stream.
  stream->SeekTo(0);
  EXPECT_EQ(stream->Read(spare, 0), 0u);
  const auto gets = glaciertest::RequestLines(m_fake, "GET /-/vaults/outputs/jobs/three-mib/output");
  // Three reads of a MiB and the one of 4 bytes make four requests; the read at the end and the
  // read of 0 bytes must send none.
  EXPECT_EQ(gets.size(), 4u) << m_fake.Peer().output();
}

TEST_F(GlacierFsPeer, ReadStreamRefusesAnAnswerOutsideTheRangeAskedFor) {
  const std::string path = Path(EAmazonGlacierPathType::download, "outputs", "ignorerange");
  const fslib::file_rstream_ptr_t stream = Fs(path)->OpenFile4Read(path);
  std::vector<std::uint8_t> buffer(kMiB);
  // Moving off byte 0 makes the requested range differ from the start of the output, so an answer
  // that begins at the start can be told from the right one.
  stream->SeekTo(kMiB);
  EXPECT_THROW(stream->Read(buffer.data(), kMiB), std::exception);

  const std::string shiftedPath = Path(EAmazonGlacierPathType::download, "outputs", "shifted");
  const fslib::file_rstream_ptr_t shifted = Fs(shiftedPath)->OpenFile4Read(shiftedPath);
  // The read asks from byte 0 and the answer says it begins at 1. The stream must check the start
  // it is told, or shifted bytes would pass as good data.
  EXPECT_EQ(what_of([&] { shifted->Read(buffer.data(), kMiB); }), "Retrivied data starts at [1], expected [0]");
}

// The archive has 5242887 bytes. Part 0 is stored beforehand, the stream adds parts 1 to 4 of 1
// MiB each and a last part of 7 bytes, which makes six in all. The piece sizes do not match the
// part size, so the stream has to cut and join the writes itself.
TEST_F(GlacierFsPeer, WriteStreamOfSmallPartsUploadsAnnouncesAndRegistersTheArchive) {
  // A resumed upload takes the stored parts' size, so 1 MiB parts are possible.
  const std::vector<std::uint8_t> data = Bytes(5 * kMiB + 7, 2);
  const std::string uploadId = StoredUpload("v", kMiB, data, 1);
  const util::guid_t target = util::guid_t::create_new();
  const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target), uploadId, 1, kMiB);
  {
    const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
    // A seek to the current position is accepted, and on a resumed stream that position already
    // includes the stored part. A seek to another place is refused, as the next line shows.
    EXPECT_EQ(stream->Seek(kMiB), kMiB);
    EXPECT_NE(what_of([&] { stream->Seek(0); })
                  .find("Seek is not supported for Amazon Glacier Rest API stream. Seek offset: [0], current offset: "
                        "[1048576]"),
              std::string::npos);
    WriteInPieces(*stream, data.data() + kMiB, data.size() - kMiB, {333333, 1, 2 * kMiB + 5});
    stream->Flush();
    stream->Close(nullptr);
    stream->Close(nullptr);  // a second close does nothing
  }
  // The key is the target GUID from the path, not the multipart upload id of the service. Taking
  // the archive id also removes it, so the second call throws.
  const std::string archiveId = glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target);
  EXPECT_THROW(glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target), std::exception);
  const glaciertest::stored_archive_t stored = glaciertest::StoredArchive(*m_client, "v", archiveId);
  EXPECT_EQ(stored.size, data.size());
  EXPECT_EQ(stored.sha256, Sha256Hex(data.data(), data.size()));
  // The tree hash covers the part stored before the stream was opened too, so a stream that hashed
  // just its own bytes would fail here.
  EXPECT_EQ(stored.treeHash, amazon_rest::ToHex(glacier::CalcTreeHash(data)));

  const std::vector<std::string> notes = Notifications();
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes.back(), std::to_string(data.size()) + "/6/" + uploadId);
  // The part count stands after the first slash, and stoull stops at the next one: "5242887/6/"
  // followed by the id gives 6.
  for (std::size_t i = 1; i < notes.size(); ++i)
    EXPECT_LT(std::stoull(notes[i - 1].substr(notes[i - 1].find('/') + 1)),
              std::stoull(notes[i].substr(notes[i].find('/') + 1)))
        << "the run must grow with every notification";
}

// The count in a notification is a promise that the upload can be resumed from there, so it may
// cover only parts finished without a gap from the start. With part 1 held back, parts 2 and 3
// stay unannounced; when part 1 is done the run goes straight to 4.
TEST_F(GlacierFsPeer, ANotificationWaitsUntilTheGapBeforeAFinishedPartCloses) {
  const std::vector<std::uint8_t> data = Bytes(4 * kMiB, 3);
  const std::string uploadId = StoredUpload("slowsecond", kMiB, data, 1);
  const std::string path = Path(EAmazonGlacierPathType::upload, "slowsecond",
                                util::guid_to_astr(util::guid_t::create_new()), uploadId, 1, kMiB);
  const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
  // Parts 2 and 3 finish while part 1 is held back.
  stream->Write(data.data() + kMiB, 3 * kMiB);
  // Flush waits for the parts already sent, so the notes can be checked before the stream is
  // closed.
  stream->Flush();
  const std::vector<std::string> notes = Notifications();
  ASSERT_FALSE(notes.empty());
  for (const std::string& note : notes) {
    EXPECT_EQ(note.find("/2/"), std::string::npos) << note;
    EXPECT_EQ(note.find("/3/"), std::string::npos) << note;
  }
  // 4194304 is four parts of 1 MiB, with the part stored beforehand counted in.
  EXPECT_EQ(notes.back(), "4194304/4/" + uploadId);
  stream->Close(nullptr);
}

// Parts are sent in the background, so a failure shows up in a later call and not in the write
// that caused it. The rows cover two kinds of failure found by Flush, and one where Close is the
// first call to find it.
TEST_F(GlacierFsPeer, AFailedPartFailsEveryLaterCallAbortsTheUploadAndRegistersNoArchive) {
  struct row_t {
    const char* vault;
    bool flushFirst;
  };
  for (const row_t row : {row_t{"fault500", true}, row_t{"faultcut", true}, row_t{"fault500", false}}) {
    SCOPED_TRACE(std::string(row.vault) + (row.flushFirst ? " flush" : " close"));
    const std::vector<std::uint8_t> data = Bytes(4 * kMiB, 4);
    const std::string uploadId = StoredUpload(row.vault, kMiB, data, 1);
    const util::guid_t target = util::guid_t::create_new();
    const std::string path =
        Path(EAmazonGlacierPathType::upload, row.vault, util::guid_to_astr(target), uploadId, 1, kMiB);
    const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
    stream->Write(data.data() + kMiB, 3 * kMiB);  // part 1 fails at the fake
    if (row.flushFirst) {
      EXPECT_NE(what_of([&] { stream->Flush(); }).find("Failed to flush Amazon Glacier Rest API write stream"),
                std::string::npos);
      // Once a failure has been reported the stream stays failed: more data is refused, since an
      // archive with a missing part could not be completed.
      EXPECT_NE(what_of([&] { stream->Write(data.data(), 10); }).find("failed earlier"), std::string::npos);
      EXPECT_NE(what_of([&] { stream->Flush(); }).find("failed earlier"), std::string::npos);
    }
    const std::string closed = what_of([&] { stream->Close(nullptr); });
    // Close reports the failure even if Flush has already done so; otherwise a caller that checks
    // just Close would take the upload for finished.
    EXPECT_NE(closed.find("Failed to close Amazon Glacier Rest API write stream"), std::string::npos) << closed;
    // The first Close ends the stream although it throws, so a repeated call does nothing.
    EXPECT_EQ(what_of([&] { stream->Close(nullptr); }), testsupport::kNoException);
    EXPECT_FALSE(Wait(m_client->IsMultipartUploadIdAlive(row.vault, uploadId)));
    EXPECT_THROW(glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target), std::exception);
    // The blank after the id ends the request path, so this looks for the POST that completes the
    // upload. None may be sent after a failed part.
    EXPECT_TRUE(glaciertest::RequestLines(
                    m_fake, std::string("POST /-/vaults/") + row.vault + "/multipart-uploads/" + uploadId + " ")
                    .empty());
  }
}

TEST_F(GlacierFsPeer, ClosingAStreamWithoutAByteFailsAndAbortsTheUpload) {
  const util::guid_t target = util::guid_t::create_new();
  const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target));
  const fslib::file_wstream_ptr_t stream = OpenWrite(path, 0);
  // Writing 0 zeroes is allowed but counts as no data, so the stream is still empty when it is
  // closed.
  EXPECT_EQ(stream->WriteZeroes(0), 0u);
  const std::string closed = what_of([&] { stream->Close(nullptr); });
  EXPECT_NE(closed.find("No data was written"), std::string::npos) << closed;
  // The listing must be empty, because an upload left open would stay at the service with no
  // stream to finish it.
  const glacier::SMultipartUploadList uploads = Wait(m_client->MultipartUploadGetList("v"));
  EXPECT_TRUE(uploads.UploadsList.empty());
  EXPECT_THROW(glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target), std::exception);
}

TEST_F(GlacierFsPeer, WriteZeroesWritesThatManyZeroBytes) {
  const util::guid_t target = util::guid_t::create_new();
  const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target));
  {
    // The size given here is larger than the 2097158 bytes written below. Close must go by the
    // bytes that really came, not by the size announced at the open.
    const fslib::file_wstream_ptr_t stream = OpenWrite(path, 3 * kMiB);
    const std::uint8_t one = 7;
    // One byte other than zero moves the zeroes off the start of the part and shows that they are
    // added after the earlier data and do not overwrite it.
    stream->Write(&one, 1);
    EXPECT_EQ(stream->WriteZeroes(2 * kMiB + 5), 2 * kMiB + 5);
    // The position is 1 + 2097157 = 2097158; seeking to the current place is the way to check it
    // from outside.
    EXPECT_EQ(stream->Seek(2 * kMiB + 6), 2 * kMiB + 6);
    stream->Close(nullptr);
  }
  std::vector<std::uint8_t> expected(2 * kMiB + 6, 0);
  expected[0] = 7;
  const std::string archiveId = glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target);
  EXPECT_EQ(glaciertest::StoredArchive(*m_client, "v", archiveId).sha256, Sha256Hex(expected.data(), expected.size()));
}

// Adds nothing to the fixture; the separate suite name lets the long tests be chosen or left out
// with a GoogleTest filter.
class GlacierFsSlowPeer : public GlacierFsPeer {};

// Part continuations finish on the task library's threads while the writer
// goes on writing and the next parts start; run under ThreadSanitizer.
TEST_F(GlacierFsSlowPeer, StressManySmallPartsFinishWhileTheWriterGoesOn) {
  for (unsigned round = 0; round < 2; ++round) {
    // 20 MiB and 11 bytes in 1 MiB parts make 21: part 0 stored beforehand, 19 full parts and a
    // last one of 11 bytes. The seed changes with the round, so data from the first round cannot
    // pass in the second.
    const std::vector<std::uint8_t> data = Bytes(20 * kMiB + 11, 10 + round);
    const std::string uploadId = StoredUpload("v", kMiB, data, 1);
    const util::guid_t target = util::guid_t::create_new();
    const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target), uploadId, 1, kMiB);
    {
      const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
      // The middle size spans several parts in a single write, while the others leave a part
      // partly filled between calls.
      WriteInPieces(*stream, data.data() + kMiB, data.size() - kMiB, {65537, 3 * kMiB + 1, 1});
      if (round == 0) stream->Close(nullptr);  // round 1 closes in the destructor
    }
    // Must come after the block above, since in round 1 it is the destructor that completes the
    // upload and registers the archive id.
    const std::string archiveId = glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target);
    EXPECT_EQ(glaciertest::StoredArchive(*m_client, "v", archiveId).sha256, Sha256Hex(data.data(), data.size()));
    const std::vector<std::string> notes = Notifications();
    ASSERT_FALSE(notes.empty());
    // The console keeps the lines of both rounds, so the last line is the one to compare, and the
    // upload id ties it to this round.
    EXPECT_EQ(notes.back(), std::to_string(data.size()) + "/21/" + uploadId);
  }
}

// A new upload has no stored parts to take a size from, so the stream uses its own 32 MiB. The
// 104857603 bytes split into three parts of 33554432 and one of 4194307, which gives the four PUT
// requests counted below.
TEST_F(GlacierFsSlowPeer, WriteStreamOf32MiBPartsGivesOneArchiveEqualToTheInput) {
  const std::vector<std::uint8_t> data = Bytes(100 * kMiB + 3, 5);
  const util::guid_t target = util::guid_t::create_new();
  const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target));
  std::string uploadId;
  {
    const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
    WriteInPieces(*stream, data.data(), data.size(), {7 * kMiB + 1, 13, 5 * kMiB + 333});
    stream->Close(nullptr);
  }
  EXPECT_EQ(glaciertest::RequestLines(m_fake, "PUT /-/vaults/v/multipart-uploads/").size(), 4u);
  const std::vector<std::string> notes = Notifications();
  ASSERT_FALSE(notes.empty());
  // The stream starts this upload itself and the test never receives the id, so it is read from
  // behind the last slash of a notification.
  uploadId = notes.front().substr(notes.front().rfind('/') + 1);
  EXPECT_EQ(notes.front(), "33554432/1/" + uploadId);
  EXPECT_EQ(notes.back(), "104857603/4/" + uploadId);
  const std::string archiveId = glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target);
  const glaciertest::stored_archive_t stored = glaciertest::StoredArchive(*m_client, "v", archiveId);
  EXPECT_EQ(stored.size, data.size());
  EXPECT_EQ(stored.sha256, Sha256Hex(data.data(), data.size()));
  EXPECT_EQ(stored.treeHash, amazon_rest::ToHex(glacier::CalcTreeHash(data)));
}

// Two stored parts of 32 MiB end at byte 67108864, which is why the path carries next_part 2 and
// that offset. The remaining 37748739 bytes make one full part and one of 4194307.
TEST_F(GlacierFsSlowPeer, AResumedWriteTakesTheRestAndCompletesTheWholeArchive) {
  const std::vector<std::uint8_t> data = Bytes(100 * kMiB + 3, 6);
  const std::string uploadId = StoredUpload("v", 32 * kMiB, data, 2);
  const util::guid_t target = util::guid_t::create_new();
  const std::string path = Path(EAmazonGlacierPathType::upload, "v", util::guid_to_astr(target), uploadId, 2, 67108864);
  {
    const fslib::file_wstream_ptr_t stream = OpenWrite(path, data.size());
    EXPECT_EQ(stream->Seek(67108864), 67108864u);
    WriteInPieces(*stream, data.data() + 67108864, data.size() - 67108864, {3 * kMiB + 17});
    stream->Close(nullptr);
  }
  const std::string archiveId = glacier::GetGlacierClientRegistry().TakeArchiveIdByUploadId(target);
  const glaciertest::stored_archive_t stored = glaciertest::StoredArchive(*m_client, "v", archiveId);
  EXPECT_EQ(stored.size, data.size());
  // The digest is taken over the complete input, so it holds only if the parts stored earlier and
  // those of the stream join without a gap or an overlap.
  EXPECT_EQ(stored.sha256, Sha256Hex(data.data(), data.size()));
}

// Write must not buffer without limit when the service is slow. Nine parts of 32 MiB are needed,
// because eight fill the 256 MiB exactly and the ninth is the first that has to wait.
TEST_F(GlacierFsSlowPeer, ASlowPartHoldsWriteAtTheBufferLimit) {
  const std::string path =
      Path(EAmazonGlacierPathType::upload, "slowdiscard", util::guid_to_astr(util::guid_t::create_new()));
  const fslib::file_wstream_ptr_t stream = OpenWrite(path, 9 * 32 * kMiB);
  const std::vector<std::uint8_t> part(32 * kMiB, 0x5a);
  // Eight parts in flight reach the 256 MiB limit; the ninth write waits
  // for the oldest, which the fake answers only after a second.
  for (int i = 0; i < 8; ++i) stream->Write(part.data(), part.size());
  // The clock starts after the eight writes, so their copying time cannot make the check pass.
  const auto start = std::chrono::steady_clock::now();
  stream->Write(part.data(), part.size());
  // The bound is well below the second that the fake holds a part, because the oldest part has
  // been under way while the other writes were made.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  stream->Close(nullptr);
}

}  // namespace glacierfs_streams_test
