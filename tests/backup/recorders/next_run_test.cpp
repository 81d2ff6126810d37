// SPDX-License-Identifier: GPL-3.0-or-later
// What a job does after a backup run that broke off, on a machine of several items: D, the run
// after C, is cut at each of its writes in turn (an error, or a power cut that loses that write and
// every later one); then comes the next run E over what D left, or the repair of D's run. Every
// point there is, restored from each file that stands for it as the program does it (chain
// discovery first), gives its own bytes, and lists exactly its own items: the disk D added is no
// item of C. A point D left unfinished is refused, saying so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "StgLib/stglib/stg_lib_context.h"
#include "restore/backup_chain.h"
#include "tests/backup/backup_test_support.h"
#include "tests/backup/run_sweep.h"
#include "tests/support/temp_dir.h"

namespace backup::next_run_test {
namespace {

using namespace sweeptest;

enum class then_t { next_run, repair_on_disk, repair_in_memory };
// What D does besides recording its items, or what E's source no longer has.
enum class path_t { records, imports, clones, clones_increment, added_gone_at_e, changed_gone_at_e };

struct case_t {
  chain_t kind;
  bool powerCut;
  then_t then;
  source_t source;
  // Every how many writes of D a cut is tried (the first write always is).
  std::uint64_t stride;
  path_t path = path_t::records;
};

// D imports the second disk over its internal FIB and adds the third by import; D clones the first
// disk from a full FIB, or in a forward chain from an increment over C in D's own file; D adds the
// third disk or changes the second, and E's source no longer has it. Each with the word its cases'
// names carry.
std::pair<run_plan_t, std::string> plan_of(path_t path) {
  switch (path) {
    case path_t::records:
      break;
    case path_t::imports:
      return {{{{kSecondDisk, write_t::import}, {kAddedDisk, write_t::import}}, ""}, "Imports"};
    case path_t::clones:
      return {{{{kDisk, write_t::clone}}, ""}, "Clones"};
    case path_t::clones_increment:
      return {{{{kDisk, write_t::clone_increment}}, ""}, "ClonesAnIncrement"};
    case path_t::added_gone_at_e:
      return {{{}, kAddedDisk}, "AddedDiskGoneAtE"};
    case path_t::changed_gone_at_e:
      return {{{}, kSecondDisk}, "ChangedDiskGoneAtE"};
  }
  return {};
}

std::string case_name(const case_t& c) {
  std::string name = std::string(c.kind == chain_t::forward ? "Forward" : "Reverse") + plan_of(c.path).second;
  name += c.powerCut ? "PowerCut" : "FailedWrite";
  switch (c.then) {
    case then_t::next_run:
      name += c.source == source_t::changed ? "NextRunOfChangedBlocks" : "NextRunOfEveryBlock";
      break;
    case then_t::repair_on_disk:
      name += "RepairOnDisk";
      break;
    case then_t::repair_in_memory:
      name += "RepairInMemory";
      break;
  }
  return name + (c.stride == 1 ? "" : "Every" + std::to_string(c.stride) + "thWrite");
}
void PrintTo(const case_t& c, std::ostream* out) { *out << case_name(c); }

std::set<std::string> names_of(const std::vector<std::string>& paths) {
  std::set<std::string> names;
  for (const std::string& path : paths) names.insert(path.substr(path.find_last_of('/') + 1));
  return names;
}
std::set<std::string> own_items(std::size_t point) {
  const std::vector<std::string> items = items_of(point);
  return std::set<std::string>(items.begin(), items.end());
}

// The texts of a refused point D: each says which file, and why.
testing::Matcher<std::string> refusal_of_point_d() {
  return testing::AnyOf(
      testing::HasSubstr("Incremental backup of the item was not completed."),
      testing::HasSubstr("The backup of the item was not completed"),
      testing::HasSubstr("holds no backed-up item: the backup run that wrote it broke off"),
      testing::HasSubstr(forward_file(kPointD) + "] was left by a backup run that broke off before it completed"),
      testing::HasSubstr(forward_file(kPointD) + "] was left by a backup run that broke off before it wrote anything"));
}

class NextRunTest : public backuptest::host_context_test_t, public testing::WithParamInterface<case_t> {
 protected:
  void SetUp() override {
    host_context_test_t::SetUp();
    // As the program does at its start: replicas of external FIBs are then found on the host.
    stglib::CStgLibContext::Get()->Init(nullptr, nullptr, nullptr);
    stglib::CStgLibContext::Get()->AddFactory(synthtest::kPlatform, m_chain.Factory());
  }

  // C's items, and no other, from every file that stands for C.
  void ExpectPointCAsItWas(const std::string& when) {
    for (const auto& [file, point] : m_chain.PointFiles()) {
      if (point != kPointC) continue;
      std::vector<std::string> listed;
      const outcome_t outcome = m_chain.Restore(file, point, &listed);
      EXPECT_EQ(outcome.kind, outcome_t::own) << file << " " << when << ", " << outcome.item << ": " << outcome.error;
      if (outcome.kind == outcome_t::own) {
        EXPECT_EQ(names_of(listed), own_items(kPointC)) << file << " " << when << " lists other items than C's";
      }
      EXPECT_THAT(m_chain.RestoreItem(file, kAddedDisk), testing::Not(testing::StartsWith("restored")))
          << file << " " << when << ": the disk D added restored as a disk of C";
    }
  }

  // Every point there is gives its own bytes; only a D its run left unfinished is refused. A reverse
  // chain's points list their own items: an item E's source lost is no item of E, unless the full
  // backup held it whole before E (then it stays as it was, at C's or at D's bytes).
  void ExpectEveryPointOwn(const std::string& when) {
    const std::string& gone = m_chain.Plan().goneAtE;
    for (const auto& [file, point] : m_chain.PointFiles()) {
      std::vector<std::string> listed;
      const outcome_t outcome = m_chain.Restore(file, point, m_chain.Kind() == chain_t::reverse ? &listed : nullptr);
      if (m_chain.Kind() == chain_t::reverse && outcome.kind == outcome_t::own) {
        std::set<std::string> own;
        for (const std::string& item : m_chain.ItemsOf(point)) own.insert(item);
        std::set<std::string> names = names_of(listed);
        if (point == kPointE && names.count(gone) != 0 && own_items(kPointC).count(gone) != 0) {
          // Only an item of C may stay; then whole, as C or D left it.
          bool restored = false;
          const std::string bytes = m_chain.RestoredBytes(file, gone, restored);
          EXPECT_TRUE(restored && (bytes == image_of(gone, kPointC) || bytes == image_of(gone, kPointD)))
              << file << " " << when << ": " << gone
              << " is neither C's nor D's: " << (restored ? "other bytes" : bytes);
          names.erase(gone);
        }
        EXPECT_EQ(names, own) << file << " " << when << " lists other items than point " << point << "'s";
      }
      if (point == kPointE && !gone.empty() && own_items(kPointC).count(gone) == 0) {
        EXPECT_THAT(m_chain.RestoreItem(file, gone), testing::Not(testing::StartsWith("restored")))
            << file << " " << when << ": the disk the broken run added, which E did not back up, restored as E's";
      }
      if (point == kPointD && m_chain.Kind() == chain_t::forward && !m_chain.PointDWhole()) {
        EXPECT_NE(outcome.kind, outcome_t::other) << file << " " << when << " gave other bytes of " << outcome.item;
        if (outcome.kind == outcome_t::failed) {
          EXPECT_THAT(outcome.error, refusal_of_point_d()) << file << " " << when;
        }
        continue;
      }
      EXPECT_EQ(outcome.kind, outcome_t::own) << file << " " << when << ", " << outcome.item << ": " << outcome.error;
    }
  }

  void Sweep(const case_t& c);

  testsupport::temp_dir_t m_dir;
  machine_chain_t m_chain{GetParam().kind, m_dir.path(), plan_of(GetParam().path).first};
};

void NextRunTest::Sweep(const case_t& c) {
  m_chain.WriteBase();
  std::map<std::string, std::uint64_t> writes;
  m_chain.Reset(c.powerCut, std::string(), 0);
  ASSERT_TRUE(m_chain.RunInterrupted(flush_t::every_2_blocks, &writes));
  m_chain.Heal();
  m_chain.Materialize();
  ExpectEveryPointOwn("after D ended");

  int broken = 0;
  for (const auto& [failing, count] : writes) {
    for (std::uint64_t n = 1; n <= count; n += c.stride) {
      const std::string cut = "cut at write " + std::to_string(n) + " of " + std::to_string(count) + " of " + failing;
      SCOPED_TRACE(cut);
      m_chain.Reset(c.powerCut, failing, n);
      const bool ended = m_chain.RunInterrupted(flush_t::every_2_blocks);
      broken += ended ? 0 : 1;
      m_chain.Heal();
      m_chain.Materialize();
      if (!ended) ExpectPointCAsItWas("after the cut");
      switch (c.then) {
        case then_t::next_run:
          // Ended or failed, the run leaves every point as it found it.
          try {
            m_chain.RunNext(c.source);
          } catch (const std::exception& e) {
            ADD_FAILURE() << "the next run failed: " << e.what();
          }
          m_chain.Heal();
          m_chain.Materialize();
          ExpectEveryPointOwn("after the next run");
          break;
        case then_t::repair_on_disk:
        case then_t::repair_in_memory: {
          if (ended) continue;
          // A rollback the run made but never wrote holds nothing to roll back: the repair leaves it
          // so, which chain discovery leaves out, and the full backup as the cut left it.
          const bool unwritten = restore::IsUnwrittenStorage(m_chain.Path(rollback_file(kPointC)));
          const std::vector<std::uint8_t> full = m_chain.Files().at(full_file(kPointC))->bytes;
          try {
            if (c.then == then_t::repair_on_disk)
              m_chain.RepairOnDisk();
            else
              m_chain.RepairInMemory();
          } catch (const std::exception& e) {
            ADD_FAILURE() << "the repair failed: " << e.what();
            continue;
          }
          m_chain.Materialize();
          if (unwritten) {
            EXPECT_TRUE(restore::IsUnwrittenStorage(m_chain.Path(rollback_file(kPointC))))
                << "the repair wrote into a rollback that was never written";
            EXPECT_TRUE(m_chain.Files().at(full_file(kPointC))->bytes == full)
                << "the repair changed a full backup its run never touched";
          }
          ExpectEveryPointOwn("after the repair");
          ExpectPointCAsItWas("after the repair");
          break;
        }
      }
    }
  }
  EXPECT_GT(broken, 0);
}

TEST_P(NextRunTest, EveryPointGivesItsOwnItemsWhereverTheRunBeforeStopped) { Sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cuts, NextRunTest,
    testing::Values(case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 7},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::every_block, 7},
                    case_t{chain_t::reverse, true, then_t::repair_in_memory, source_t::changed, 7},
                    case_t{chain_t::reverse, false, then_t::repair_on_disk, source_t::changed, 11},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 5},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 5},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 9, path_t::imports},
                    case_t{chain_t::reverse, true, then_t::repair_in_memory, source_t::changed, 9, path_t::imports},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::every_block, 9, path_t::clones},
                    case_t{chain_t::reverse, false, then_t::repair_on_disk, source_t::changed, 11, path_t::clones},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 7, path_t::added_gone_at_e},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 7, path_t::changed_gone_at_e},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 6, path_t::clones},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 6, path_t::clones},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 6, path_t::clones_increment},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 6, path_t::clones_increment}),
    [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

// A chain whose first disk every run backs up encrypted under a key set, its other items plain: E
// writes that disk first, and so starts the roll-back of what D left with that disk's options.
// After E every point gives its own bytes, and each item's blocks there are stored as its runs
// asked: the first disk's under the key set, every other item's plain, whose restore then needs no
// key set.
class MixedEncryptionNextRunTest : public NextRunTest {
 protected:
  // D, without flushes of its own between blocks, cut at every `stride`-th write, then what follows.
  void SweepCuts(const case_t& c, const std::function<void(bool ended)>& then) {
    m_chain.EncryptItems({kDisk});
    m_chain.WriteBase();
    std::map<std::string, std::uint64_t> writes;
    m_chain.Reset(c.powerCut, std::string(), 0);
    ASSERT_TRUE(m_chain.RunInterrupted(flush_t::by_default, &writes));
    int broken = 0;
    for (const auto& [failing, count] : writes) {
      for (std::uint64_t n = 1; n <= count; n += c.stride) {
        SCOPED_TRACE("cut at write " + std::to_string(n) + " of " + std::to_string(count) + " of " + failing);
        m_chain.Reset(c.powerCut, failing, n);
        const bool ended = m_chain.RunInterrupted(flush_t::by_default);
        broken += ended ? 0 : 1;
        then(ended);
      }
    }
    EXPECT_GT(broken, 0);
  }

  void ExpectEveryItemUnderItsOwnEncryption(const std::string& when) {
    for (const auto& [file, point] : m_chain.PointFiles()) {
      std::map<std::string, std::set<std::string>> keySets;
      const outcome_t outcome = m_chain.Restore(file, point, nullptr, &keySets);
      EXPECT_EQ(outcome.kind, outcome_t::own) << file << " " << when << ", " << outcome.item << ": " << outcome.error;
      for (const std::string& item : m_chain.ItemsOf(point)) {
        const bool encrypted = m_chain.IsEncrypted(item);
        EXPECT_EQ(keySets[item], std::set<std::string>{encrypted ? m_chain.EncryptedUnder() : std::string()})
            << file << " " << when << ": blocks of " << (encrypted ? "encrypted " : "plain ") << item
            << " stored under other key sets (\"\" for none)";
      }
    }
  }
};

TEST_P(MixedEncryptionNextRunTest, EveryItemKeepsItsOwnEncryptionWhereverTheRunBeforeStopped) {
  SweepCuts(GetParam(), [&](bool) {
    try {
      m_chain.RunNext(GetParam().source);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the next run failed: " << e.what();
    }
    m_chain.Heal();
    m_chain.Materialize();
    ExpectEveryItemUnderItsOwnEncryption("after the next run");
  });
}

INSTANTIATE_TEST_SUITE_P(Cuts, MixedEncryptionNextRunTest,
                         testing::Values(case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1},
                                         case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1}),
                         [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

// The repair of D's run with the encrypted disk's options, as a job that backs that disk up first
// gives them, keeps each item's own encryption as well.
class MixedEncryptionRepairTest : public MixedEncryptionNextRunTest {};

TEST_P(MixedEncryptionRepairTest, EveryItemKeepsItsOwnEncryptionWhereverTheRunBeforeStopped) {
  SweepCuts(GetParam(), [&](bool ended) {
    if (ended) return;
    try {
      m_chain.RepairInMemory(std::make_shared<stglib::tstg::SFibRecordOptions>(m_chain.OptionsOf(kDisk)));
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the repair failed: " << e.what();
      return;
    }
    m_chain.Materialize();
    ExpectEveryItemUnderItsOwnEncryption("after the repair");
  });
}

INSTANTIATE_TEST_SUITE_P(Cuts, MixedEncryptionRepairTest,
                         testing::Values(case_t{chain_t::reverse, true, then_t::repair_in_memory, source_t::changed, 13}),
                         [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

class NextRunSlowTest : public NextRunTest {};

TEST_P(NextRunSlowTest, EveryPointGivesItsOwnItemsWhereverTheRunBeforeStopped) { Sweep(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cuts, NextRunSlowTest,
    testing::Values(case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::every_block, 1},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::every_block, 1},
                    case_t{chain_t::reverse, false, then_t::repair_on_disk, source_t::changed, 1},
                    case_t{chain_t::reverse, true, then_t::repair_on_disk, source_t::changed, 1},
                    case_t{chain_t::reverse, false, then_t::repair_in_memory, source_t::changed, 1},
                    case_t{chain_t::reverse, true, then_t::repair_in_memory, source_t::changed, 1},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 1},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 1},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::every_block, 1},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::every_block, 1},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1, path_t::imports},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1, path_t::imports},
                    case_t{chain_t::reverse, false, then_t::repair_in_memory, source_t::changed, 1, path_t::imports},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1, path_t::clones},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1, path_t::clones},
                    case_t{chain_t::reverse, true, then_t::repair_on_disk, source_t::changed, 1, path_t::clones},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1, path_t::added_gone_at_e},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1, path_t::added_gone_at_e},
                    case_t{chain_t::reverse, false, then_t::next_run, source_t::changed, 1, path_t::changed_gone_at_e},
                    case_t{chain_t::reverse, true, then_t::next_run, source_t::changed, 1, path_t::changed_gone_at_e},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 1, path_t::clones},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 1, path_t::clones},
                    case_t{chain_t::forward, false, then_t::next_run, source_t::changed, 1, path_t::clones_increment},
                    case_t{chain_t::forward, true, then_t::next_run, source_t::changed, 1, path_t::clones_increment}),
    [](const testing::TestParamInfo<case_t>& info) { return case_name(info.param); });

}  // namespace
}  // namespace backup::next_run_test
