// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/obj_stg/impl/obj_stg_impl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/internal/blocks/blocks_store_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/records/block_descriptors.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "compression/rle_compression_alg.h"
#include "tests/StgLib/obj_stg/obj_stg_test_support.h"
#include "tests/StgLib/shared/stgfile/writeback_watch.h"
#include "tests/logging/log_capture.h"
#include "tests/support/bytes.h"
#include "tests/support/exception_text.h"

namespace objstgtest {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::vector<std::string> texts_of(const std::vector<SObjPath>& paths) {
  std::vector<std::string> texts;
  for (const auto& path : paths) texts.push_back(stglib::obj_stg::ObjPathToString(path));
  return texts;
}

std::vector<std::string> directories_of(IObjStg& stg, const SObjPath& parent) {
  // The enumeration appends to its list, so each call starts with an empty one.
  std::vector<SObjPath> out;
  stg.EnumDirectories(parent, out);
  return texts_of(out);
}

std::vector<std::string> objects_of(IObjStg& stg, const SObjPath& parent) {
  std::vector<SObjPath> out;
  stg.EnumObjects(parent, out);
  return texts_of(out);
}

// The root is written as no parent directories and an empty name; the objects and directories
// directly below it have an empty parent list too.
const SObjPath kRoot{{}, ""};
const SObjPath kDocs{{}, "docs"};
const SObjPath kA{{"docs"}, "a.txt"};
const SObjPath kB{{}, "b"};

class ObjStgTest : public obj_stg_test_t {};

TEST_F(ObjStgTest, ObjectsOfOneUpdateAreListedAndReadBackAlsoAfterReopening) {
  const std::string a = random_bytes(kBlock + 1, 1);  // two blocks
  {
    const auto stg = Create();
    stg->Update({update([&](IObjStgUpdater& u) {
      u.CreateDirectory(kDocs);
      u.WriteObject(kA, buffer_of(a));
      // An empty object is a valid one: it is listed like the others and reads back with size 0.
      u.WriteObject(kB, buffer_of(""));
    })});
    EXPECT_THAT(directories_of(*stg, kRoot), ElementsAre("/docs"));
    EXPECT_THAT(objects_of(*stg, kRoot), ElementsAre("/b"));
    EXPECT_THAT(objects_of(*stg, kDocs), ElementsAre("/docs/a.txt"));
    EXPECT_TRUE(testsupport::same_bytes(text_of(*stg->ReadObject(kA)), a));
    EXPECT_EQ(stg->ReadObject(kB)->GetSize(), 0u);
  }
  // The first storage was destroyed at the end of the block above, so what is read from here on
  // comes from the file.
  const auto stg = Reopen();
  EXPECT_TRUE(testsupport::same_bytes(text_of(*stg->ReadObject(kA)), a));
  // Listing appends to what the list holds; the entries carry the parent's whole path.
  std::vector<SObjPath> out{{{"x"}, "y"}};
  stg->EnumObjects(kDocs, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].directories, std::vector<std::string>{"docs"});
  EXPECT_EQ(out[1].name, "a.txt");
}

TEST_F(ObjStgTest, RewritingAnObjectReplacesItsBytesAndDirectoriesCanBeRenamedAndRemoved) {
  const auto stg = Create();
  const std::string longer = random_bytes(3 * kBlock, 2);
  const std::string shorter = random_bytes(kBlock / 2, 3);
  // Both updates go in as one batch and run in order, so the second replaces an object that the
  // first has just written. The new content is half a block against three, so leftovers of the old
  // one would show as extra length.
  stg->Update({update([&](IObjStgUpdater& u) {
                 u.CreateDirectory(kDocs);
                 u.CreateDirectory({{"docs"}, "sub"});
                 u.WriteObject(kA, buffer_of(longer));
               }),
               update([&](IObjStgUpdater& u) { u.WriteObject(kA, buffer_of(shorter)); })});
  EXPECT_TRUE(testsupport::same_bytes(text_of(*stg->ReadObject(kA)), shorter));

  stg->Update({update([&](IObjStgUpdater& u) {
    // The order matters: the removal below addresses the folder by its new name, which exists only
    // once the rename has been applied.
    u.RenameDirectory(kDocs, "papers");
    u.RemoveDirectory({{"papers"}, "sub"});
  })});
  EXPECT_THAT(directories_of(*stg, kRoot), ElementsAre("/papers"));
  EXPECT_THAT(directories_of(*stg, {{}, "papers"}), ElementsAre());
  // The object was not touched by the rename; it is reached through the new name of its folder.
  EXPECT_EQ(text_of(*stg->ReadObject({{"papers"}, "a.txt"})), shorter);

  stg->Update({update([&](IObjStgUpdater& u) { u.DeleteObject({{"papers"}, "a.txt"}); })});
  EXPECT_THAT(objects_of(*stg, {{}, "papers"}), ElementsAre());
}

TEST_F(ObjStgTest, FailuresNameTheOperationAboveTheCause) {
  const auto stg = Create();
  stg->Update({update([&](IObjStgUpdater& u) { u.CreateDirectory(kDocs); })});
  const std::string at = "Storage: [" + Path() + "].";
  // The cause is compared with the innermost message exactly, while the trace only has to occur
  // somewhere in the full text.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string cause;
    std::string trace;  // empty: none
  };
  std::vector<SObjPath> out;
  const Case cases[] = {
      {"missing object",
       [&] {
         stg->ReadObject({{"docs"}, "x"});
       },
       "Object [/docs/x] was not found in object storage.", "Failed to read object [/docs/x] from ObjStg. " + at},
      {"missing folder of an object",
       [&] {
         stg->ReadObject({{"none"}, "x"});
       },
       "Directory [none] was not found in object storage.", "Failed to read object [/none/x] from ObjStg. " + at},
      {"a folder is no object", [&] { stg->ReadObject(kDocs); }, "Object [/docs] was not found in object storage.",
       "Failed to read object [/docs] from ObjStg. " + at},
      {"missing folder",
       [&] {
         stg->EnumDirectories({{"docs"}, "none"}, out);
       },
       "Directory [docs/none] was not found in object storage.",
       "Failed to enumerate directories in ObjStg. Storage: [" + Path() + "]. Parent dir: [/docs/none]."},
      {"missing folder of objects",
       [&] {
         stg->EnumObjects({{"none"}, ""}, out);
       },
       "Directory [none] was not found in object storage.",
       "Failed to enumerate objects in ObjStg. Storage: [" + Path() + "]. Parent dir: [/none/]."},
      {"parent element",
       [&] {
         // The parent element is refused although the folder before it exists; it is not resolved
         // to the root.
         stg->EnumObjects({{"docs", ".."}, ""}, out);
       },
       "TStorage does not support paths containing [..] elements.",
       "Failed to enumerate objects in ObjStg. Storage: [" + Path() + "]. Parent dir: [/docs/../]."},
      {"locked op", [&] { stg->UnsupportedLockedOp(); }, "Not supported.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with a trace makes its call twice, here and below. That works because a failed read
    // or listing leaves the storage usable, unlike a failed update.
    EXPECT_EQ(testsupport::first_msg_of(c.call), c.cause);
    if (!c.trace.empty()) {
      EXPECT_THAT(testsupport::what_of(c.call), HasSubstr(c.trace));
    }
  }
  // "." elements are skipped.
  EXPECT_THAT(directories_of(*stg, {{"."}, "."}), ElementsAre("/././docs"));
  // The lock is free after every failure.
  EXPECT_THAT(directories_of(*stg, kRoot), ElementsAre("/docs"));
}

TEST_F(ObjStgTest, UpdaterFailuresNameTheOperation) {
  const std::string at = "Storage: [" + Path() + "].";
  struct Case {
    const char* name;
    std::function<void(IObjStgUpdater&)> apply;
    std::string cause;
    std::string trace;
  };
  const Case cases[] = {
      {"unsupported", [](IObjStgUpdater& u) { u.UnsupportedOp(); }, "Not supported.", ""},
      {"write into a missing folder",
       [](IObjStgUpdater& u) {
         u.WriteObject({{"none"}, "a"}, buffer_of("x"));
       },
       "Directory [none] was not found in object storage.", "Failed to write object [/none/a] into ObjStg. " + at},
      {"write without a buffer",
       [](IObjStgUpdater& u) {
         u.WriteObject({{}, "a"}, nullptr);
       },
       "No data buffer was given for the object.", "Failed to write object [/a] into ObjStg. " + at},
      {"create in a missing folder",
       [](IObjStgUpdater& u) {
         u.CreateDirectory({{"none"}, "a"});
       },
       "Directory [none] was not found in object storage.", "Failed to create directory [/none/a] in ObjStg. " + at},
      {"rename in a missing folder",
       [](IObjStgUpdater& u) {
         u.RenameDirectory({{"none"}, "a"}, "b");
       },
       "Directory [none] was not found in object storage.",
       "Failed to rename directory [/none/a] in ObjStg. " + at.substr(0, at.size() - 1) + ". New name: [b]."},
      {"remove in a missing folder",
       [](IObjStgUpdater& u) {
         u.RemoveDirectory({{"none"}, "a"});
       },
       "Directory [none] was not found in object storage.", "Failed to remove directory [/none/a] in ObjStg. " + at},
      {"delete in a missing folder",
       [](IObjStgUpdater& u) {
         u.DeleteObject({{"none"}, "a"});
       },
       "Directory [none] was not found in object storage.", "Failed to delete object [/none/a] in ObjStg. " + at},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own storage: after a failed update a storage refuses further operations,
    // so a shared one would report that refusal from the second case on instead of the expected
    // cause.
    const auto stg = Create();
    // Innermost message first, then the trace lines.
    const std::string text = testsupport::what_of([&] { stg->Update({update(c.apply)}); });
    EXPECT_EQ(text.substr(0, text.find('\n')), c.cause);
    EXPECT_THAT(text, HasSubstr("Failed to update ObjStg. " + at));
    if (!c.trace.empty()) {
      EXPECT_THAT(text, HasSubstr(c.trace));
    }
  }
}

TEST_F(ObjStgTest, AFailedBatchIsNeverCommittedAndTheStorageMustBeReopened) {
  const std::string kept = random_bytes(kBlock, 4);
  std::uint64_t committedSize = 0;
  std::uint64_t failedSize = 0;
  {
    const auto stg = Create();
    stg->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(kept)); })});
    // Taken right after a successful commit, this is the end of the committed data; the log check
    // after reopening compares the metadata's end with it.
    committedSize = stg->GetStorageFileSize();
    const auto failing = [&] {
      // The first update succeeds and writes two blocks of noise, and only the second one throws.
      // The failure thus comes when the batch already has bytes in the file, which the size
      // comparison below confirms.
      stg->Update({update([&](IObjStgUpdater& u) {
                     u.WriteObject(SObjPath{{}, "x"}, buffer_of(random_bytes(2 * kBlock, 5)));
                   }),
                   update([](IObjStgUpdater& u) { u.UnsupportedOp(); })});
    };
    EXPECT_THAT(testsupport::what_of(failing), HasSubstr("Failed to update ObjStg. Storage: [" + Path() + "]."));
    failedSize = testsupport::read_file(Path()).size();
    EXPECT_GT(failedSize, committedSize);
    // The lock is free (another thread gets through at once), yet every operation is refused: a
    // later commit would make part of the failed batch durable.
    auto other =
        std::async(std::launch::async, [&] { return testsupport::first_msg_of([&] { directories_of(*stg, kRoot); }); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THAT(other.get(), HasSubstr("must be reopened"));
    // One call of each kind: a read, an update, the metrics and the file size. Even those that
    // change nothing are refused.
    const std::function<void()> refused[] = {
        [&] { stg->ReadObject(kB); },
        [&] { stg->Update({update([&](IObjStgUpdater& u) { u.CreateDirectory(kDocs); })}); },
        [&] {
          stglib::obj_stg::SObjStgMetrics metrics;
          stg->GetMetrics(metrics);
        },
        [&] { stg->GetStorageFileSize(); },
    };
    for (const auto& call : refused) EXPECT_THAT(testsupport::first_msg_of(call), HasSubstr("must be reopened"));
  }
  // The capture has to start before the reopening, because the messages checked below are logged
  // while the storage is opened.
  log_capture_t log;
  auto stg = Reopen();
  // The committed metadata ends where the file ended at the last commit: what the failed batch
  // wrote lies beyond it, for the open to cut where the storage file can be cut.
  EXPECT_THAT(log.text(), HasSubstr("Checking file size and meta eof. FileSize: " + std::to_string(failedSize) +
                                    ", MetaEof: " + std::to_string(committedSize)));
  EXPECT_EQ(testsupport::first_msg_of([&] {
              stg->ReadObject({{}, "x"});
            }),
            "Object [/x] was not found in object storage.");
  EXPECT_THAT(directories_of(*stg, kRoot), ElementsAre());
  EXPECT_TRUE(testsupport::same_bytes(text_of(*stg->ReadObject(kB)), kept));
  // The host storage file cannot be shortened, so the failed batch's bytes stay behind the
  // committed end; new blocks are placed from that end and never meet them.
  EXPECT_THAT(log.text(), HasSubstr("Truncate operation is not supported"));
  const std::string later = random_bytes(3 * kBlock, 6);
  // Three blocks are more than the two that the failed batch wrote, so the new data runs over the
  // place where those bytes were left behind.
  stg->Update({update([&](IObjStgUpdater& u) { u.WriteObject(SObjPath{{}, "y"}, buffer_of(later)); })});
  // The storage is released first, so that the next one has to find both objects from the file.
  stg.reset();
  const auto again = Reopen();
  EXPECT_TRUE(testsupport::same_bytes(text_of(*again->ReadObject(kB)), kept));
  EXPECT_EQ(text_of(*again->ReadObject({{}, "y"})), later);
  EXPECT_THAT(objects_of(*again, kRoot), ElementsAre("/b", "/y"));
}

TEST_F(ObjStgTest, OnlyInternalFibsAreListedAndAnObjectWithoutItsBlocksIsRefusedBeforeItsSizeIsAllocated) {
  // The storage is a temporary that is gone at the end of this statement, before the file is
  // opened again at a lower level.
  Create()->Update({update([&](IObjStgUpdater& u) {
    u.CreateDirectory(kDocs);
    u.WriteObject(kA, buffer_of("a"));
  })});
  {
    // An increment whose update never completed: its size word claims 64 GiB, no block is stored.
    const auto storage = stglib::tstg::OpenStg4Write(Layer(), nullptr, nullptr, nullptr);
    auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
    storage->OpenFolder("docs")->BeginNewIncrementWrite("inc", std::uint64_t{1} << 36, nullptr, options);
    // The flush writes the record of the unfinished increment to the file; without it the reopened
    // storage would have no such entry to refuse.
    storage->GetMetaPtr()->Flush(false, "test");
  }
  const auto stg = Reopen();
  EXPECT_THAT(objects_of(*stg, kDocs), ElementsAre("/docs/a.txt"));
  const SObjPath inc{{"docs"}, "inc"};
  // The entry is missing from the listing above but is still found by name: the read fails for its
  // absent blocks and not with the message for an unknown object. The check has to come before a
  // buffer of the claimed 68719476736 bytes is requested.
  EXPECT_EQ(testsupport::first_msg_of([&] { stg->ReadObject(inc); }),
            "Unable to read object: not all data blocks are available.");
  EXPECT_THAT(testsupport::what_of([&] { stg->ReadObject(inc); }),
              HasSubstr("Failed to read object [/docs/inc] from ObjStg. Storage: [" + Path() + "]."));
  EXPECT_EQ(text_of(*stg->ReadObject(kA)), "a");
}

TEST_F(ObjStgTest, ChangesOutsideAnUpdateAreNeverCommittedAndOneStorageTakesOneRegulator) {
  // The layer opens an existing file, so an empty one is put there first.
  testsupport::write_file(Path(), "");
  const auto internals = stglib::tstg::CStgInternal::Create(Layer(), nullptr, nullptr, kBlock, 3, nullptr);
  {
    CObjStg stg(internals);
    // The second object fails in its constructor because the first already holds the regulator's
    // place. The first one is not disturbed by that, as the update after it shows.
    EXPECT_EQ(testsupport::first_msg_of([&] { CObjStg second(internals); }), "Another flush regulator is set.");
    stg.Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of("kept")); })});
    // Writing a FIB asks for flushes of its own; the regulator holds every one of them back.
    static_cast<IObjStgUpdater&>(stg).CreateDirectory(kDocs);
    // The updater's methods are called directly here, without Update around them, so nothing
    // commits what they write.
    static_cast<IObjStgUpdater&>(stg).WriteObject(kA, buffer_of(random_bytes(2 * kBlock, 9)));
    // The same storage object already sees the new directory, so its absence after the reopening
    // is due to the missing commit and not to a write that never happened.
    EXPECT_THAT(directories_of(stg, kRoot), ElementsAre("/docs"));
  }
  internals->ResetContext();
  const auto stg = Reopen();
  EXPECT_THAT(directories_of(*stg, kRoot), ElementsAre());
  EXPECT_EQ(text_of(*stg->ReadObject(kB)), "kept");
}

TEST_F(ObjStgTest, MetricsCountTheLiveObjectsAndTheFreedBlocks) {
  const std::string one = random_bytes(kBlock + 7, 6);
  const std::string two = random_bytes(kBlock / 3, 7);
  const std::string gone = random_bytes(2 * kBlock, 8);
  const auto stg = Create();
  stg->Update({update([&](IObjStgUpdater& u) {
    u.WriteObject({{}, "one"}, buffer_of(one));
    u.WriteObject({{}, "two"}, buffer_of(two));
    u.WriteObject({{}, "gone"}, buffer_of(gone));
  })});
  // The deletion is an update of its own, so the object had been committed with its blocks before
  // they were freed.
  stg->Update({update([&](IObjStgUpdater& u) { u.DeleteObject({{}, "gone"}); })});
  stglib::obj_stg::SObjStgMetrics metrics;
  stg->GetMetrics(metrics);
  // The sizes are those of the content before coding: 262151 + 87381 = 349532 bytes. The 524288
  // bytes of the deleted object no longer count.
  EXPECT_EQ(metrics.usedSourceSize, one.size() + two.size());
  // Noise is stored plain, so the deleted object frees at least its own 524288 bytes. Only a lower
  // bound is checked, since other space in the file may be free as well.
  EXPECT_GE(metrics.freeAllocSize, gone.size());
  EXPECT_GE(metrics.usedAllocSize, metrics.usedStoredSize);
  struct stat info {};
  ASSERT_EQ(::stat(Path().c_str(), &info), 0);
  EXPECT_EQ(metrics.partitionSize, static_cast<std::uint64_t>(info.st_size));
  EXPECT_EQ(stg->GetStorageFileSize(), metrics.partitionSize);
}

// Type, stored size and stored bytes of each block in the storage file, in the order written.
struct stored_block_t {
  std::uint8_t type;
  // Length of the block before any coding; the length it takes in the file is that of the bytes
  // below.
  std::uint32_t sourceSize;
  std::string bytes;
};

TEST_F(ObjStgTest, BlocksThatRunLengthCodingWouldNotShrinkAreStoredPlainAndReadBackEqual) {
  const std::string noise = random_bytes(kBlock, 9);
  const std::string runs(kBlock, 'x');
  const std::string tail = random_bytes(100, 10);
  // The parts are 262144, 262144 and 100 bytes long, so the block borders fall exactly between
  // them and each part becomes one block.
  const std::string object = noise + runs + tail;
  Create()->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(object)); })});
  std::vector<stored_block_t> blocks;
  {
    const auto storage = stglib::tstg::OpenStg4Read(Layer(), nullptr, nullptr, nullptr);
    const std::string file = testsupport::read_file(Path());
    stglib::tstg::CBlocksStoreMeta& meta = *storage->GetMetaPtr()->GetBlocksStoreMeta();
    // The blocks are collected in the order of their ids, and the comparison further down relies
    // on that being the order in which the object's parts were written.
    for (std::uint64_t id = 0; id < meta.GetDescriptorsCount(); ++id) {
      const stglib::tstg::SStgBlockDescriptor record = meta.OpenDescriptor(id).Get();
      // A descriptor that nothing refers to holds no part of the object and would shift the blocks
      // after it against the expected list.
      if (record.usageCounter == 0) continue;
      // Checked before the bytes are cut out, because substr silently returns fewer of them when
      // only the end lies past the file.
      ASSERT_LE(record.offset + record.compressedSize, file.size());
      blocks.push_back({record.compression, record.sourceSize, file.substr(record.offset, record.compressedSize)});
    }
  }
  // 262144 equal bytes: 1028 runs of 255 and one of 4 behind the length field 262144.
  std::string coded("\x00\x00\x04\x00", 4);
  // A run is coded as its byte twice and then its full length, those two included: 1028 * 255 + 4
  // = 262144. The whole block shrinks to 4 + 1029 * 3 = 3091 bytes.
  for (int i = 0; i < 1028; ++i) coded += "xx\xff";
  coded += "xx\x04";
  ASSERT_EQ(blocks.size(), 3u);
  const struct {
    std::uint8_t type;
    const std::string& bytes;
    std::uint64_t sourceSize;
  } expected[] = {{io::block::kCompressionNone, noise, kBlock},
                  {io::block::kCompressionRle, coded, kBlock},
                  {io::block::kCompressionNone, tail, tail.size()}};
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(i);
    // The conversion to int makes a mismatch print as a number and not as a character.
    EXPECT_EQ(int{blocks[i].type}, int{expected[i].type});
    EXPECT_EQ(blocks[i].sourceSize, expected[i].sourceSize);
    EXPECT_TRUE(testsupport::same_bytes(blocks[i].bytes, expected[i].bytes));
  }
  EXPECT_TRUE(testsupport::same_bytes(text_of(*Reopen()->ReadObject(kB)), object));
}

// The stored form of each kind of block: run-length coded exactly when the coding is shorter
// than the block, the length field included, else the block's own bytes.
TEST_F(ObjStgTest, EachBlockIsStoredRunLengthCodedExactlyWhenThatIsShorter) {
  // Neighbours never equal, so only the stretch placed in it can pay.
  const auto background = [](std::size_t size, std::size_t at, std::size_t length) {
    std::string out(size, '\0');
    // The values go from 1 to 200 and start over, so neighbours differ at the wrap too. The
    // stretch placed at 60 sits between 60 and 68 or 69, not 'z', and so keeps its exact length.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 200 + 1);
    // A stretch costs 3 bytes and the length field 4. Of 262144 bytes, a stretch of 8 leaves 4 +
    // 262136 + 3 = 262143, one less than the block, so it is coded. A stretch of 7 gives 4 +
    // 262137 + 3 = 262144, no gain, so the block stays plain.
    out.replace(at, length, length, 'z');
    return out;
  };
  std::string halves = random_bytes(kBlock / 2, 11);
  // The zeros shrink to about 1.5 KB, which saves far more than the one extra byte that each
  // chance pair in the random half costs.
  halves += std::string(kBlock / 2, '\0');
  const struct {
    const char* name;
    std::string bytes;
    bool coded;
  } kinds[] = {
      {"zeros", std::string(kBlock, '\0'), true},
      {"runs", std::string(kBlock, 'x'), true},
      {"random", random_bytes(kBlock, 12), false},
      {"half random, half zeros", halves, true},
      {"one stretch of 8 across a word edge: one byte shorter", background(kBlock, 60, 8), true},
      {"one stretch of 7 across a word edge: as long", background(kBlock, 60, 7), false},
      {"short last block, random", random_bytes(100, 13), false},
  };
  std::string object;
  // Each kind gets a block of its own only because all but the last are exactly one block long; a
  // short one may stand only at the end.
  for (const auto& kind : kinds) object += kind.bytes;
  Create()->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(object)); })});
  std::vector<stored_block_t> blocks;
  {
    const auto storage = stglib::tstg::OpenStg4Read(Layer(), nullptr, nullptr, nullptr);
    const std::string file = testsupport::read_file(Path());
    stglib::tstg::CBlocksStoreMeta& meta = *storage->GetMetaPtr()->GetBlocksStoreMeta();
    for (std::uint64_t id = 0; id < meta.GetDescriptorsCount(); ++id) {
      // Descriptors are read by id, so block i can be compared with kind i below as long as the
      // ids follow the order of writing.
      const stglib::tstg::SStgBlockDescriptor record = meta.OpenDescriptor(id).Get();
      if (record.usageCounter == 0) continue;
      ASSERT_LE(record.offset + record.compressedSize, file.size());
      blocks.push_back({record.compression, record.sourceSize, file.substr(record.offset, record.compressedSize)});
    }
  }
  ASSERT_EQ(blocks.size(), std::size(kinds));
  const alglib::compress::CRleCompressionAlg rle;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const auto& kind = kinds[i];
    SCOPED_TRACE(kind.name);
    // The buffer is made as large as the coding can get for this length and is then cut to the
    // length that was really produced.
    std::string coded(rle.GetMaxCompressedSize(kind.bytes.size()), '\0');
    coded.resize(rle.CompressRaw(kind.bytes.data(), kind.bytes.size(),
                                 io::byte_span_t(reinterpret_cast<std::uint8_t*>(coded.data()), coded.size())));
    // This tests the table and not the storage: the flag given for a kind has to agree with what
    // the coder makes of its bytes before it can serve as the expectation.
    ASSERT_EQ(coded.size() < kind.bytes.size(), kind.coded);
    EXPECT_EQ(int{blocks[i].type}, int{kind.coded ? io::block::kCompressionRle : io::block::kCompressionNone});
    EXPECT_EQ(blocks[i].sourceSize, kind.bytes.size());
    EXPECT_TRUE(testsupport::same_bytes(blocks[i].bytes, kind.coded ? coded : kind.bytes));
  }
  EXPECT_TRUE(testsupport::same_bytes(text_of(*Reopen()->ReadObject(kB)), object));
}

// An object of many blocks (noise, zeros, runs and a short tail) reads back equal; a stored block
// damaged in the file fails the read naming it, the first in the object's order when two are.
TEST_F(ObjStgTest, LargeObjectsReadBackEqualAndTheFirstDamagedBlockFailsTheRead) {
  constexpr std::uint64_t kBlocks = 40;
  std::string object;
  for (std::uint64_t i = 0; i < kBlocks; ++i) {
    // Zeros fall on blocks 3, 10, 17 and so on up to 38, runs on 5, 12, 19, 26 and 33; the rest is
    // noise that differs from block to block by its seed.
    if (i % 7 == 3)
      object += std::string(kBlock, '\0');
    else if (i % 7 == 5)
      object += std::string(kBlock, 'x');
    else
      object += random_bytes(kBlock, 100 + i);
  }
  object += random_bytes(1000, 99);
  Create()->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(object)); })});
  EXPECT_TRUE(testsupport::same_bytes(text_of(*Reopen()->ReadObject(kB)), object));

  std::string file = testsupport::read_file(Path());
  // Both are noise blocks (34 % 7 is 6, 9 % 7 is 2), so they are stored plain and can be found in
  // the file by their first 64 bytes. The later one is damaged first, so the order of the damage
  // does not match the order in which the read has to report it.
  for (const std::uint64_t damaged : {34, 9}) {
    const std::string start = object.substr(damaged * kBlock, 64);
    const std::size_t at = file.find(start);
    ASSERT_NE(at, std::string::npos) << damaged;
    // Flipping one bit leaves every length and offset as it was, so only the digest of the block
    // can reveal the change.
    file[at + 10] = static_cast<char>(file[at + 10] ^ 0x01);
  }
  testsupport::write_file(Path(), file);
  // Opening does not fail on the damaged blocks; the error comes when the object is read. Block 9
  // starts at 9 * 262144 = 2359296 in the object, and that offset is part of the expected message.
  const auto stg = Reopen();
  EXPECT_THAT(testsupport::what_of([&] { stg->ReadObject(kB); }),
              HasSubstr("The restored bytes of block [9] do not match its digest: the backup is damaged. Offset: [" +
                        std::to_string(9 * kBlock) + "]."));
}

// The object's blocks go to the medium while the object is written, a window at a time, never
// past what was written: the ranges asked cover the file from its start without a gap, up to
// within a window of the last block's end. A writeback that cannot start fails the Update, which
// then commits nothing.
TEST_F(ObjStgTest, AnObjectIsHandedToTheMediumWhileItIsWrittenAndAFailedStartFailsItsUpdate) {
  constexpr std::uint64_t W = stglib::shared::CHtStgFile::kWritebackWindow;
  // Two and a half windows of noise, which cannot shrink, so at least two windows fill up while
  // the object is still being written.
  const std::string object = random_bytes(static_cast<std::size_t>(2 * W + W / 2), 21);
  std::vector<stgtest::writeback_watch_t::call_t> calls;
  {
    // The watch has to exist before the storage is created, since the ranges are expected to start
    // at offset 0. Its calls are copied out before it goes out of scope.
    stgtest::writeback_watch_t watch;
    Create()->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(object)); })});
    calls = watch.Calls();
  }
  std::uint64_t blocksEnd = 0;
  {
    const auto storage = stglib::tstg::OpenStg4Read(Layer(), nullptr, nullptr, nullptr);
    stglib::tstg::CBlocksStoreMeta& meta = *storage->GetMetaPtr()->GetBlocksStoreMeta();
    for (std::uint64_t id = 0; id < meta.GetDescriptorsCount(); ++id) {
      const stglib::tstg::SStgBlockDescriptor record = meta.OpenDescriptor(id).Get();
      // The end of the furthest block in use; free descriptors may point anywhere and are left
      // out.
      if (record.usageCounter != 0) blocksEnd = std::max(blocksEnd, record.offset + record.compressedSize);
    }
  }
  ASSERT_GE(calls.size(), 2u);
  // The gap check below walks the ranges from the front of the file, so they are put in order of
  // offset first.
  std::sort(calls.begin(), calls.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  EXPECT_EQ(calls.front().offset, 0u);
  std::uint64_t covered = 0;
  for (const auto& call : calls) {
    // Ranges may overlap but not leave a hole. With [0, W) and then [W, 2W) the covered end moves
    // to W and 2W; a next range that started past 2W would fail here.
    EXPECT_LE(call.offset, covered);
    EXPECT_LE(call.offset + call.length, call.fileSize);
    covered = std::max(covered, call.offset + call.length);
  }
  // The blocks are as long as the object and do not start at the beginning of the file. A smaller
  // end would mean that the scan missed some, and the next check would then prove little.
  EXPECT_GT(blocksEnd, object.size());
  // The last part, less than a full window, may still be waiting when the object is complete, so
  // the covered end may lag by up to W.
  EXPECT_GE(covered + W, blocksEnd);
  EXPECT_TRUE(testsupport::same_bytes(text_of(*Reopen()->ReadObject(kB)), object));

  {
    stgtest::writeback_watch_t watch;
    // Creating the storage empties the file, so the object written in the first half is gone. The
    // last check depends on that: finding the object there could only mean that the failed update
    // was committed.
    const auto stg = Create();
    // Set after the creation, so that the error strikes the update and not the setup of the
    // storage.
    watch.FailWith(EIO);
    const std::string failure = testsupport::what_of(
        [&] { stg->Update({update([&](IObjStgUpdater& u) { u.WriteObject(kB, buffer_of(object)); })}); });
    EXPECT_THAT(failure, HasSubstr("Failed to start writing [" + Path() + "] to the disk."));
    EXPECT_THAT(failure, HasSubstr("Failed to update ObjStg. Storage: [" + Path() + "]."));
  }
  // The lookup goes through a new storage, as the one whose update failed would refuse it, and so
  // shows what the file holds.
  EXPECT_EQ(testsupport::first_msg_of([&] { Reopen()->ReadObject(kB); }),
            "Object [/b] was not found in object storage.");
}

}  // namespace
}  // namespace objstgtest
