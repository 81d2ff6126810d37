// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A change-tracker cursor that plays a table of runs, for the tests of what
// reads cursors (the multi-tracker, the disk window's remapping).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/exc/exceptions.h"
#include "io/ctk/ctk_cursor.h"

namespace test {

struct scripted_run_t {
  std::uint64_t first;
  std::int32_t type;
  std::uint64_t end;
  bool operator==(const scripted_run_t&) const = default;
};

// The runs must tile [0, end of the last run). A run reported from a block
// inside a scripted run starts at that block and keeps the run's type and
// end. Seeks go anywhere; each is recorded, and `seekAnswer` may fill the
// result (skipped blocks, swap filter).
class scripted_cursor_t : public io::ctk::ctk_tracker_cursor_t {
 public:
  scripted_cursor_t(std::vector<scripted_run_t> runs, std::uint64_t blockSize, std::string name = "scripted",
                    bool allocationMap = false)
      : m_runs(std::move(runs)), m_blockSize(blockSize), m_name(std::move(name)), m_allocationMap(allocationMap) {
    std::uint64_t next = 0;
    for (const auto& run : m_runs) {
      if (run.first != next || run.end <= run.first) throw exc::runtime_exc_t("scripted_cursor_t: runs must tile");
      next = run.end;
    }
    m_total = next;
  }

  std::string GetName() override { return m_name; }
  bool IsEof() override { return m_position >= m_total; }
  void GetNextChangedBlock(io::ctk::block_run_t& run) override {
    if (IsEof()) throw exc::runtime_exc_t("Disk EOF was reached.");
    for (const auto& scripted : m_runs) {
      if (m_position < scripted.end) {
        run = {m_position, scripted.type, scripted.end};
        return;
      }
    }
  }
  void SeekToBlock(std::uint64_t block, io::ctk::seek_result_t& result) override {
    seeks.push_back(block);
    result = io::ctk::seek_result_t();
    if (seekAnswer) seekAnswer(m_position, block, result);
    m_position = block;
  }
  std::uint64_t GetBlockSize() override { return m_blockSize; }
  bool IsAllocationMap() override { return m_allocationMap; }

  std::vector<std::uint64_t> seeks;
  std::function<void(std::uint64_t from, std::uint64_t to, io::ctk::seek_result_t& result)> seekAnswer;

 private:
  std::vector<scripted_run_t> m_runs;
  std::uint64_t m_blockSize;
  std::string m_name;
  bool m_allocationMap;
  std::uint64_t m_total = 0;
  std::uint64_t m_position = 0;
};

// Every run of a cursor from its position to its end, seeking from run to run.
inline std::vector<scripted_run_t> walk_runs(io::ctk::ctk_tracker_cursor_t& cursor) {
  std::vector<scripted_run_t> runs;
  while (!cursor.IsEof()) {
    io::ctk::block_run_t run;
    cursor.GetNextChangedBlock(run);
    runs.push_back({run.firstBlock, run.areaType, run.endBlock});
    // A cursor that does not move on would keep the test here for ever.
    if (run.endBlock <= run.firstBlock || runs.size() > 100000) throw exc::runtime_exc_t("walk_runs: no progress");
    io::ctk::seek_result_t seek;
    cursor.SeekToBlock(run.endBlock, seek);
  }
  return runs;
}

}  // namespace test
