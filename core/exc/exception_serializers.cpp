// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exception_serializers.h"

#include <cstring>

#include "core/io/mem_stream.h"
#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"

namespace exc {

namespace {

constexpr std::uint64_t kTypeIdSize = sizeof(std::int32_t);

CBufReader payload_reader(const blob_ptr_t& payload) {
  // An empty pointer reads as an empty payload, failing on the first value.
  return CBufReader(payload ? payload : std::make_shared<blob_t>());
}

std::string read_std_text(const blob_ptr_t& payload) {
  CBufReader reader = payload_reader(payload);
  return reader.ReadMbString();
}

struct blob_parts_t {
  std::int32_t type_id;
  blob_ptr_t payload;
};

blob_parts_t split_blob(const blob_ptr_t& blob) {
  if (!blob || blob->size() < kTypeIdSize) throw runtime_exc_t("Exception blob is too small");
  io::mem_dev_tt<blob_t> device(blob);
  blob_parts_t parts{0, std::make_shared<blob_t>(blob->size() - kTypeIdSize)};
  io::read_exact(device, &parts.type_id, kTypeIdSize);
  if (!parts.payload->empty()) io::read_exact(device, parts.payload->data(), parts.payload->size());
  return parts;
}

const exception_serializers_t::entry_t& find_deserializer(const exception_serializers_t& registry,
                                                          std::int32_t typeId) {
  const auto& entries = registry.get_entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->type_id == typeId && it->deserializer) return *it;
  throw runtime_exc_t("Unknown exception type");
}

}  // namespace

std::shared_ptr<exc_base_t> exception_type_deserializer_t::Deserialize(const blob_ptr_t&) {
  throw CNotImplExc("exception_type_deserializer_t", "Deserialize");
}

blob_ptr_t std_exception_serializer_t::Serialize(const std::exception& e) {
  cnt::CBufWriter writer;
  const char* what = e.what();
  writer.WriteString(what ? what : "");
  return writer.GetDataCopy();
}

void std_exception_serializer_t::Throw(const blob_ptr_t& payload) { throw runtime_exc_t(read_std_text(payload), 0); }

std::shared_ptr<exc_base_t> std_exception_serializer_t::Deserialize(const blob_ptr_t& payload) {
  return std::make_shared<runtime_exc_t>(read_std_text(payload), 0);
}

template <class T>
blob_ptr_t exc_base_like_serializer_t<T>::Serialize(const std::exception& e) {
  const auto* typed = dynamic_cast<const T*>(&e);
  if (!typed) return nullptr;
  cnt::CBufWriter writer;
  typed->serialize(writer);
  return writer.GetDataCopy();
}

template <class T>
void exc_base_like_serializer_t<T>::Throw(const blob_ptr_t& payload) {
  CBufReader reader = payload_reader(payload);
  T rebuilt;
  rebuilt.T::deserialize(reader);
  throw rebuilt;
}

template <class T>
std::shared_ptr<exc_base_t> exc_base_like_serializer_t<T>::Deserialize(const blob_ptr_t& payload) {
  CBufReader reader = payload_reader(payload);
  auto rebuilt = std::make_shared<T>();
  rebuilt->T::deserialize(reader);
  return rebuilt;
}

template class exc_base_like_serializer_t<exc_base_t>;
template class exc_base_like_serializer_t<runtime_exc_t>;

std::int32_t exception_serializers_t::add(std::shared_ptr<exception_type_serializer_t> serializer,
                                          std::shared_ptr<exception_type_deserializer_t> deserializer) {
  const std::int32_t id = m_nextId++;
  m_entries.push_back({id, std::move(serializer), std::move(deserializer)});
  return id;
}

std::shared_ptr<exception_serializers_t> make_exception_serializers() {
  auto registry = std::make_shared<exception_serializers_t>();
  auto std_serializer = std::make_shared<std_exception_serializer_t>();
  auto base_serializer = std::make_shared<exc_base_like_serializer_t<exc_base_t>>();
  auto runtime_serializer = std::make_shared<exc_base_like_serializer_t<runtime_exc_t>>();
  registry->add(std_serializer, std_serializer);
  registry->add(base_serializer, base_serializer);
  registry->add(runtime_serializer, runtime_serializer);
  // Ids of older runtime kinds: still read, never written.
  registry->add(nullptr, runtime_serializer);
  registry->add(nullptr, runtime_serializer);
  return registry;
}

blob_ptr_t serialize_exception(const exception_serializers_t& registry, const std::exception& e) {
  const auto& entries = registry.get_entries();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!it->serializer) continue;
    const blob_ptr_t payload = it->serializer->Serialize(e);
    if (!payload) continue;
    auto device = io::mem_dev_tt<blob_t>();
    io::write_exact(device, &it->type_id, kTypeIdSize);
    if (!payload->empty()) io::write_exact(device, payload->data(), payload->size());
    return device.get_buffer();
  }
  throw runtime_exc_t("Unable to serialize exception [%1]", std::string(e.what() ? e.what() : ""));
}

void throw_exception_from_blob(const exception_serializers_t& registry, const blob_ptr_t& blob) {
  const blob_parts_t parts = split_blob(blob);
  find_deserializer(registry, parts.type_id).deserializer->Throw(parts.payload);
  // Only a broken deserializer gets here.
  throw runtime_exc_t("Exception deserializer did not throw.");
}

std::shared_ptr<exc_base_t> deserialize_exception(const exception_serializers_t& registry, const blob_ptr_t& blob) {
  const blob_parts_t parts = split_blob(blob);
  return find_deserializer(registry, parts.type_id).deserializer->Deserialize(parts.payload);
}

}  // namespace exc
