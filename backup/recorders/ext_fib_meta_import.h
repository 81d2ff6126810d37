// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace cnt {
class CPropsDictionary;
}
namespace digest {
class digests_array_t;
}
namespace stglib::tstg {
class CExtFibImporter;
class IStg;
}  // namespace stglib::tstg

namespace backup {

struct SFibRecordingItem;
struct SSynthTarget;

// The metadata of an external FIB brought into the backup folder part by part: the caller hands
// the block digests of one part of the replicated file at a time, then finishes the FIB's update.
// A handle dropped without Finish leaves the FIB marked as being updated. One caller at a time.
class IFibMetaImportHandle {
 public:
  // The part must start on a block and end on one unless it reaches the FIB's end; one digest
  // per block of the part.
  virtual void ImportPart(std::uint64_t offset, std::uint64_t size,
                          const std::shared_ptr<digest::digests_array_t>& digests) = 0;
  virtual void Finish() = 0;
  virtual ~IFibMetaImportHandle() = default;
};

class CSbFibMetaImportHandle final : public IFibMetaImportHandle {
 public:
  // `storage` is the one the FIB lies in: Finish commits it.
  CSbFibMetaImportHandle(std::string name, std::shared_ptr<stglib::tstg::CExtFibImporter> importer,
                         std::shared_ptr<stglib::tstg::IStg> storage);
  ~CSbFibMetaImportHandle() override;

  // Each part is committed before it returns.
  void ImportPart(std::uint64_t offset, std::uint64_t size,
                  const std::shared_ptr<digest::digests_array_t>& digests) override;
  // Clears the update mark and commits it: a backup that saw Finish succeed must not find the
  // FIB unfinished after a crash.
  void Finish() override;

 private:
  std::string m_name;
  std::shared_ptr<stglib::tstg::CExtFibImporter> m_importer;
  std::shared_ptr<stglib::tstg::IStg> m_storage;
};

// The synthetic recorder's BeginExtFibMetaImport: the external FIB `name` of the backup folder
// must exist (its update begun by the backup start).
std::shared_ptr<IFibMetaImportHandle> BeginSynthExtFibMetaImport(const SSynthTarget& target, const std::string& name);

// The synthetic recorder's ImportExtFibMeta: the FIB's metadata in one call, replacing any item of
// the name. An item without external-FIB information names its replicated file by its own name,
// relative to the storage.
void ImportSynthExtFibMeta(const SSynthTarget& target, const SFibRecordingItem& item,
                           const std::shared_ptr<cnt::CPropsDictionary>& props, std::uint64_t fibSize,
                           const std::shared_ptr<digest::digests_array_t>& digests);

}  // namespace backup
