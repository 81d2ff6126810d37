// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/recorders/trad_fib_clone.h"

#include "StgLib/stglib/shared/restorepoint/run_marks.h"
#include "StgLib/stglib/tstg/fib_record_options.h"
#include "StgLib/stglib/tstg/folder.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/stg.h"
#include "backup/recorders/fib_recording_item.h"
#include "backup/recorders/trad_b_recorder.h"
#include "core/exc/exceptions.h"
#include "core/exc/rethrow.h"
#include "logging/channels.h"
#include "logging/trace.h"

namespace backup {

CTbIncrementCloneOperation::CTbIncrementCloneOperation(std::shared_ptr<stglib::tstg::IIncrement> source,
                                                       std::shared_ptr<stglib::tstg::IIncrement> target)
    : m_source(std::move(source)), m_target(std::move(target)) {}

// The blocks are cloned before the target is completed, so the completion covers them. If the
// clone throws, Complete is not reached.
std::uint64_t CTbIncrementCloneOperation::Execute() {
  m_target->Clone(m_source);
  // The file's own size: the cloned blocks may not reach its end.
  const std::uint64_t size = m_source->GetSrcFileSize();
  // For example, if the source file has 10 MiB but its last stored block ends at 4 MiB, the target
  // is still completed with 10 MiB.
  m_target->Complete(size);
  // The completion reports no count of changes.
  return 0;
}

// Only the properties are written here. The blocks are not cloned until the caller takes the
// operation and executes it.
CTbFibCloneHandle::CTbFibCloneHandle(const std::shared_ptr<stglib::tstg::IIncrement>& source,
                                     const std::shared_ptr<stglib::tstg::IIncrement>& target,
                                     const std::vector<std::string>& runItems)
    : m_operation(std::make_shared<CTbIncrementCloneOperation>(source, target)) {
  logging::trace_t scope(logging::channels::stg(),
                         "Creating traditional increment clone handle. Cloning FIB properties.");
  // The source names the session that wrote it, if any: the clone is an item of this one, named
  // before the new increment's record first reaches the storage.
  const std::shared_ptr<cnt::CPropsDictionary> props = source->GetProps();
  // Without run items the source's properties go over as they are, including any session items
  // they name.
  target->SetProps(runItems.empty() ? props : stglib::shared::WithRunItems(props.get(), runItems));
  scope.finish_quietly();
}

// Moving out of the member leaves it null, which is what ends a caller's loop at the second call.
// The handle then no longer keeps the two increments alive; the returned operation does.
std::shared_ptr<IFibCloneAtomicOperation> CTbFibCloneHandle::TakeNextOperation() { return std::move(m_operation); }

// Both folders are looked up in the target storage, and only the inner path of sourceFolder is
// used. The type of the source layer decides the kind of clone: a full FIB gets a synthetic clone
// handle, an increment gets CTbFibCloneHandle.
std::shared_ptr<IFibCloneHandle> CTradBRecorder::CloneFib(const SFibRecordingItem& item,
                                                          const stglib::CStgItemPath& sourceFolder,
                                                          const std::string& sourceName) {
  const logging::channel_t& log = logging::channels::stg();
  try {
    logging::trace_t scope(log, util::str_format("Starting traditional clone operation of item [%1].", sourceName));
    const folder_ptr_t target = m_targetStg->CreateFolder(m_target.GetInnerPath());
    const folder_ptr_t source = m_targetStg->OpenFolder(sourceFolder.GetInnerPath());
    const std::shared_ptr<stglib::tstg::SFibRecordOptions> options = item.CopyOptions();
    // A clone never updates an existing item, whatever the options permit.
    if (target->IsContainItem(item.name))
      throw exc::exc_base_t("The specified item was already backed up or backup was not completed.");
    // If the source folder does not open, the layer is null, both casts below fail and the call
    // ends in the "Unsupported source item type" error.
    const std::shared_ptr<stglib::shared::IFileLayer> layer =
        source ? source->TryOpenFileLayer(sourceName, true) : nullptr;
    std::shared_ptr<IFibCloneHandle> handle;
    if (const auto fib = std::dynamic_pointer_cast<stglib::tstg::IIntFib>(layer)) {
      log.info("Full FIB clone will be performed.");
      handle = CreateSynthCloneHandle(target, options, item.name, fib, m_runItems);
    } else if (const auto increment = std::dynamic_pointer_cast<stglib::tstg::IIncrement>(layer)) {
      log.info("Incremental clone without previous backup access will be performed.");
      // The target increment is begun only once the source is known to be an increment, so an
      // unsupported source does not leave a started item behind.
      handle =
          std::make_shared<CTbFibCloneHandle>(increment, target->BeginIncrementWrite(item.name, options), m_runItems);
    } else {
      throw exc::runtime_exc_t("Unsupported source item type");
    }
    scope.finish_quietly();
    return handle;
  } catch (const std::exception& e) {
    // Failures from the steps above, the refusal of an existing target item included, leave
    // through here under the source item's name, not the target's.
    exc::rethrow_with_trace("Failed to clone backup item [%1].", sourceName, e);
  }
}

}  // namespace backup
