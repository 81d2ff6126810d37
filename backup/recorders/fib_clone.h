// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cnt {
class CPropsDictionary;
}
namespace stglib {
class CStgItemPath;
}
namespace stglib::tstg {
class CFibBlockInfo;
class IFibSummary;
class IFolder;
class IIntFib;
class IPatch;
struct SFibRecordOptions;
}  // namespace stglib::tstg

namespace backup {

class CFibUpdatePlan;
class CFibUpdatePlanner;
struct SFibRecordingItem;
struct SSynthTarget;

// One step of a clone; a caller may take it on one thread and execute it on another.
class IFibCloneAtomicOperation {
 public:
  // The number of FIB changes made (0 for the completion).
  virtual std::uint64_t Execute() = 0;
  virtual ~IFibCloneAtomicOperation() = default;
};

// Makes an internal FIB equal to another internal FIB of the same storage by re-referencing
// stored blocks, in steps the caller takes one by one. Operations must be executed in the order
// they were taken: each is planned over the FIB as the ones before it leave it.
class IFibCloneHandle {
 public:
  // Empty once the completion has been handed out.
  virtual std::shared_ptr<IFibCloneAtomicOperation> TakeNextOperation() = 0;
  virtual ~IFibCloneHandle() = default;
};

// With a patch, every target block a step replaces or drops for the first time in this update
// is saved into the patch before the step changes it: linked to the stored block when the patch
// lies in the target's storage (`sameStorage`), else copied. The patch comes with its properties
// set (CreateSynthCloneHandle).
class CSbFibCloneHandle final : public IFibCloneHandle {
 public:
  // Copies the source's properties into the target; with `runItems`, the target names them as its
  // session's items in place of any the source names.
  CSbFibCloneHandle(std::shared_ptr<stglib::tstg::IIntFib> source, std::shared_ptr<stglib::tstg::IIntFib> target,
                    std::shared_ptr<stglib::tstg::IPatch> patch, bool sameStorage,
                    const std::vector<std::string>& runItems = {});
  ~CSbFibCloneHandle() override;

  std::shared_ptr<IFibCloneAtomicOperation> TakeNextOperation() override;

  // Changed blocks a block operation covers at most.
  static constexpr std::uint64_t kMaxChangedBlocks = 100;

 private:
  std::shared_ptr<IFibCloneAtomicOperation> MakeBlockOperation();
  std::shared_ptr<IFibCloneAtomicOperation> MakeResizeOperation();
  std::shared_ptr<IFibCloneAtomicOperation> Wrap(CFibUpdatePlan plan);
  bool IsUnchanged(std::uint64_t blockId, const stglib::tstg::CFibBlockInfo& source, std::uint64_t plannedSize);

  std::shared_ptr<stglib::tstg::IIntFib> m_source;
  std::uint64_t m_nextBlock = 0;
  std::uint64_t m_blockCount = 0;
  std::uint64_t m_sourceSize = 0;
  std::shared_ptr<stglib::tstg::IIntFib> m_target;
  std::shared_ptr<stglib::tstg::IPatch> m_patch;
  std::unique_ptr<CFibUpdatePlanner> m_planner;
  bool m_sameStorage;
  bool m_completionTaken = false;
  // The target's size once every operation handed out so far has run.
  std::uint64_t m_plannedSize = 0;
};

// What a patch of a clone carries: the target's properties as they were, marked as the recorder
// marks its rollback entries.
using patch_props_t = std::function<std::shared_ptr<cnt::CPropsDictionary>(const cnt::CPropsDictionary* targetProps)>;

// Opens the target FIB `name` for update and, with a rollback folder, its patch there (which
// needs the target's summary), and makes the handle. The patch and its properties are committed
// before the target's update begins: a cut in between must leave an untouched FIB or one whose
// patch the rollback finds. With `runItems`, the target names them as its session's items (a
// traditional run's).
std::shared_ptr<IFibCloneHandle> CreateSynthCloneHandle(const std::shared_ptr<stglib::tstg::IFolder>& targetFolder,
                                                        const std::shared_ptr<stglib::tstg::IFolder>& rollbackFolder,
                                                        const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                                                        const std::string& name,
                                                        const std::shared_ptr<stglib::tstg::IFibSummary>& summary,
                                                        const std::shared_ptr<stglib::tstg::IIntFib>& source,
                                                        const patch_props_t& patchProps = nullptr,
                                                        const std::vector<std::string>& runItems = {});
// Without a rollback.
std::shared_ptr<IFibCloneHandle> CreateSynthCloneHandle(const std::shared_ptr<stglib::tstg::IFolder>& targetFolder,
                                                        const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                                                        const std::string& name,
                                                        const std::shared_ptr<stglib::tstg::IIntFib>& source,
                                                        const std::vector<std::string>& runItems = {});

// The synthetic recorder's CloneFib: the item's FIB in the backup folder becomes a clone of the
// internal FIB `sourceName` of the folder `sourceFolder`, which always lies in the target storage.
std::shared_ptr<IFibCloneHandle> CloneSynthFib(const SSynthTarget& target, const SFibRecordingItem& item,
                                               const stglib::CStgItemPath& sourceFolder, const std::string& sourceName);

}  // namespace backup
