// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "StgLib/stglib/cache/stgs_cache.h"
#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/recorder/fib_recorder.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "backup/recorders/fib_record_handle.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_b_recorder.h"
#include "core/synch/completion_port.h"
#include "io/area/data_area.h"
#include "io/area/filler_area.h"
#include "io/cnt/props_dictionary.h"
#include "io/throttling.h"
#include "restore/file_restore.h"
#include "tests/StgLib/tstg/item_layer_test_support.h"
#include "tests/restore/chain_test_support.h"
#include "tests/support/bytes.h"

// Backup runs of whole images through the synthetic recorder, block by block as a backup source
// hands them over: changed blocks as data, zero blocks as sparse blocks, unchanged ones as
// unchanged filler areas.
namespace synthtest {

using itemlayertest::kBlock;
inline constexpr const char* kFolder = "vm";
inline constexpr const char* kFile = "disk.img";

inline stglib::CStgItemPath folder_in(const std::string& storagePath) {
  return stglib::CStgItemPath(stglib::CStgPath(storagePath), kFolder);
}

inline std::shared_ptr<stglib::tstg::SFibRecordOptions> plain_options() {
  auto options = std::make_shared<stglib::tstg::SFibRecordOptions>();
  options->Dedup = false;
  options->Compression =
      io::block::compression_spec_t(io::block::compression_spec_t::kExact, io::block::kCompressionLz4);
  return options;
}

inline backup::SFibRecordingItem item_of(const std::string& name, const stglib::tstg::SFibRecordOptions& options) {
  backup::SFibRecordingItem item;
  item.name = name;
  item.options = options;
  return item;
}

// A recorder over its own cache; the storages close with `Close`.
struct recorder_t {
  // `rollback` null: a backup without rollback.
  recorder_t(const stglib::CStgItemPath& target, const stglib::CStgItemPath* rollback)
      : cache(std::make_shared<stglib::cache::CStgsCache>()),
        recorder(std::make_shared<backup::CSynthBRecorder>(
            target, rollback ? std::make_shared<stglib::CStgItemPath>(*rollback) : nullptr, cache, nullptr,
            std::make_shared<io::CRepositoryThrottlingCtx>())) {}
  ~recorder_t() { Close(); }
  void Close() {
    recorder.reset();
    if (cache) cache->CloseAll();
  }
  backup::CSynthBRecorder* operator->() const { return recorder.get(); }

  std::shared_ptr<stglib::cache::CStgsCache> cache;
  std::shared_ptr<backup::CSynthBRecorder> recorder;
};

inline std::string chain_text(std::uint64_t seed, std::uint64_t size) {
  return testsupport::numbered_lines("img", seed, size);
}

// Six blocks and a short tail; block 2 is zero.
inline std::string image_a() {
  return chain_text(1, 2 * kBlock) + std::string(kBlock, '\0') + chain_text(2, 3 * kBlock + 700);
}
// Blocks 1 and 4 changed, block 6 filled up and two more blocks and a bit.
inline std::string image_b() {
  std::string s = image_a();
  s.replace(kBlock, kBlock, chain_text(11, kBlock));
  s.replace(4 * kBlock, kBlock, chain_text(12, kBlock));
  return s + chain_text(13, 2 * kBlock - 700 + 300);
}

// Restores the file of the chain (storage paths, upper layer first) into `dir` and compares it
// with the image by cmp.
inline bool restores_to(const std::string& dir, const std::vector<std::string>& chain, const std::string& image) {
  const std::string expected = dir + "/expected.img";
  testsupport::write_file(expected, image);
  const std::string target = dir + "/restored.img";
  stglib::CKolvafsLink link;
  link.name = kFile;
  link.folder = kFolder;
  restore::RestoreFileFromLocalBackup(restore::OpenChainRestoreContext(restoretest::storage_paths(chain)), link, target,
                                      nullptr);
  return restoretest::files_equal(target, expected);
}

inline bool all_zero(const std::string& bytes) { return bytes.find_first_not_of('\0') == std::string::npos; }

// The area of block `id` of `image`, judged against the previous image.
inline io::area::area_ptr_t block_area(std::uint64_t id, const std::string& image, const std::string& previous) {
  const std::string bytes = image.substr(id * kBlock, kBlock);
  if (id * kBlock < previous.size() && previous.substr(id * kBlock, kBlock) == bytes)
    return std::make_shared<io::area::CFillerArea>(false, id, id * kBlock, bytes.size(), kBlock);
  if (all_zero(bytes)) return io::area::CDataArea::CreateShared(id, itemlayertest::sparse_fib_block(id, bytes.size()));
  return io::area::CDataArea::CreateShared(id, itemlayertest::data_fib_block(id, bytes));
}

inline std::shared_ptr<cnt::CPropsDictionary> props_of(const std::string& image) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetUInt64("size", image.size());
  return props;
}

// Every block up to the end of the image (compared with the previous one only when the record
// is incremental), the properties, then the completion.
inline void write_image(backup::IFibRecordHandle& handle, const std::string& image, const std::string& previous) {
  const auto recorder = handle.GetRecorder();
  const std::string base = handle.IsIncremental() ? previous : std::string();
  for (std::uint64_t id = 0; id * kBlock < image.size(); ++id) recorder->ProcessArea(block_area(id, image, base));
  handle.SetProps(props_of(image));
  recorder->Finalize(std::make_shared<synch::completion_port_t>());
}

// The first `blocks` blocks of the image, then a failed end: the run broke off.
inline void write_failed(backup::IFibRecordHandle& handle, const std::string& image, const std::string& previous,
                         std::uint64_t blocks) {
  const auto recorder = handle.GetRecorder();
  const std::string base = handle.IsIncremental() ? previous : std::string();
  for (std::uint64_t id = 0; id < blocks && id * kBlock < image.size(); ++id)
    recorder->ProcessArea(block_area(id, image, base));
  handle.Flush();
  auto port = std::make_shared<synch::completion_port_t>();
  port->set_failed(std::runtime_error("the source broke off"));
  recorder->Finalize(port);
}

}  // namespace synthtest
