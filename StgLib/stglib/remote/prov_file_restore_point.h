// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "StgLib/stglib/pod/pod_invoker.h"
#include "StgLib/stglib/pod/protocol_invoker.h"

namespace stglib::shared {
class IArchBlockReader;
class IFileRestorePoint;
}  // namespace stglib::shared

namespace stglib::pod {

// Lets the service fill and read a restore point of this side while a file layer exports itself
// into it ("ExportFileBase", "ReplaceArchBlocksByGroundBlocks"): each callback method decodes its
// arguments, calls the restore point and encodes the answer. The restore layers it adds are
// proxies of the service's layers over the same connection, behind the archive reader when one is
// given. Lives for one call; callbacks come one at a time on the calling thread.
class CProvFileRestorePoint : public IPodProvider {
 public:
  static constexpr const char* kClassName = "FileRestorePoint";
  // Descriptors per "GetBlockDescriptors" answer.
  static constexpr std::uint32_t kMaxDescriptorsPerAnswer = 10000;

  explicit CProvFileRestorePoint(std::shared_ptr<CPodInvoker> connection) : m_connection(std::move(connection)) {}
  CProvFileRestorePoint(const CProvFileRestorePoint&) = delete;
  CProvFileRestorePoint& operator=(const CProvFileRestorePoint&) = delete;

  // The archive reader may be empty.
  void Init(std::shared_ptr<shared::IFileRestorePoint> restorePoint,
            std::shared_ptr<shared::IArchBlockReader> archReader);
  // "Method %1 was not found in CProvFileRestorePoint." for a name outside the table.
  void Invoke(const std::string& methodName, const protocol::args_ptr_t& args,
              const protocol::args_ptr_t& result) override;
  std::string GetClassName() const override { return kClassName; }

 private:
  shared::IFileRestorePoint& Impl(const char* method) const;
  void AddRestoreLayer(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result);
  void GetInitializedBlocksInfo(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result);
  void GetBlockDescriptors(const protocol::args_ptr_t& args, const protocol::args_ptr_t& result);

  std::shared_ptr<shared::IFileRestorePoint> m_restorePoint;
  std::shared_ptr<CPodInvoker> m_connection;
  std::shared_ptr<shared::IArchBlockReader> m_archReader;
};

}  // namespace stglib::pod
