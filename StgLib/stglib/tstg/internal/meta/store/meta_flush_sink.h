#pragma once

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

}  // namespace stglib::tstg
