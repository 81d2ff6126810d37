// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "StgLib/stglib/shared/util/meta_flush_sink.h"

namespace crypto {
class CKeySetId;
}

namespace stglib::tstg {

class CMetaObjs;
class CMetaStore;

// Lets an owner suppress every flush of a storage but those made inside a
// CFlushEnabledScope. Flushing starts disabled. Scopes do not nest: each one
// sets the flag to enabled and back to disabled.
class CMetaFlushRegulator {
 public:
  class CFlushEnabledScope {
   public:
    explicit CFlushEnabledScope(std::shared_ptr<CMetaFlushRegulator> regulator);
    ~CFlushEnabledScope();
    CFlushEnabledScope(const CFlushEnabledScope&) = delete;
    CFlushEnabledScope& operator=(const CFlushEnabledScope&) = delete;

   private:
    std::shared_ptr<CMetaFlushRegulator> m_regulator;
  };

  bool IsFlushDisabled() const;

 private:
  void SetFlushDisabled(bool disabled);

  mutable std::mutex m_mutex;
  bool m_flushDisabled = true;
};

// Turns a flush request into a metadata commit: the sinks write out, the
// blocks store's deletion queue is committed and the snapshot is written,
// encrypted with the active meta key set when there is one. Sinks come and
// go while the storage is in use (a backup registers one per FIB whose
// rollback lies in another storage); a flush calls those listed when it
// starts.
class CMetaFlusher final : public IMetaFlusher {
 public:
  CMetaFlusher(std::shared_ptr<CMetaObjs> objects, std::shared_ptr<CMetaStore> store);

  // Nothing at all while an installed regulator disables flushing.
  void Flush(bool log, const std::string& reason) override;
  void AddFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) override;
  void RemoveFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) override;
  // "Another flush regulator is set." for a second one.
  void SetFlushRegulator(const std::shared_ptr<CMetaFlushRegulator>& regulator);
  std::shared_ptr<crypto::CKeySetId> LookUpMetaKey();

 private:
  std::shared_ptr<CMetaObjs> m_objects;
  std::shared_ptr<CMetaStore> m_store;
  std::mutex m_sinksMutex;
  std::list<std::shared_ptr<IMetaFlushSink>> m_sinks;
  std::shared_ptr<CMetaFlushRegulator> m_regulator;
};

}  // namespace stglib::tstg
