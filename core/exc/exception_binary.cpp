#include "core/exc/exceptions.h"

// The binary form of exceptions is written and read through the typed
// buffer writer and reader, which this build does not have yet.
namespace exc {

void exc_attrs_t::serialize(cnt::CBufWriter&) const { throw CNotImplExc("exc_attrs_t", "serialize"); }
void exc_attrs_t::deserialize(CBufReader&) { throw CNotImplExc("exc_attrs_t", "deserialize"); }
void exc_base_t::serialize(cnt::CBufWriter&) const { throw CNotImplExc("exc_base_t", "serialize"); }
void exc_base_t::deserialize(CBufReader&) { throw CNotImplExc("exc_base_t", "deserialize"); }
void runtime_exc_t::serialize(cnt::CBufWriter&) const { throw CNotImplExc("runtime_exc_t", "serialize"); }
void runtime_exc_t::deserialize(CBufReader&) { throw CNotImplExc("runtime_exc_t", "deserialize"); }
runtime_exc_t::runtime_exc_t(CBufReader& reader) { runtime_exc_t::deserialize(reader); }

}  // namespace exc
