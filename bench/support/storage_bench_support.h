// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the benchmarks over storage files written through the library share: their folder, the
// host layer a storage file opens through and text-like plain blocks with their digests.

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "StgLib/stglib/shared/stgfile/ht_stg_file.h"
#include "StgLib/stglib/shared/stgfile/stg_partition_layer.h"
#include "StgLib/stglib/stg_path.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/stg.h"
#include "StgLib/stglib/tstg/stg_entry_points.h"
#include "compression/digest_engine.h"
#include "core/posix/posix_file.h"
#include "io/block/compression_spec.h"
#include "io/block/content_buf.h"
#include "io/block/data_block.h"
#include "io/throttling.h"

namespace benchsupport {

// A folder of this process below $EXTRACT_BENCH_DIR, else below the system's temporary folder.
inline std::filesystem::path bench_dir(const std::string& prefix) {
  const char* dir = std::getenv("EXTRACT_BENCH_DIR");
  return std::filesystem::path(dir != nullptr ? dir : std::filesystem::temp_directory_path().string()) /
         (prefix + std::to_string(::getpid()));
}

// Removes the folder and what it holds when the program ends.
struct dir_remover_t {
  std::filesystem::path dir;
  ~dir_remover_t() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// Text-like plain bytes (about 3:1 for LZ4), different for each seed.
inline std::string text_block(std::uint64_t seed, std::uint64_t size) {
  static const char* const kWords[] = {"block",  "restore", "storage", "digest", "header", "extent",
                                       "volume", "backup",  "chain",   "file",   "offset", "length"};
  std::mt19937 gen(static_cast<unsigned>(seed));
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += kWords[gen() % 12];
    out += " ,.;\n"[gen() % 5];
  }
  out.resize(size);
  return out;
}

// directBlockWrites: stored blocks past the system's cache, as the factory opens a storage for a
// backup.
inline std::shared_ptr<stglib::shared::IStgPartitionLayer> host_layer(const std::string& path,
                                                                      posix::posix_file_ptr_t file,
                                                                      bool directBlockWrites = false) {
  auto host = std::make_shared<stglib::shared::CHtStgFile>(stglib::CStgPath(path), std::move(file));
  if (directBlockWrites) host->EnableDirectBlockWrites();
  return std::make_shared<stglib::shared::CNormalStgPartitionLayer>(std::move(host),
                                                                    std::make_shared<io::CRepositoryThrottlingCtx>());
}

// A new empty storage of that block size at the path, in place of what was there, closed.
inline void create_empty_storage(const std::string& path, std::uint64_t blockSize) {
  std::filesystem::remove(path);
  const auto storage = stglib::tstg::CreateStg(host_layer(path, posix::posix_file_t::CreateNew(path, 0)), nullptr,
                                               nullptr, blockSize, 0);
  storage->GetMetaPtr()->Flush(false, std::string());
  storage->Close();
}

// The bytes as an uncompressed data block with the MD5 of them, as a backup writer hands it over.
inline io::block::data_block_ref_t plain_data_block(const std::string& bytes) {
  const io::block::content_ref_t content = io::block::AllocContentBuf(bytes.size());
  std::memcpy(content->GetData(), bytes.data(), bytes.size());
  content->SetDataSize(bytes.size());
  const auto md5 = alglib::calc::CalcMd5Digest(bytes.data(), bytes.size());
  return io::block::CDataBlock::Create(bytes.size(), io::block::kCompressionNone, content,
                                       io::block::digest_ref_t(md5.data(), md5.size()), nullptr);
}

}  // namespace benchsupport
