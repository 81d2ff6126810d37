// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <optional>

namespace io {
class IInOut;
class CRepositoryThrottlingCtx;
}  // namespace io
namespace stglib {
class CStgItemPath;
namespace cache {
class CStgsCache;
}
}  // namespace stglib

namespace backup {

class CSynthBRecorder;
class IBackupSpec;
class IBRecorder;

// The recorder that writes the specification: synthetic or traditional by its class. Storages it
// opens go through the cache. The console, when given, must outlive the recorder.
std::shared_ptr<IBRecorder> CreateBRecorder(const std::shared_ptr<IBackupSpec>& spec,
                                            const std::shared_ptr<stglib::cache::CStgsCache>& cache,
                                            io::IInOut* console,
                                            const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);

// A synthetic recorder on the item, keeping its rollback in the linked item when there is one;
// both storages open for write through the cache.
std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling,
                                                      const std::shared_ptr<stglib::cache::CStgsCache>& cache);
// The same over a new cache of its own.
std::shared_ptr<CSynthBRecorder> CreateSynthBRecorder(const stglib::CStgItemPath& itemPath,
                                                      const std::optional<stglib::CStgItemPath>& linkedItemPath,
                                                      io::IInOut* console,
                                                      const std::shared_ptr<io::CRepositoryThrottlingCtx>& throttling);

}  // namespace backup
