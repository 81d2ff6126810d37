// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/fib_clone.h"

#include <set>
#include <utility>

#include "StgLib/stglib/recorder/fib_update_planner.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/stg_item_path.h"
#include "StgLib/stglib/tstg/blockinfo/fib_block_info.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/fib_block_link.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/fib_summary.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/synth_target.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace backup {

namespace {

// Only a block of this storage's blocks store (or a sparse one) can be referred to again; an
// archived, reserved or blob location has no stored block a reference could name.
void CheckCloneable(const stglib::tstg::CFibBlockInfo& info, std::uint64_t blockId) {
  if (!info.IsStored() && !info.IsSparse()) throw exc::runtime_exc_t("Invalid block type. Block ID: [%1].", blockId);
}

// Reads one block descriptor of the source and refuses a block that cannot be referred to.
// Planning and applying both come through here, so an unsuitable block is normally reported while
// the operation is being taken, before that operation changes the target.
stglib::tstg::CFibBlockInfo CloneSourceBlock(stglib::tstg::IIntFib& source, std::uint64_t blockId) {
  stglib::tstg::CFibBlockInfo info;
  source.GetBlockDescriptor(blockId, info);
  CheckCloneable(info, blockId);
  return info;
}

// Compares size and bytes of the two digests. An empty digest matches nothing, not even another
// empty one, so a block without a digest counts as changed and is replaced rather than wrongly
// kept.
bool SameDigest(const stglib::tstg::CFibBlockInfo& a, const stglib::tstg::CFibBlockInfo& b) {
  const io::block::digest_ref_t& x = a.GetMetrics().GetDigestRef();
  const io::block::digest_ref_t& y = b.GetMetrics().GetDigestRef();
  return x.size() != 0 && x.size() == y.size() && y.EqualBytes(x.data(), x.size());
}

// One step of a clone: a plan of block changes, applied to the target by reference to the source's
// blocks. With a patch, the old blocks are saved before the first change. The shared pointers keep
// both FIBs and the patch alive even if the handle that made the operation is dropped first.
class CSbFibBlockCloneOperation final : public IFibCloneAtomicOperation {
 public:
  CSbFibBlockCloneOperation(std::uint64_t startSize, CFibUpdatePlan plan, std::shared_ptr<stglib::tstg::IIntFib> source,
                            std::shared_ptr<stglib::tstg::IIntFib> target, std::shared_ptr<stglib::tstg::IPatch> patch,
                            bool sameStorage)
      : m_startSize(startSize),
        m_plan(std::move(plan)),
        m_source(std::move(source)),
        m_target(std::move(target)),
        m_patch(std::move(patch)),
        m_sameStorage(sameStorage) {}

  std::uint64_t Execute() override {
    // A plan names blocks by the size the operations before it leave; run out of turn it would
    // drop or append the wrong blocks.
    const std::uint64_t size = m_target->GetFibSize();
    // The expected size is the handle's planned size when this operation was taken. If an earlier
    // operation grows the target from 10 to 12 blocks, this one expects 12 and refuses to run
    // while the target still has 10.
    if (size != m_startSize)
      throw exc::runtime_exc_t(
          "FIB clone operations must be executed in the order they were taken. FIB size: [%1]. Expected: [%2].", size,
          m_startSize);
    if (m_patch) Preserve();
    Apply();
    // Counts plan steps, not calls on the target: three tail blocks deleted in one run count as
    // three. An empty plan gives 0, so 0 does not mean that the clone has ended.
    return m_plan.GetOps().size();
  }

 private:
  void Preserve() {
    // A set, so a block named by several steps of the plan is saved once, before any of them runs.
    std::set<std::uint64_t> ids;
    for (const auto& op : m_plan.GetOps()) ids.insert(op.blockId);
    bool saved = false;
    // Save stands on the left of the || so that it runs for each block. With the operands swapped,
    // the first saved block would short-circuit the rest and their old contents would be lost.
    for (const std::uint64_t id : ids) saved = Save(id) || saved;
    // The target's changes may become durable with any commit of its storage: the old blocks must
    // be durable in the patch before, when the patch lies in another storage.
    if (saved && !m_sameStorage) m_patch->Flush();
  }

  // Puts the target's current version of a block into the patch and tells whether it did. A block
  // that does not exist yet, such as one about to be appended, has no old version to keep.
  bool Save(std::uint64_t id) {
    bool exists = false;
    bool changed = false;
    m_target->GetBlockStat(id, exists, changed);
    // A block changed earlier in this update has its old version in the patch already.
    if (!exists || changed) return false;
    // Within one storage the patch can refer to the stored block. A reference has no meaning in
    // another storage, so there the block is read and written out in full.
    if (m_sameStorage)
      stglib::tstg::LinkFibBlockIntoPatch(*m_target, id, *m_patch);
    else
      m_patch->WriteBlock(m_target->ReadBlockEx(id));
    return true;
  }

  // Runs the steps in plan order, because later steps rely on the tail left by earlier ones. The
  // loop header has no increment, since a run of deletes uses up several steps at once.
  void Apply() {
    const auto& ops = m_plan.GetOps();
    for (std::size_t i = 0; i < ops.size();) {
      const SFibUpdateOp& op = ops[i];
      switch (op.kind) {
        case EFibUpdateOpKind::DeleteTailBlock: {
          // Consecutive tail deletes are joined into one call. If steps 4, 5 and 6 are deletes,
          // the count is 3 and the index moves from 4 to 7. The continue then passes over the
          // common increment, which would otherwise skip step 7.
          const auto [count, firstId] = m_plan.GetDeleteRun(i);
          m_target->DelTailBlocks(firstId, count);
          i += count;
          continue;
        }
        case EFibUpdateOpKind::ReplaceBlock:
          // The plan holds only the block's index, so the descriptor is read from the source now.
          // The last argument is false for a block the target already has and true for an appended
          // one.
          m_target->ReplaceBlockRef(op.blockId, CloneSourceBlock(*m_source, op.blockId), false);
          break;
        case EFibUpdateOpKind::ResizeStoredBlock: {
          // The source's block of that index has the length the plan asks for whenever the
          // source is what the target is to become; anything else would leave a wrong length.
          const stglib::tstg::CFibBlockInfo info = CloneSourceBlock(*m_source, op.blockId);
          if (info.GetMetrics().GetLength() != op.length)
            throw exc::runtime_exc_t(
                "Cannot resize block [%1] of the cloned FIB to [%2] bytes: the source block is [%3] bytes long.",
                op.blockId, op.length, info.GetMetrics().GetLength());
          m_target->ReplaceBlockRef(op.blockId, info, false);
          break;
        }
        case EFibUpdateOpKind::AppendBlock:
          m_target->ReplaceBlockRef(op.blockId, CloneSourceBlock(*m_source, op.blockId), true);
          break;
        // An unknown kind stops the clone, because skipping it would leave the target different
        // from its plan. Steps before it have already been applied by then.
        default:
          throw exc::runtime_exc_t("Unknown FIB clone operation kind [%1]. Block ID: [%2].",
                                   static_cast<std::uint32_t>(op.kind), op.blockId);
      }
      ++i;
    }
  }

  std::uint64_t m_startSize;
  CFibUpdatePlan m_plan;
  std::shared_ptr<stglib::tstg::IIntFib> m_source;
  std::shared_ptr<stglib::tstg::IIntFib> m_target;
  std::shared_ptr<stglib::tstg::IPatch> m_patch;
  bool m_sameStorage;
};

// The closing step, handed out once after the block and resize operations. It completes the patch,
// if there is one, and the target. It changes no blocks, so it returns 0.
class CSbFibCloneCompleteOperation final : public IFibCloneAtomicOperation {
 public:
  CSbFibCloneCompleteOperation(std::shared_ptr<stglib::tstg::IIntFib> target,
                               std::shared_ptr<stglib::tstg::IPatch> patch)
      : m_target(std::move(target)), m_patch(std::move(patch)) {}

  std::uint64_t Execute() override {
    // The patch first: a committed target must never lack the old blocks it replaced.
    if (m_patch) m_patch->Complete();
    m_target->Complete();
    return 0;
  }

 private:
  std::shared_ptr<stglib::tstg::IIntFib> m_target;
  std::shared_ptr<stglib::tstg::IPatch> m_patch;
};

}  // namespace

// Checks that the two FIBs can share block references, gives the target the source's properties
// and sets up the counters that TakeNextOperation works from. The planner is built only for a
// non-null target, so a missing one reaches the check below and is reported by its own message.
CSbFibCloneHandle::CSbFibCloneHandle(std::shared_ptr<stglib::tstg::IIntFib> source,
                                     std::shared_ptr<stglib::tstg::IIntFib> target,
                                     std::shared_ptr<stglib::tstg::IPatch> patch, bool sameStorage,
                                     const std::vector<std::string>& runItems)
    : m_source(std::move(source)),
      m_target(std::move(target)),
      m_patch(std::move(patch)),
      m_planner(m_target ? std::make_unique<CFibUpdatePlanner>(m_target) : nullptr),
      m_sameStorage(sameStorage) {
  if (!m_source) throw exc::runtime_exc_t("No source FIB was given to clone.");
  if (!m_target) throw exc::runtime_exc_t("No target FIB was given to clone into.");
  // A block reference names a block of one blocks store: taken from another storage it would
  // point the target at other bytes.
  if (m_source->GetBlocksStore() != m_target->GetBlocksStore())
    throw exc::runtime_exc_t("Source FIB [%1] and target FIB [%2] lie in different storages.",
                             m_source->GetDisplayName(), m_target->GetDisplayName());
  // Blocks are matched by index, so both FIBs must cut their data at the same offsets. Zero is
  // refused because the size is used as a divisor below.
  const std::uint64_t blockSize = m_source->GetStdBlockSize();
  if (blockSize == 0 || blockSize != m_target->GetStdBlockSize())
    throw exc::runtime_exc_t("Source FIB block size [%1] does not match the target FIB block size [%2].", blockSize,
                             m_target->GetStdBlockSize());
  // Set before any block: the target's record first reaches the storage naming its run.
  const std::shared_ptr<cnt::CPropsDictionary> props = m_source->GetProps();
  // Without run items the source's properties are set as they are; otherwise the run items are
  // added through WithRunItems.
  m_target->SetProps(runItems.empty() ? props : stglib::shared::WithRunItems(props.get(), runItems));
  m_sourceSize = m_source->GetFibSize();
  // Rounds up, so a short last block is counted. With blocks of 1048576 bytes, a source of 2500000
  // bytes has 2 full blocks and 402848 bytes left, which makes 3. Testing the remainder avoids the
  // overflow that adding to a very large size could cause.
  m_blockCount = m_sourceSize / blockSize + (m_sourceSize % blockSize != 0 ? 1 : 0);
  // From here on this is the size the target will have once the operations taken so far have run,
  // not the size it has now.
  m_plannedSize = m_target->GetFibSize();
}

CSbFibCloneHandle::~CSbFibCloneHandle() = default;

// Hands out the clone in a fixed order: block operations until the source is scanned, a resize if
// the sizes still differ, the completion once, then null. The choice rests on planned state, so
// operations may be taken ahead of execution, but they must be executed in the same order.
std::shared_ptr<IFibCloneAtomicOperation> CSbFibCloneHandle::TakeNextOperation() {
  if (m_nextBlock < m_blockCount) return MakeBlockOperation();
  // Needed when the target is longer than the source. If the target has 5 blocks, the source has 3
  // and all 3 are unchanged, the scan leaves the planned size at 5, and the resize drops blocks 3
  // and 4.
  if (m_plannedSize != m_sourceSize) return MakeResizeOperation();
  if (m_completionTaken) return nullptr;
  m_completionTaken = true;
  return std::make_shared<CSbFibCloneCompleteOperation>(m_target, m_patch);
}

// Scans on from the last position until kMaxChangedBlocks changed blocks are planned or the source
// ends. Unchanged blocks do not count towards the limit, so one call may pass over many. If the
// rest of the source is unchanged the plan is empty, but an operation is still returned, since
// null would tell the caller that the clone is over.
std::shared_ptr<IFibCloneAtomicOperation> CSbFibCloneHandle::MakeBlockOperation() {
  CFibUpdatePlan plan(m_plannedSize);
  std::uint64_t planned = 0;
  while (m_nextBlock < m_blockCount && planned < kMaxChangedBlocks) {
    const std::uint64_t id = m_nextBlock++;
    const stglib::tstg::CFibBlockInfo source = CloneSourceBlock(*m_source, id);
    // The size comes from the plan being built, not from m_plannedSize, because blocks planned
    // earlier in this loop may already have moved the end.
    if (IsUnchanged(id, source, plan.GetPlannedSize())) continue;
    // The source block's own length is passed, so a short last block is planned at its real size.
    m_planner->PlanBlockWrite(plan, id, source.GetMetrics().GetLength(), {});
    ++planned;
  }
  return Wrap(std::move(plan));
}

std::shared_ptr<IFibCloneAtomicOperation> CSbFibCloneHandle::MakeResizeOperation() {
  logging::trace_t scope(logging::channels::general(),
                         util::str_format("FIB should be resized. Current FIB size: [%1]. New FIB size: [%2].",
                                          m_plannedSize, m_sourceSize));
  CFibUpdatePlan plan(m_plannedSize);
  m_planner->PlanResize(plan, m_sourceSize);
  auto operation = Wrap(std::move(plan));
  scope.finish_quietly();
  return operation;
}

// Turns a plan into an operation and moves the planned size on to where the plan ends. The start
// size is kept first for the order check in Execute, and the new size is read before the plan is
// moved away.
std::shared_ptr<IFibCloneAtomicOperation> CSbFibCloneHandle::Wrap(CFibUpdatePlan plan) {
  const std::uint64_t start = m_plannedSize;
  m_plannedSize = plan.GetPlannedSize();
  return std::make_shared<CSbFibBlockCloneOperation>(start, std::move(plan), m_source, m_target, m_patch,
                                                     m_sameStorage);
}

// Tells whether the target will already hold the source's block at this index. When that cannot be
// shown the answer is false, which costs one more replaced reference, while a wrong true would
// leave old data in the clone.
bool CSbFibCloneHandle::IsUnchanged(std::uint64_t blockId, const stglib::tstg::CFibBlockInfo& source,
                                    std::uint64_t plannedSize) {
  // Blocks at or past the planned end are gone or not yet there once the earlier steps have run,
  // whatever the target holds now.
  const std::uint64_t blockSize = m_target->GetStdBlockSize();
  // The end is rounded up to whole blocks. With a planned size of 2.5 blocks, indexes 0 to 2 go on
  // to be compared and index 3 counts as changed.
  if (blockId >= plannedSize / blockSize + (plannedSize % blockSize != 0 ? 1 : 0)) return false;
  bool exists = false;
  bool changed = false;
  m_target->GetBlockStat(blockId, exists, changed);
  if (!exists) return false;
  stglib::tstg::CFibBlockInfo target;
  m_target->GetBlockDescriptor(blockId, target);
  if (target.IsSparse() != source.IsSparse()) return false;
  if (target.GetMetrics().GetLength() != source.GetMetrics().GetLength()) return false;
  // Two sparse blocks of equal length need no digest comparison; stored blocks must have the same
  // digest.
  return source.IsSparse() || SameDigest(source, target);
}

// Prepares the patch, when there is a rollback folder, and then the target, and joins them with
// the source in a handle. No blocks are cloned here; that happens as the caller executes the
// operations taken from the handle.
std::shared_ptr<IFibCloneHandle> CreateSynthCloneHandle(const std::shared_ptr<stglib::tstg::IFolder>& targetFolder,
                                                        const std::shared_ptr<stglib::tstg::IFolder>& rollbackFolder,
                                                        const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                                                        const std::string& name,
                                                        const std::shared_ptr<stglib::tstg::IFibSummary>& summary,
                                                        const std::shared_ptr<stglib::tstg::IIntFib>& source,
                                                        const patch_props_t& patchProps,
                                                        const std::vector<std::string>& runItems) {
  logging::trace_t scope(logging::channels::general(), "Creating synthetic clone handle.");
  if (!source) throw exc::runtime_exc_t("No source FIB was given to clone.");
  // Refused before the patch and the target are opened, so a refusal leaves neither behind.
  if (source->GetStdBlockSize() != targetFolder->GetStgStdBlockSize())
    throw exc::runtime_exc_t("Source FIB block size [%1] does not match the target FIB block size [%2].",
                             source->GetStdBlockSize(), targetFolder->GetStgStdBlockSize());
  std::shared_ptr<stglib::tstg::IPatch> patch;
  if (rollbackFolder) {
    logging::channels::general().info("Synthetic FIB clone will be performed with rollback.");
    // A patch left from before is only reported; the clone goes on to begin its own patch write.
    if (rollbackFolder->FindPatch(name))
      logging::channels::general().warning(util::str_format(
          "Found patch for the FIB [%1]. [Fix backup] procedure was not performed prior to backup.", name));
    // The patch keeps the old version of an existing FIB, so a clone with rollback needs one to
    // start from.
    if (!summary) throw exc::runtime_exc_t("No target internal FIB was found to clone with a rollback.");
    patch = rollbackFolder->BeginPatchWrite(summary->GetName(), summary, options);
    // The old properties are read before the target's update begins, because the handle's
    // constructor replaces them with the source's. Read later, they would put the new file's
    // properties into the patch.
    const auto current =
        std::dynamic_pointer_cast<stglib::tstg::IFib>(targetFolder->TryOpenFileLayer(summary->GetName(), true));
    // The cast gives null both for a layer that was not found and for one that is not an IFib.
    if (!current) throw exc::runtime_exc_t("FIB [%1] cannot be opened to read its properties.", summary->GetName());
    // What the FIB's properties say of a layer it was patched from is no property of the file.
    const auto props = stglib::shared::WithoutLayerMarks(current->GetProps().get());
    // The optional callback lets the caller adjust the properties stored with the patch.
    patch->SetProps(patchProps ? patchProps(props.get()) : props);
  }
  const std::shared_ptr<stglib::tstg::IIntFib> target = targetFolder->BeginIntFIBWrite(name, nullptr, options);
  if (!target) throw exc::runtime_exc_t("Target FIB is not an internal FIB.");
  // Decides whether old blocks are linked into the patch or copied. Without a rollback folder it
  // is false and has no effect, as there is no patch to save into.
  const bool sameStorage = rollbackFolder && stglib::tstg::IsInSameStorage(targetFolder, rollbackFolder);
  auto handle = std::make_shared<CSbFibCloneHandle>(source, target, patch, sameStorage, runItems);
  scope.finish_quietly();
  return handle;
}

// Clones without rollback: no patch is made, so the target's replaced blocks are not saved.
std::shared_ptr<IFibCloneHandle> CreateSynthCloneHandle(const std::shared_ptr<stglib::tstg::IFolder>& targetFolder,
                                                        const std::shared_ptr<stglib::tstg::SFibRecordOptions>& options,
                                                        const std::string& name,
                                                        const std::shared_ptr<stglib::tstg::IIntFib>& source,
                                                        const std::vector<std::string>& runItems) {
  return CreateSynthCloneHandle(targetFolder, nullptr, options, name, nullptr, source, nullptr, runItems);
}

// Finds the source and the target by name, checks that they suit a synthetic clone and returns the
// handle. The caller drives the clone by taking and executing operations until null comes back.
std::shared_ptr<IFibCloneHandle> CloneSynthFib(const SSynthTarget& target, const SFibRecordingItem& item,
                                               const stglib::CStgItemPath& sourceFolder,
                                               const std::string& sourceName) {
  logging::trace_t scope(logging::channels::general(),
                         util::str_format("Performing synthetic clone of item [%1].", item.name));
  try {
    if (item.IsExtFib()) throw exc::runtime_exc_t("Synthetic clone of external FIB is not supported.");
    const auto options = item.CopyOptions();
    const auto folder = target.OpenFolder();
    const auto rollback = target.OpenRollbackFolder();
    // Only the inner path of the source folder is used, and it is opened in the target's storage,
    // since the clone refers to blocks instead of copying them.
    const auto folderOfSource = target.storage->OpenFolder(sourceFolder.GetInnerPath());
    // A missing folder, a missing file and a file that is not an internal FIB all end as null and
    // are reported by the one error below.
    const auto source =
        folderOfSource
            ? std::dynamic_pointer_cast<stglib::tstg::IIntFib>(folderOfSource->TryOpenFileLayer(sourceName, true))
            : nullptr;
    if (!source) throw exc::runtime_exc_t("Source FIB [%1] was not found.", sourceName);
    std::shared_ptr<stglib::tstg::IFibSummary> summary = folder->FindFib(item.name);
    // An existing target is changed in place, block by block, so it must be an internal FIB and
    // the options must not ask for copy on write. A target that does not exist yet is not held to
    // these checks.
    if (summary) {
      if (!summary->IsIntFib()) throw exc::runtime_exc_t("FIB [%1] is not an internal FIB.", item.name);
      if (options->CopyOnWrite) throw exc::runtime_exc_t("FIB [%1] does not support random access.", item.name);
    } else {
      logging::channels::general().info(
          util::str_format("FIB [%1] was not found. Full clone will be performed.", item.name));
    }
    auto handle = CreateSynthCloneHandle(folder, rollback, options, item.name, summary, source, target.asRollbackEntry);
    scope.finish_quietly();
    return handle;
  } catch (const std::exception& e) {
    exc::rethrow_with_trace("Failed to clone backup item [%1].", sourceName, e);
  }
}

}  // namespace backup
