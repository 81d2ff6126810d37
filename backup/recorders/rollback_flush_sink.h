// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "StgLib/stglib/shared/util/meta_flush_sink.h"

namespace stglib::tstg {
class IPatch;
class IStg;
}  // namespace stglib::tstg

namespace backup {

// Commits a rollback patch before the storage of its FIB commits. Any commit of the target
// storage (this FIB's flush, another FIB's flush or completion, a property update) makes the
// FIB's replaced blocks durable; when the patch that keeps their previous version lies in
// another storage and is not yet committed, a crash would lose that version.
//
// A flush on another thread while a patch commit is under way waits for it and then commits the
// patch itself, so no flush returns before the patch it depends on is durable. On one thread, a
// commit that reaches back to a sink already committing (two storages whose sinks point at each
// other) returns at once instead of flushing the pair for ever.
class CRollbackPatchFlushSink : public stglib::tstg::IMetaFlushSink {
 public:
  explicit CRollbackPatchFlushSink(std::weak_ptr<stglib::tstg::IPatch> patch) : m_patch(std::move(patch)) {}
  void OnMetaFlush() override;

 private:
  std::weak_ptr<stglib::tstg::IPatch> m_patch;
};

// The sink registered with the target storage's metadata for as long as this object lives.
class CRollbackPatchFlushRegistration {
 public:
  // Registers nothing for a storage without metadata of its own (a remote one commits itself).
  CRollbackPatchFlushRegistration(const std::shared_ptr<stglib::tstg::IStg>& target,
                                  const std::shared_ptr<stglib::tstg::IPatch>& patch);
  ~CRollbackPatchFlushRegistration();
  CRollbackPatchFlushRegistration(const CRollbackPatchFlushRegistration&) = delete;
  CRollbackPatchFlushRegistration& operator=(const CRollbackPatchFlushRegistration&) = delete;

 private:
  std::shared_ptr<stglib::tstg::IMetaFlusher> m_meta;
  std::shared_ptr<CRollbackPatchFlushSink> m_sink;
};

}  // namespace backup
