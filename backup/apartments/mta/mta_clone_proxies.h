// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>

#include "backup/recorders/ext_fib_meta_import.h"
#include "backup/recorders/fib_clone.h"

namespace synch {
class CMtaLock;
}

namespace backup {

// The proxies of the objects a recorder proxy's clone and metadata import hand out: every call is
// made under the MTA lock, and the wrapped object is released under it.

class CMtaFibCloneHandleProxy final : public IFibCloneHandle {
 public:
  CMtaFibCloneHandleProxy(std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<IFibCloneHandle> handle);
  ~CMtaFibCloneHandleProxy() override;
  CMtaFibCloneHandleProxy(const CMtaFibCloneHandleProxy&) = delete;
  CMtaFibCloneHandleProxy& operator=(const CMtaFibCloneHandleProxy&) = delete;

  // Every step is wrapped in a step proxy of its own.
  std::shared_ptr<IFibCloneAtomicOperation> TakeNextOperation() override;

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<IFibCloneHandle> m_handle;
};

class CMtaFibCloneOperationProxy final : public IFibCloneAtomicOperation {
 public:
  CMtaFibCloneOperationProxy(std::shared_ptr<synch::CMtaLock> lock,
                             std::shared_ptr<IFibCloneAtomicOperation> operation);
  ~CMtaFibCloneOperationProxy() override;
  CMtaFibCloneOperationProxy(const CMtaFibCloneOperationProxy&) = delete;
  CMtaFibCloneOperationProxy& operator=(const CMtaFibCloneOperationProxy&) = delete;

  std::uint64_t Execute() override;

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<IFibCloneAtomicOperation> m_operation;
};

class CMtaFibMetaImportHandle final : public IFibMetaImportHandle {
 public:
  CMtaFibMetaImportHandle(std::shared_ptr<synch::CMtaLock> lock, std::shared_ptr<IFibMetaImportHandle> handle);
  ~CMtaFibMetaImportHandle() override;
  CMtaFibMetaImportHandle(const CMtaFibMetaImportHandle&) = delete;
  CMtaFibMetaImportHandle& operator=(const CMtaFibMetaImportHandle&) = delete;

  void ImportPart(std::uint64_t offset, std::uint64_t size,
                  const std::shared_ptr<digest::digests_array_t>& digests) override;
  void Finish() override;

 private:
  std::shared_ptr<synch::CMtaLock> m_lock;
  std::shared_ptr<IFibMetaImportHandle> m_handle;
};

}  // namespace backup
