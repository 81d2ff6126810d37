// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/block/block_identity.h"

namespace alglib::calc {
class CDigestCalcImpl;
}
namespace io {
class IInOut;
}
namespace progress {
class progress_base_t;
}
namespace stglib::shared {
class CExtFibIdentity;
class IExtFile;
}  // namespace stglib::shared

namespace stglib::tstg {

class CIntFib;
class CIntFibMeta;
class CStgInternal;
struct SFibRecordOptions;

// The internal FIB object for an update the options steer. Sets the record's update mark and
// commits it before any data of the update is written (not with the transactional-log flush kind);
// a mark left by an update that never completed is reported and kept.
std::shared_ptr<CIntFib> OpenIntFibForUpdate(const std::string& folderPath, const std::shared_ptr<CIntFibMeta>& record,
                                             const std::shared_ptr<CStgInternal>& internals,
                                             const SFibRecordOptions& options);
// The internal FIB object for reading and copies: no deduplication, blocks keep their
// compression, no periodic flush. Touches neither the mark nor the metadata.
std::shared_ptr<CIntFib> OpenIntFib(const std::string& folderPath, const std::shared_ptr<CIntFibMeta>& record,
                                    const std::shared_ptr<CStgInternal>& internals);
// Gives back the references of the FIB's stored blocks, taking its descriptors off it from the
// last, and clears its update mark; commits nothing. A failing release leaves the FIB holding the
// blocks whose references remain (CFibContentMeta::ReleaseBlocks): the caller frees or refills the
// record, or tries again.
void ReleaseIntFibBlocks(const std::shared_ptr<CIntFibMeta>& record, const std::shared_ptr<CStgInternal>& internals);

// Imports a replicated file into an empty internal FIB: every all-zero block of the file becomes
// a sparse descriptor, every other block a data block of the storage. Made for one import, on the
// caller's thread; memory stays at about one block whatever the file's size.
class CIntFibImporter {
 public:
  CIntFibImporter(std::string folderPath, std::shared_ptr<CIntFibMeta> record, std::shared_ptr<CStgInternal> internals);
  ~CIntFibImporter();
  CIntFibImporter(const CIntFibImporter&) = delete;
  CIntFibImporter& operator=(const CIntFibImporter&) = delete;

  // Refuses a FIB that already holds blocks before anything changes, and a source that does not
  // exist before the FIB is opened. Commits the metadata when the copy is done.
  void Import(const std::shared_ptr<shared::CExtFibIdentity>& source, std::int32_t progressKind, io::IInOut* console);
  void CopyContent(const std::shared_ptr<CIntFib>& target, const std::shared_ptr<shared::IExtFile>& source,
                   const std::shared_ptr<progress::progress_base_t>& progress);

 private:
  io::block::block_geometry_t m_geometry;
  std::shared_ptr<alglib::calc::CDigestCalcImpl> m_digestCalc;
  std::shared_ptr<CIntFibMeta> m_record;
  std::shared_ptr<CStgInternal> m_internals;
  std::string m_folderPath;
};

}  // namespace stglib::tstg
