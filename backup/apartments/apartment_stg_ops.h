// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "StgLib/stglib/kolvafs_link.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/stgs_cache_view.h"

namespace io {
class CRepositoryThrottlingCtx;
}
namespace digest {
class digests_array_t;
class file_signature_t;
}
namespace stglib {
class CStgPath;
namespace tstg {
class IStg;
}
namespace shared {
struct SStgStat;
}
}  // namespace stglib

// The storage operations every backup apartment runs alike; the apartment chooses only the
// storages cache and the thread. Each record is made for one call, used by one thread and dropped
// right after; it holds no lock (the multi-threaded apartment runs it under its own).
namespace backup {

// The size and the block digests of an external FIB are stored apart: refuses a pair in which the
// digests are not one per block of that size (or there is no block size), naming the FIB.
void CheckSignatureCoversFib(const std::string& name, std::uint64_t fibSize, std::uint64_t blockSize,
                             const digest::digests_array_t* digests);

// Reads or erases the signature of the external FIB an item link names.
class CExtFibSignatureOp {
 public:
  CExtFibSignatureOp(const stglib::CKolvafsLink& link, std::shared_ptr<stglib::cache::CStgsCache> cache,
                     std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  // Through the cache, opened for write and left there.
  void Erase();
  // The FIB's size, the storage's standard block size and the FIB's block digests.
  std::shared_ptr<digest::file_signature_t> Export();
  // The cached storage, else one opened read-only outside the cache that lives as long as the
  // reference; "The specified storage [%1] does not support metadata export." unless it is of the
  // current format.
  std::shared_ptr<stglib::tstg::IStg> GetStorage(const stglib::CStgPath& path);

 private:
  stglib::CKolvafsLink m_link;
  std::shared_ptr<stglib::cache::CStgsCache> m_cache;
  std::shared_ptr<io::CRepositoryThrottlingCtx> m_throttling;
};

// Whether an item exists in any storage of a restore point.
class CRestorePointItemCheck {
 public:
  CRestorePointItemCheck(const std::vector<stglib::CStgItemPath>& itemPaths,
                         std::shared_ptr<stglib::cache::CStgsCache> cache,
                         std::shared_ptr<io::CRepositoryThrottlingCtx> throttling);

  // Asks the storages in order and stops at the first that has the item; storages after it are
  // not opened. What it opens goes into the cache.
  bool IsItemExist(const std::string& item);
  // The item paths to the log, one a line.
  void DumpConfig() const;

 private:
  std::vector<stglib::CStgItemPath> m_itemPaths;
  stglib::cache::CStgsCacheView m_opener;
};

// The four values as decimal numbers, one a line, without a line feed after the last.
std::string FormatStgStat(const stglib::shared::SStgStat& stat);
// The statistics of the storage at the path text, opened read-only outside any cache.
std::string GetStgStatUncached(const std::string& stgPath,
                               const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);
// An apartment's link path as the recorder factory takes it: none for an empty one.
std::optional<stglib::CStgItemPath> ToLinkedItemPath(const std::shared_ptr<stglib::CStgItemPath>& linkPath);

}  // namespace backup
