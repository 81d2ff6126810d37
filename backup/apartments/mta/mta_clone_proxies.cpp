// SPDX-License-Identifier: GPL-3.0-or-later
#include "backup/apartments/mta/mta_clone_proxies.h"

#include <utility>

#include "backup/apartments/mta/mta_proxy.h"

namespace backup {

// Passes calls to clone handles, clone steps and metadata imports through to the wrapped objects,
// taking the MTA lock separately for each call. The lock is therefore free between
// TakeNextOperation and the step's Execute, and between two imported parts, so other work of the
// apartment can run there. Destructors drop the wrapped object through ReleaseUnderLock.
CMtaFibCloneHandleProxy::CMtaFibCloneHandleProxy(std::shared_ptr<synch::CMtaLock> lock,
                                                 std::shared_ptr<IFibCloneHandle> handle)
    : m_lock(std::move(lock)), m_handle(std::move(handle)) {}

CMtaFibCloneHandleProxy::~CMtaFibCloneHandleProxy() { mta::ReleaseUnderLock(m_lock, nullptr, m_handle); }

std::shared_ptr<IFibCloneAtomicOperation> CMtaFibCloneHandleProxy::TakeNextOperation() {
  return mta::LockedCall(m_lock, [this]() -> std::shared_ptr<IFibCloneAtomicOperation> {
    auto operation = m_handle->TakeNextOperation();
    // A null step is handed on as null, because a proxy around it would look like one more step to
    // execute.
    if (!operation) return nullptr;
    // The step proxy shares the lock, so it can outlive the handle proxy that made it.
    return std::make_shared<CMtaFibCloneOperationProxy>(m_lock, std::move(operation));
  });
}

CMtaFibCloneOperationProxy::CMtaFibCloneOperationProxy(std::shared_ptr<synch::CMtaLock> lock,
                                                       std::shared_ptr<IFibCloneAtomicOperation> operation)
    : m_lock(std::move(lock)), m_operation(std::move(operation)) {}

CMtaFibCloneOperationProxy::~CMtaFibCloneOperationProxy() { mta::ReleaseUnderLock(m_lock, nullptr, m_operation); }

std::uint64_t CMtaFibCloneOperationProxy::Execute() {
  return mta::LockedCall(m_lock, [this] { return m_operation->Execute(); });
}

CMtaFibMetaImportHandle::CMtaFibMetaImportHandle(std::shared_ptr<synch::CMtaLock> lock,
                                                 std::shared_ptr<IFibMetaImportHandle> handle)
    : m_lock(std::move(lock)), m_handle(std::move(handle)) {}

CMtaFibMetaImportHandle::~CMtaFibMetaImportHandle() { mta::ReleaseUnderLock(m_lock, nullptr, m_handle); }

void CMtaFibMetaImportHandle::ImportPart(std::uint64_t offset, std::uint64_t size,
                                         const std::shared_ptr<digest::digests_array_t>& digests) {
  mta::LockedCall(m_lock, [&] {
    // Only the pointer is copied; the digests array itself is shared with the caller.
    std::shared_ptr<digest::digests_array_t> copy = digests;
    m_handle->ImportPart(offset, size, copy);
  });
}

void CMtaFibMetaImportHandle::Finish() {
  mta::LockedCall(m_lock, [this] { m_handle->Finish(); });
}

}  // namespace backup
