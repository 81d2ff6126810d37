// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg/fib_layer.h"

#include "StgLib/stglib/tstg/ext_fib_fingerprint_provider.h"
#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/int_fib_fingerprint_provider.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_content_meta.h"
#include "StgLib/stglib/tstg/internal/meta/dir/fib_meta.h"
#include "StgLib/stglib/tstg/internal/meta/meta.h"
#include "StgLib/stglib/tstg/internal/meta/store/metavecs/stg_format.h"
#include "StgLib/stglib/tstg/stg_internal.h"
#include "core/util/format.h"
#include "io/digest/digests_array.h"

namespace stglib::tstg {

// Answers file-layer queries from two shared objects, the item's record and the storage internals.
// No answer is cached here, so each query asks those objects again and follows their current
// state. SetProps is the one method here that changes anything, and it commits in the same call.
// The member bodies live in this source file, so the class can be used only in the combinations
// instantiated at the end.
template <class Layer, class Record, class Fingerprints>
CFibLayer<Layer, Record, Fingerprints>::CFibLayer(std::shared_ptr<Record> record,
                                                  std::shared_ptr<CStgInternal> internals)
    : m_record(std::move(record)), m_internals(std::move(internals)) {}

template <class Layer, class Record, class Fingerprints>
CFibLayer<Layer, Record, Fingerprints>::~CFibLayer() = default;

// Goes through the virtual GetFibSize, so a derived class that overrides that method changes this
// answer too.
template <class Layer, class Record, class Fingerprints>
std::uint64_t CFibLayer<Layer, Record, Fingerprints>::GetSrcFileSize() {
  return GetFibSize();
}

template <class Layer, class Record, class Fingerprints>
std::uint64_t CFibLayer<Layer, Record, Fingerprints>::GetFibSize() {
  return m_record->GetFibContentMeta().GetFibSize();
}

// Comes from the storage's format, not from the record, so FIBs opened on the same internals share
// one value.
template <class Layer, class Record, class Fingerprints>
std::uint64_t CFibLayer<Layer, Record, Fingerprints>::GetStdBlockSize() {
  return static_cast<std::uint64_t>(m_internals->GetMeta().GetStgFormat()->GetStdBlockSize());
}

template <class Layer, class Record, class Fingerprints>
std::uint8_t CFibLayer<Layer, Record, Fingerprints>::GetClusterAlign() {
  return m_internals->GetMeta().GetStgFormat()->GetClusterAlign();
}

template <class Layer, class Record, class Fingerprints>
std::shared_ptr<cnt::CPropsDictionary> CFibLayer<Layer, Record, Fingerprints>::GetProps() {
  return m_record->GetProperties();
}

// The order matters: the record takes the properties first, and the flush then commits them. If
// the flush throws, the record object has already been given the new properties.
template <class Layer, class Record, class Fingerprints>
void CFibLayer<Layer, Record, Fingerprints>::SetProps(const std::shared_ptr<cnt::CPropsDictionary>& props) {
  m_record->SetProperties(props);
  // The text says "internal" for external FIBs too.
  m_internals->GetMeta().Flush(true,
                               util::str_format("Update of the internal fib properties ('%1')", m_record->GetName()));
}

// Creates a new provider on each call. A `Fingerprints` type must be constructible from the record
// pointer and the blocks store metadata, in that order.
template <class Layer, class Record, class Fingerprints>
std::shared_ptr<shared::IStgItemFingerprintProvider> CFibLayer<Layer, Record, Fingerprints>::GetFingerprintsFL() {
  return std::make_shared<Fingerprints>(m_record, m_internals->GetMeta().GetBlocksStoreMeta());
}

template <class Layer, class Record, class Fingerprints>
std::shared_ptr<digest::digests_array_t> CFibLayer<Layer, Record, Fingerprints>::GetBlockDigests() {
  return m_record->GetFibContentMeta().GetBlockDigests();
}

template <class Layer, class Record, class Fingerprints>
bool CFibLayer<Layer, Record, Fingerprints>::TryCheckBlockIsSparse(std::uint64_t blockId, bool& isSparse) {
  return m_record->GetFibContentMeta().TryCheckBlockIsSparse(blockId, isSparse);
}

template <class Layer, class Record, class Fingerprints>
std::string CFibLayer<Layer, Record, Fingerprints>::GetDisplayName() {
  return m_record->GetName();
}

// Other source files see only the declarations, so a new combination of interface, record and
// provider needs its own line here, or its users fail to link.
template class CFibLayer<IIntFib, CIntFibMeta, CIntFibFingerprintProvider>;
template class CFibLayer<IFib, CExtFibMeta, CExtFibFingerprintProvider>;

}  // namespace stglib::tstg
