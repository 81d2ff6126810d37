// SPDX-License-Identifier: GPL-3.0-or-later
// A storage whose writes stop at any point of a recorded update, failing or silently lost as in a
// power cut, opens at a committed state: every completed FIB holds exactly its old or its new
// content, and a FIB whose update did not end is marked so.
#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "StgLib/stglib/recorder/sb_fib_recorder.h"
#include "core/synch/completion_port.h"
#include "tests/StgLib/recorder/recorder_test_support.h"
#include "tests/support/bytes.h"

namespace backup::recorder_crash_test {
namespace {

using namespace rectest;
const std::uint64_t B = kBlock;

// Blocks 0 to 2 hold text, block 3 is zero, 4 and 5 hold text and block 6 has 700 bytes. Different
// seeds keep the contents of old and new apart.
std::string old_a() { return text_of(1, 3 * B) + std::string(B, '\0') + text_of(2, 2 * B + 700); }
// Blocks 1 and 4 changed, block 3 no longer zero, grown by three blocks and a short one.
std::string new_a() {
  std::string s = old_a();
  // Drops the 700-byte tail, so the text added at the end starts exactly at block 6. The result is
  // 9 * B + 100 bytes, ten blocks in all.
  s.resize(6 * B);
  s.replace(B, B, text_of(11, B));
  s.replace(3 * B, B, text_of(12, B));
  s.replace(4 * B, B, text_of(13, B));
  return s + text_of(14, 3 * B + 100);
}
std::string file_b() { return text_of(3, 2 * B + 5); }
std::string file_c() { return text_of(4, 9 * B + 1); }

std::shared_ptr<stglib::tstg::SFibRecordOptions> flush_every_4_blocks() {
  auto options = lz4_options();
  // Both files recorded in the run have ten blocks, more than the period of four, so a flush can
  // fall inside an update.
  options->FlushSettings = stglib::tstg::SMetaFlushSettings(stglib::tstg::SMetaFlushSettings::EDataPeriodBlocks, 4);
  return options;
}

void record(stglib::tstg::IFolder& folder, const std::string& name, const std::string& bytes) {
  const auto fib = folder.BeginIntFIBWrite(name, nullptr, flush_every_4_blocks());
  // Without a patch the replaced blocks are not kept, so going back to the old content rests on
  // the storage alone.
  CSbFibRecorder recorder(fib, nullptr, false, B);
  // All blocks are handed over, the unchanged ones of A included; the last one may be short.
  for (std::uint64_t id = 0; id * B < bytes.size(); ++id) recorder.ProcessArea(data_area(id, bytes.substr(id * B, B)));
  auto port = std::make_shared<synch::completion_port_t>();
  // The port tells the recorder how the input ended. It must be completed before Finalize, or the
  // update would not count as having succeeded.
  port->set_completed();
  recorder.Finalize(port);
}

// The run under test: A updated to its new content, then the new FIB "c"; committed and closed.
void run(const std::shared_ptr<storetest::fault_stg_file_t>& file) {
  const auto storage = stglib::tstg::OpenStg4Write(layer_of(file), nullptr, nullptr, nullptr);
  const auto folder = storage->OpenFolder(kFolder);
  // The order matters for the counts below: stops during the recording of "c" find A already
  // finished.
  record(*folder, "a", new_a());
  record(*folder, "c", file_c());
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

struct found_t {
  bool exists = false;
  bool completed = false;
  std::string bytes;
};

found_t find(stglib::tstg::IFolder& folder, const std::string& name) {
  found_t found;
  const auto summary = folder.FindFib(name);
  if (!summary) return found;
  found.exists = true;
  found.completed = summary->IsUpdateCompleted();
  // The content of an unfinished FIB is not read, because old and new blocks may be mixed in it.
  // Its bytes stay empty.
  if (!found.completed) return found;
  const auto fib = std::dynamic_pointer_cast<stglib::tstg::IFib>(folder.TryOpenFileLayer(name, true));
  // If the layer is not a FIB, the bytes stay empty and match none of the expected contents, so
  // the test fails instead of crashing.
  if (fib) found.bytes = bytes_of(*fib);
  return found;
}

class SbFibRecorderCrashSlowTest : public testing::TestWithParam<bool> {
 protected:
  // The starting storage is built once and kept as bytes. It is flushed and closed first, so A and
  // "b" are committed before any write can fail.
  static void SetUpTestSuite() {
    mem_storage_t stg;
    stg.Put("a", old_a());
    stg.Put("b", file_b());
    stg.storage->GetMetaPtr()->Flush(false, std::string());
    stg.storage->Close();
    s_base = new std::vector<std::uint8_t>(stg.file->bytes);
  }
  static void TearDownTestSuite() {
    delete s_base;
    s_base = nullptr;
  }
  // Each run gets its own copy with a fresh write count, so the stop points do not affect one
  // another.
  static std::shared_ptr<storetest::fault_stg_file_t> Base() {
    auto file = std::make_shared<storetest::fault_stg_file_t>();
    file->bytes = *s_base;
    return file;
  }
  static std::vector<std::uint8_t>* s_base;
};

std::vector<std::uint8_t>* SbFibRecorderCrashSlowTest::s_base = nullptr;

TEST_P(SbFibRecorderCrashSlowTest, EveryStopPointOpensAtACommittedState) {
  const bool powerCut = GetParam();
  const auto clean = Base();
  // A run without faults counts the writes, which sets the range of stop points for the loop.
  run(clean);
  const std::uint64_t writes = clean->writes;
  ASSERT_GT(writes, 8u);
  int oldA = 0;
  int newA = 0;
  int marked = 0;
  for (std::uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(testing::Message() << "writes stop at " << n << " of " << writes);
    const auto file = Base();
    file->failAtWrite = n;
    // With a power cut the lost writes are not reported, so the run carries on to its end;
    // otherwise the failing write raises an error.
    file->dropFailingWrites = powerCut;
    // An exception is an expected outcome of a failed write. What counts is the state left in the
    // file, which is examined next.
    try {
      run(file);
    } catch (const std::exception&) {
    }
    const auto reopened = file->Copy();
    std::shared_ptr<stglib::tstg::IStg> storage;
    try {
      storage = stglib::tstg::OpenStg4Read(layer_of(reopened), nullptr, nullptr, nullptr);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the storage does not open: " << e.what();
      // Goes on to the next stop point, so one run of the test reports every point at which the
      // storage does not open.
      continue;
    }
    const auto folder = storage->OpenFolder(kFolder);
    const found_t a = find(*folder, "a");
    // A was committed before the run, so it must be found at every stop point, whether completed
    // or marked.
    ASSERT_TRUE(a.exists);
    if (a.completed) {
      const bool isOld = a.bytes == old_a();
      const bool isNew = a.bytes == new_a();
      EXPECT_TRUE(isOld || isNew) << "mixed content in a completed FIB";
      newA += isNew ? 1 : 0;
      oldA += isOld ? 1 : 0;
    } else {
      ++marked;
    }
    // The run never opens "b", so its content must be exact wherever the writes stop.
    const found_t b = find(*folder, "b");
    EXPECT_TRUE(b.exists && b.completed && b.bytes == file_b()) << "an untouched FIB changed";
    const found_t c = find(*folder, "c");
    // A new FIB may be missing or unfinished after a stop. Only one that claims to be completed
    // has to hold the full content.
    if (c.exists && c.completed) {
      EXPECT_TRUE(testsupport::same_bytes(c.bytes, file_c())) << "a completed new FIB holds other bytes";
    }
    storage->Close();
  }
  // The stop points cover the whole run: before the update, inside it, after it.
  EXPECT_GT(oldA, 0);
  // Without these counts the loop could pass while hitting just one kind of state, and the
  // mixed-content check would prove little.
  EXPECT_GT(marked, 0);
  EXPECT_GT(newA, 0);
  std::cout << writes << " stop points: old " << oldA << ", marked " << marked << ", new " << newA << "\n";
}

// Runs the whole loop twice, once with reported failures and once with silently lost writes.
INSTANTIATE_TEST_SUITE_P(FailingAndDroppedWrites, SbFibRecorderCrashSlowTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("PowerCut") : std::string("FailedWrite");
                         });

}  // namespace
}  // namespace backup::recorder_crash_test
