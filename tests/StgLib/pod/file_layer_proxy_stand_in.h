/*
 * Provides a file layer that can be created and handed around in tests but does no work of a file
 * layer. The proxy code builds it from a remote handle, and a separate call later casts the
 * interface back to this type to store the archive reader. Tests can then look at the public
 * fields to see what arrived.
 */
#pragma once

#include <memory>

#include "StgLib/stglib/pod/remote_call.h"
#include "StgLib/stglib/shared/restorepoint/file_layer.h"
#include "StgLib/stglib/shared/restorepoint/restore_layer.h"

namespace pod_test {

// Stands in for the file-layer proxy in the restore-storage tests: a handle on a "FileLayer"
// object that keeps the archive reader it was given and carries no operation.
class stand_in_file_layer_t : public stglib::shared::IFileLayer {
 public:
  static constexpr const char* kClassName = "FileLayer";

  explicit stand_in_file_layer_t(stglib::pod::class_invoker_ptr_t remote) : remote(std::move(remote)) {}

  // Each operation throws with its own name, so an unexpected call shows at once which one was
  // made.
  std::uint64_t GetSrcFileSize() override { throw exc::CNotImplExc("stand_in_file_layer_t", "GetSrcFileSize"); }
  void ExportFileBase(const std::shared_ptr<stglib::shared::IFileRestorePoint>&, bool) override {
    throw exc::CNotImplExc("stand_in_file_layer_t", "ExportFileBase");
  }
  void ReplaceArchBlocksByGroundBlocks(const std::shared_ptr<stglib::shared::IFileRestorePoint>&) override {
    throw exc::CNotImplExc("stand_in_file_layer_t", "ReplaceArchBlocksByGroundBlocks");
  }
  std::uint64_t GetStdBlockSize() override { throw exc::CNotImplExc("stand_in_file_layer_t", "GetStdBlockSize"); }
  std::uint8_t GetClusterAlign() override { throw exc::CNotImplExc("stand_in_file_layer_t", "GetClusterAlign"); }
  std::shared_ptr<cnt::CPropsDictionary> GetProps() override {
    throw exc::CNotImplExc("stand_in_file_layer_t", "GetProps");
  }
  std::shared_ptr<stglib::shared::IStgItemFingerprintProvider> GetFingerprintsFL() override {
    throw exc::CNotImplExc("stand_in_file_layer_t", "GetFingerprintsFL");
  }

  stglib::pod::class_invoker_ptr_t remote;
  // Kept apart from the pointer because a null reader may be handed over too: the flag tells that
  // case from a reader that was never set.
  bool archiveReaderSet = false;
  std::shared_ptr<stglib::shared::IArchBlockReader> archiveReader;
};

}  // namespace pod_test
