// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

namespace stglib::tstg {

// Something that buffers writes the storage metadata will refer to. The
// metadata flusher calls every registered sink, in registration order,
// before it writes the metadata, so that nothing the metadata names is
// still only in memory. A failure of a sink fails that flush.
class IMetaFlushSink {
 public:
  virtual ~IMetaFlushSink() = default;
  virtual void OnMetaFlush() = 0;
};

// Commits the storage metadata on request. Declared here, apart from the
// flusher, so the stores below the metadata object can ask for a flush.
class IMetaFlusher {
 public:
  virtual ~IMetaFlusher() = default;
  virtual void Flush(bool log, const std::string& reason) = 0;
  virtual void AddFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) = 0;
  // Unknown sinks are ignored. A flush already running may still call the sink once.
  virtual void RemoveFlushSink(const std::shared_ptr<IMetaFlushSink>& sink) = 0;
};

}  // namespace stglib::tstg
