// SPDX-License-Identifier: GPL-3.0-or-later
// The remote storage factory against tests/fixtures/pod_service.py, reached the way the program
// reaches it: the factory lookup for a path on another extent, through a remote extent connector.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StgLib/stglib/remote/extent_fs_stg_factory.h"
#include "StgLib/stglib/remote/proxy_restore_stg.h"
#include "StgLib/stglib/remote/proxy_stg.h"
#include "StgLib/stglib/remote/proxy_stg_extent.h"
#include "StgLib/stglib/shared/restorepoint/rnd_fib_reader.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/file_restore_point_impl.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"
#include "StgLib/stglib/stg_factory_lookup.h"
#include "StgLib/stglib/stg_lib_context.h"
#include "compression/safe_compressor.h"
#include "crypto/keyset.h"
#include "io/block/buf.h"
#include "io/throttling.h"
#include "tests/StgLib/remote/remote_stg_session.h"
#include "tests/StgLib/stg_test_support.h"
#include "tests/support/exception_text.h"
#include "tests/support/pod_extent_connector.h"
#include "tests/transfer/transfer_test_support.h"

namespace extent_fs_stg_factory_test {

using remote_stg_test::count_of;
using remote_stg_test::describe;
using remote_stg_test::run_typed_cases;
using remote_stg_test::session_t;
using remote_stg_test::typed_case_t;
using stglib::CExtentFsStgFactory;
using stglib::CStgPath;
using stglib::IStgFactory;
using testing::HasSubstr;
using testing::Not;
using testsupport::first_msg_of;

// The extent that the lookup must ask the connector for. It is part of the path text and is
// compared again with the GUID the connector recorded.
const std::string kRemoteExtent = "{4b1e0f7c-0d6a-4b5e-9a55-2f3c1d0e9b71}";
const std::string kArchive = "{0a0b0c0d-0e0f-1011-1213-141516171819}";

CStgPath remote_path(const std::string& path) { return CStgPath("ExtentExFS[" + kRemoteExtent + "]HostFS://" + path); }

// The service behind a remote extent connector installed in a fresh storage library context.
class ExtentFsStgFactoryTest : public stgtest::fresh_context_test_t {
 protected:
  // The base class goes first, because it provides the fresh library context that is then
  // initialised with the connector. The connector needs the session's invoker, so the session has
  // to exist by then, which it does as a member.
  void SetUp() override {
    fresh_context_test_t::SetUp();
    m_connector = std::make_shared<testsupport::pod_extent_connector_t>(util::guid_t::create_new(), m_session.invoker);
    stglib::CStgLibContext::Get()->Init(nullptr, m_connector, nullptr);
  }

  // Goes through the general lookup and not through a constructor, so extent resolution, creation
  // of the remote object and its Init are all part of what is tested.
  std::shared_ptr<IStgFactory> factory(const std::string& path) {
    return stglib::GetStgFactoryForPath(std::make_shared<io::CRepositoryThrottlingCtx>(), remote_path(path));
  }

  // Declared before the connector, which is made from this session's invoker. Members are
  // destroyed in reverse order, so the fixture lets go of the connector first.
  session_t m_session;
  std::shared_ptr<testsupport::pod_extent_connector_t> m_connector;
};

TEST_F(ExtentFsStgFactoryTest, EachLookupMakesAndInitialisesItsOwnRemoteFactory) {
  auto first = factory("/stg.ksf");
  auto second = factory("/stg.ksf");
  ASSERT_NE(std::dynamic_pointer_cast<CExtentFsStgFactory>(first), nullptr);
  EXPECT_NE(first, second);
  // Two lookups ask the connector twice, which together with the differing pointers shows that
  // nothing is cached. The count is taken before the failing lookup below, which would add to it.
  ASSERT_EQ(m_connector->asked().size(), 2u);
  EXPECT_EQ(util::guid_to_astr(m_connector->asked()[0]), kRemoteExtent);
  // Releasing the factories makes them delete their remote objects. It has to happen before
  // finish(), or the deletions could not be found in the output.
  first.reset();
  second.reset();
  // A failed Init deletes the object it made.
  const std::string what = testsupport::what_of([&] { factory("/fail-init.ksf"); });
  // Both texts have to be there: the service's own reason and the line added on this side that
  // names the platform.
  EXPECT_THAT(what, HasSubstr("Init refused"));
  EXPECT_THAT(what, HasSubstr("Cannot create remote storage factory for platform HostFS."));
  const std::string out = m_session.finish();
  // One unbroken piece of output, so creation, Init and the argument types must follow each other
  // directly. The object id in the Init line, 101, is the one given to the first factory.
  EXPECT_THAT(out, HasSubstr("RECV 0 CreatePodObject ClassName=FsStgFactory\n"
                             "RECV 0 InvokePodObject ClassName=FsStgFactory FsPath=/stg.ksf MethodName=Init "
                             "ObjId=101 Platform=HostFS\n"
                             "TYPED FsStgFactory.Init FsPath:1 Platform:1\n"));
  EXPECT_THAT(out, HasSubstr("MethodName=Init ObjId=102 "));
  // Objects 101 and 102 belong to the two released factories and 103 to the one whose Init failed.
  // A count of exactly one catches a leaked object as well as a double deletion.
  for (const std::string id : {"101", "102", "103"})
    EXPECT_EQ(count_of(out, "DeletePodObject ClassName=FsStgFactory ObjId=" + id + "\n"), 1u) << id;
}

TEST_F(ExtentFsStgFactoryTest, CarriedOperationsSendTheirMethodAndArgumentTypesAndReadTheirResults) {
  // The one factory that all the rows call, hence ObjId=101 throughout. The last step before the
  // session ends is to release it.
  auto f = factory("/stg.ksf");
  const CStgPath path = remote_path("/stg.ksf");
  // The request line's values from the method name on, for a call on `path`.
  const auto sent = [](const std::string& method) {
    // Values appear in the request line sorted by name, so this tail fits calls whose other
    // arguments sort before FsPath. RenameFile and SetWinFileIntegrityStream have names that fall
    // elsewhere and spell out their lines in full.
    return "FsPath=/stg.ksf MethodName=" + method + " ObjId=101 Platform=HostFS\n";
  };
  // TYPED lines name the arguments with their tags: 1 text, 3 bool, 5 u16, 7 u32, 10 GUID.
  const std::vector<typed_case_t> cases = {
      {[&] {
         // The archive id is written inside the brackets, after the extent. It must leave the path
         // and travel as an argument of its own, ArchRepoId, tagged as a GUID and not as text.
         const CStgPath archived("ExtentExFS[" + kRemoteExtent + ",arch=" + kArchive + "]HostFS:///stg.ksf");
         // 4294967295 is the largest value that a u32 holds, so it must go through unharmed. One
         // more is refused, as the test on numbers that do not fit shows.
         EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyStg>(
                       f->Open4Write(archived, 4294967295u, 7, nullptr, nullptr)),
                   nullptr);
       },
       "TYPED FsStgFactory.Open4Write ArchRepoId:10 BlockSize4NewStg:7 ClusterAlign:5 FsPath:1 Platform:1\n",
       "ArchRepoId=" + kArchive + " BlockSize4NewStg=4294967295 ClassName=FsStgFactory ClusterAlign=7 " +
           sent("Open4Write")},
      {[&] { EXPECT_EQ(f->GetStgVersion(path), 9u); }, "TYPED FsStgFactory.GetStgVersion FsPath:1 Platform:1\n",
       sent("GetStgVersion")},
      {[&] {
         // The list starts with an entry of the caller's. A size of 3 after the call shows that
         // the two entries answered were added behind it and did not replace it.
         std::vector<stglib::tstg::SStgItemInfo> items{{0, "mine", 9}};
         f->GetStgDir(path, items);
         // Guards the indexing below. Inside a lambda a failed ASSERT leaves the lambda alone, so
         // the remaining rows still run.
         ASSERT_EQ(items.size(), 3u);
         EXPECT_EQ(items[1].name, "a.ksf");
         EXPECT_EQ(items[1].size, 100u);
         EXPECT_EQ(items[2].kind, 1);
       },
       "TYPED FsStgFactory.GetStgDir FsPath:1 Platform:1\n", sent("GetStgDir")},
      {[&] { EXPECT_TRUE(f->IsStgExists(path)); }, "TYPED FsStgFactory.IsStgExists FsPath:1 Platform:1\n",
       sent("IsStgExists")},
      {[&] { f->RemoveFile(path); }, "TYPED FsStgFactory.RemoveFile FsPath:1 Platform:1\n", sent("RemoveFile")},
      {[&] { f->RenameFile(remote_path("/old.ksf"), remote_path("/new.ksf")); },
       "TYPED FsStgFactory.RenameFile NewFsPath:1 NewPlatform:1 OldFsPath:1 OldPlatform:1\n",
       "NewFsPath=/new.ksf NewPlatform=HostFS ObjId=101 OldFsPath=/old.ksf OldPlatform=HostFS\n"},
      {[&] { f->CreateEmptyFile(path); }, "TYPED FsStgFactory.CreateEmptyFile FsPath:1 Platform:1\n",
       sent("CreateEmptyFile")},
      {[&] {
         std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
         f->VerifyMeta(path, layer);
       },
       "TYPED FsStgFactory.VerifyMeta FsPath:1 Platform:1\n", sent("VerifyMeta")},
      {[&] {
         // The proxy is used for a real read and not just checked for its type, so the object id
         // in the answer must lead to a working remote extent.
         const auto extent = f->OpenRawExtent(path);
         ASSERT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyStgExtent>(extent), nullptr);
         unsigned char bytes[3] = {};
         extent->Read(250, bytes, sizeof(bytes));
         // The bytes at offsets 250 and 251 are 250 and 0. A read that started one byte off would
         // give other values, so this pins the offset as well as the data.
         EXPECT_EQ(bytes[0], 250);
         EXPECT_EQ(bytes[1], 0);
       },
       "TYPED FsStgFactory.OpenRawExtent AsyncRead:3 FsPath:1 Platform:1\n",
       "AsyncRead=0 ClassName=FsStgFactory " + sent("OpenRawExtent")},
      // The asynchronous open starts the extent's reader on a data connection of its own.
      {[&] {
         // Uses the same remote method as the plain open; the flag AsyncRead=1 is the difference
         // in the request. The proxy is released at the end of the expression.
         EXPECT_NE(std::dynamic_pointer_cast<stglib::pod::CProxyStgExtent>(f->OpenAsyncRawExtent(path)), nullptr);
       },
       "TYPED FsStgFactory.OpenRawExtent AsyncRead:3 FsPath:1 Platform:1\n",
       "AsyncRead=1 ClassName=FsStgFactory " + sent("OpenRawExtent")},
      {[&] {
         // These operations are called on the concrete class. The cast is to a reference, so a
         // factory of another type throws here and does not go on as a null pointer.
         auto& remote = dynamic_cast<CExtentFsStgFactory&>(*f);
         // This row makes four calls but has two texts to look for: the typed line belongs to the
         // sparse query and the request line to this setter, whose true is sent as
         // IntegrityEnable=1.
         remote.SetWinFileIntegrityStream(path, true);
         EXPECT_TRUE(remote.IsWinFileIntegrityStreamEnabled(path));
         EXPECT_TRUE(remote.IsCifsSyntheticCompatible(path));
         EXPECT_TRUE(remote.IsWinFileSparse(path));
       },
       "TYPED FsStgFactory.IsWinFileSparse FsPath:1 Platform:1\n",
       "FsPath=/stg.ksf IntegrityEnable=1 MethodName=SetWinFileIntegrityStream ObjId=101 Platform=HostFS\n"},
  };
  // Runs the rows and returns the session's output. The callback drops the factory, the step that
  // other tests do by hand before finish().
  const std::string out = run_typed_cases(m_session, cases, [&] { f.reset(); });
  // The rename names both paths by their own argument names and no other.
  EXPECT_THAT(out, Not(HasSubstr("TYPED FsStgFactory.RenameFile FsPath")));
  // The storage and the extent opened above are remote objects of their own, with ids 30 and 10,
  // and each is checked under its own class name.
  EXPECT_THAT(out, HasSubstr("CheckPodObject ClassName=Stg ObjId=30"));
  EXPECT_THAT(out, HasSubstr("CheckPodObject ClassName=StgExtent ObjId=10"));
}

TEST_F(ExtentFsStgFactoryTest, NumbersThatDoNotFitFailWithTheirOperationsLine) {
  auto f = factory("/stg.ksf");
  // 4294967296 is 2^32, one more than the block size argument can carry. Cut to 32 bits it would
  // become 0 without a sound, so the conversion has to throw.
  const std::string tooBig =
      testsupport::what_of([&] { f->Open4Write(remote_path("/big.ksf"), 4294967296u, 0, nullptr, nullptr); });
  EXPECT_THAT(tooBig, HasSubstr("Unable to cast value from ["));
  EXPECT_THAT(tooBig, HasSubstr("Value: [4294967296]"));
  // The cast error alone would not tell which storage was meant, so the line with the path is
  // required as well.
  EXPECT_THAT(tooBig, HasSubstr("Failed to open storage [/big.ksf]."));

  // An alignment is a shift count: past 20 (512 MiB clusters) it is damage, whatever fits the byte.
  struct case_t {
    std::string path;
    std::string result;  // the alignment, or empty when refused
  };
  // The number in the path is the one the service answers. Besides the limit at 20 and 21, the
  // rows include values that a cast to a byte would disguise: 256 would turn into 0, which is
  // allowed, and -1 into 255.
  const std::vector<case_t> cases = {
      {"/align-0", "0"}, {"/align-20", "20"}, {"/align-21", ""}, {"/align-255", ""}, {"/align-256", ""},
      {"/align--1", ""}};
  for (const case_t& c : cases) {
    // Stays empty if the call throws, because the assignment is then not reached. A row that
    // wrongly fails therefore shows both an empty result and the exception text.
    std::string got;
    const std::string what =
        testsupport::what_of([&] { got = std::to_string(f->GetClusterAlign(remote_path(c.path))); });
    if (!c.result.empty()) {
      EXPECT_EQ(got, c.result) << c.path;
      EXPECT_EQ(what, testsupport::kNoException) << c.path;
    } else {
      // Takes the number back out of the path, sign included: "/align--1" gives "-1". The message
      // has to quote the value as answered, not after a conversion.
      const std::string value = c.path.substr(std::string("/align-").size());
      EXPECT_THAT(what, HasSubstr("The storage service answered cluster alignment [" + value +
                                  "] to [GetClusterAlign] of class '"))
          << c.path;
      EXPECT_THAT(what, HasSubstr("allowed 0 to [20]")) << c.path;
      EXPECT_THAT(what, HasSubstr("Failed to get storage alignment. Storage: [" + c.path + "].")) << c.path;
    }
  }
  // The factory has to go before finish(), so that its deletion still reaches the service.
  f.reset();
  const std::string out = m_session.finish();
  // The block size was refused before anything was sent.
  EXPECT_THAT(out, Not(HasSubstr("FsPath=/big.ksf")));
}

TEST_F(ExtentFsStgFactoryTest, KeySetsAreReplacedOnlyByAWholeAnswerAndDamageNamesTheCall) {
  auto f = factory("/stg.ksf");
  struct case_t {
    std::string path;
    std::string keySets;  // the ids' first bytes after the call
    std::string failure;
  };
  // Two answers that decode and three damaged ones. An empty answer is a valid one and clears the
  // list, which sets "/keys-0.ksf" apart from the failures, where the caller's own key set 99
  // stays. In the huge row the 115 bytes left could hold two key sets at 52 bytes each.
  const std::vector<case_t> cases = {
      {"/keys-2.ksf", "11;22;", testsupport::kNoException},
      {"/keys-0.ksf", "", testsupport::kNoException},
      // 2^40 announced on 115 bytes: refused before anything is sized by it.
      {"/keys-huge.ksf", "99;",
       "The record announces 1099511627776 key sets, but only 115 bytes remain (each takes at least 52 bytes)."},
      {"/keys-cut.ksf", "99;", "Attempted to read beyond buffer boundary."},
      {"/keys-tail.ksf", "99;", "The reply blob [Keys] holds 1 bytes after its last value."},
  };
  for (const case_t& c : cases) {
    // Starts with a key set that no answer contains. Finding "99;" afterwards means the list was
    // not touched, and its absence means the list was replaced and not added to.
    stglib::key_sets_t keySets{remote_stg_test::keyset(0x99, L"mine")};
    const std::string what =
        testsupport::what_of([&] { f->RetrieveKeySetsFromEncryptedStorage(remote_path(c.path), keySets); });
    // Compares the first line alone, which holds the cause; the lines after it name the call. Text
    // without a line break is compared whole, because substr then takes everything.
    EXPECT_EQ(what.substr(0, what.find('\n')), c.failure) << c.path;
    // A reply that does not decode names the call that answered it.
    if (c.failure != testsupport::kNoException) {
      EXPECT_THAT(what, HasSubstr("Pod call failed. Class name: 'FsStgFactory'. Method name: "
                                  "RetrieveKeySetsFromEncryptedStorage. Object id: 101"))
          << c.path;
    }
    // Checked for failed calls too. A list filled while decoding would hold some of the answered
    // key sets after "/keys-cut.ksf", so the result must be put in place after the whole blob has
    // been read.
    EXPECT_EQ(describe(keySets), c.keySets) << c.path;
  }
  std::vector<stglib::tstg::SStgItemInfo> items;
  // The same rule about left-over bytes holds for the directory listing. The blob is named
  // differently, [Items] in place of [Keys], and the method name in the second check follows the
  // call.
  const std::string listing = testsupport::what_of([&] { f->GetStgDir(remote_path("/items-tail.ksf"), items); });
  EXPECT_EQ(listing.substr(0, listing.find('\n')), "The reply blob [Items] holds 2 bytes after its last value.");
  EXPECT_THAT(listing,
              HasSubstr("Pod call failed. Class name: 'FsStgFactory'. Method name: GetStgDir. Object id: 101"));
  f.reset();
  m_session.finish();
}

TEST_F(ExtentFsStgFactoryTest, OperationsNotCarriedThrowTheirOwnTextAndSendNothing) {
  auto f = factory("/stg.ksf");
  const CStgPath path = remote_path("/stg.ksf");
  stglib::block_digests_t digests;
  // The texts are compared in full because they are not uniform: some say "not implemented",
  // others "is not implemented", and some start with "Method" or "Not supported". The null and
  // zero arguments do no harm, as these calls throw before sending anything.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"CExtentFsStgFactory::GetStgMetaVersion not implemented.", [&] { f->GetStgMetaVersion(path); }},
      {"CExtentFsStgFactory::ExportBlockDigests not implemented.", [&] { f->ExportBlockDigests(path, digests); }},
      {"CExtentFsStgFactory::RetrieveMetaLocationOffsets not implemented.",
       [&] { f->RetrieveMetaLocationOffsets(path, nullptr); }},
      {"CExtentFsStgFactory::CloneAndCompactStg not implemented.",
       [&] { f->CloneAndCompactStg(nullptr, nullptr, path, path, nullptr, 0, false, nullptr); }},
      {"CExtentFsStgFactory::CloneMeta is not implemented.", [&] { f->CloneMeta(path, nullptr, false, nullptr); }},
      {"Method CExtentFsStgFactory::CreateLongTermArchive is not implemented.", [&] { f->CreateLongTermArchive(); }},
      {"Not supported. Synthesized storage must be opened on master node in direct mode.",
       [&] { f->OpenConsolidatedSynthesizedStg(path, 0, 0, false); }},
      {"Method ExtentFsStgFactory::OpenObjectStorage is not implemented.", [&] { f->OpenObjectStorage(path); }},
      {"Not supported.", [&] { f->OpenArchIndex(path, true); }},
  };
  for (const auto& [text, call] : cases) EXPECT_EQ(first_msg_of(call), text);
  f.reset();
  const std::string out = m_session.finish();
  // Releasing the factory deletes its remote object, but that adds no typed line, so the count
  // stays at one even though it is taken after the reset.
  EXPECT_EQ(count_of(out, "TYPED FsStgFactory."), 1u) << out;  // Init alone
}

TEST_F(ExtentFsStgFactoryTest, ObjectIdZeroMakesNoStorage) {
  auto f = factory("/stg.ksf");
  std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
  // For this path the service answers the open with object id 0. No proxy may be built on it, and
  // the message names the restore storage that could not be made.
  EXPECT_EQ(first_msg_of([&] { f->Open4Read(remote_path("/none.ksf"), layer, nullptr, nullptr); }),
            "Cannot create stub RestoreStg object.");
  f.reset();
  // A proxy would check its remote object, so the absence of that request shows that none was
  // made. The text has no ending after "Stg", so longer class names that start the same way are
  // ruled out too.
  EXPECT_THAT(m_session.finish(), Not(HasSubstr("CheckPodObject ClassName=Stg")));
}

// Needs no history of earlier transforms and is given a size of 1 << 20, the same 1048576 bytes
// that the restore point below is made with.
std::shared_ptr<io::ICompressor> plain_decompressor() {
  return alglib::compress::CSafeCompressorImpl::CreateSimpleDecompressor(io::block::buf_transforms_history_t(),
                                                                         1 << 20);
}

// Hands out no archive reader and keeps what it was asked.
class arch_backup_reader_t : public stglib::shared::IArchBackupReader {
 public:
  // Returns null, so no archive reader takes part in the restore. The three arguments are joined
  // into one text to let the test compare a call as a whole.
  std::shared_ptr<stglib::shared::IArchBlockReader> CreateArchBlockReader(const std::string& folder,
                                                                          const std::string& name,
                                                                          std::uint64_t blockSize) override {
    asked.push_back(folder + "|" + name + "|" + std::to_string(blockSize));
    return nullptr;
  }
  std::vector<std::string> asked;
};

// Reads the service's exported file whole through the storage that Open4Read gave.
std::string sha_of_file(stglib::shared::IRestoreStg& storage) {
  const auto layer = storage.TryGetFileLayer("vm", "disk0.vmdk");
  // An EXPECT followed by a return, because ASSERT cannot be used in a function that returns a
  // value. The empty text keeps a null layer from being dereferenced.
  EXPECT_NE(layer, nullptr);
  if (!layer) return "";
  auto point = std::make_shared<stglib::shared::CFileRestorePoint>("file", 0, 1 << 20);
  // The export fills the restore point, so it has to come before the size is asked for and before
  // the reader is built on it.
  layer->ExportFileBase(point, false);
  std::string whole(point->GetFileSize(), '\0');
  restore::CRndFibReader reader(point, plain_decompressor(), nullptr);
  // Reads the file in one call from offset 0 into a buffer of exactly the exported size, so the
  // digest below covers the whole content.
  reader.Read(0, whole.size(), whole.data());
  transfertest::sha256_t digest;
  digest.update(whole.data(), whole.size());
  return digest.hex();
}

TEST_F(ExtentFsStgFactoryTest, AFileOpenedForReadReadsBackTheSameFromARestoreStorageAndAStorage) {
  auto f = factory("/stg.ksf");
  std::vector<std::string> shas;
  // The two paths make the service answer with different kinds of storage. The same reading code
  // then runs on both, so a difference in the digests would come from the proxies.
  for (const std::string file : {"/restore.ksf", "/stg.ksf"}) {
    std::shared_ptr<stglib::shared::IStgPartitionLayer> layer;
    const auto reader = std::make_shared<arch_backup_reader_t>();
    const auto storage = f->Open4Read(remote_path(file), layer, nullptr, reader);
    ASSERT_NE(storage, nullptr);
    // Comparing with the file name checks both directions: the restore proxy must appear for
    // "/restore.ksf" and must not appear for "/stg.ksf". The next line does the same for the other
    // proxy.
    EXPECT_EQ(std::dynamic_pointer_cast<stglib::pod::CProxyRestoreStg>(storage) != nullptr, file == "/restore.ksf");
    EXPECT_EQ(std::dynamic_pointer_cast<stglib::pod::CProxyStg>(storage) != nullptr, file == "/stg.ksf");
    EXPECT_EQ(layer, nullptr);
    shas.push_back(sha_of_file(*storage));
    // Either kind of storage carries the archive backup reader given to the open.
    EXPECT_THAT(reader->asked, testing::ElementsAre("vm|disk0.vmdk|1048576")) << file;
  }
  // The storages went out of scope with each pass of the loop, so the factory is the last one to
  // be released here before the session ends.
  f.reset();
  const std::string out = m_session.finish();
  // Stops the test before the two elements are read if a digest was not collected.
  ASSERT_EQ(shas.size(), 2u);
  EXPECT_EQ(shas[0], shas[1]);
  // Equal digests alone would also come from two reads that are wrong in the same way. The service
  // prints the digest of the file it exported, and finding this one twice ties both reads to the
  // real content.
  EXPECT_EQ(count_of(out, "RESTORE-SHA256 " + shas[0]), 2u);
}

}  // namespace extent_fs_stg_factory_test
