// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "core/exc/exceptions.h"
#include "core/io/array.h"

// Exception blobs: how an exception crosses a process boundary.
//   offset 0, 4 bytes: type id, signed 32-bit little-endian
//   offset 4, rest:    payload in the form of that type (may be empty)
// The type id comes from a registry that both ends build in the same order.
namespace exc {

using blob_t = cnt::array_t<char>;
using blob_ptr_t = std::shared_ptr<blob_t>;

class exception_type_serializer_t {
 public:
  virtual ~exception_type_serializer_t() = default;
  // The payload, or an empty pointer when this serializer does not handle `e`.
  virtual blob_ptr_t Serialize(const std::exception& e) = 0;
};

class exception_type_deserializer_t {
 public:
  virtual ~exception_type_deserializer_t() = default;
  [[noreturn]] virtual void Throw(const blob_ptr_t& payload) = 0;
  // Throws CNotImplExc unless overridden: some deserializers only Throw.
  virtual std::shared_ptr<exc_base_t> Deserialize(const blob_ptr_t& payload);
};

// Type id 0: any std::exception as its what() text; read back as a
// runtime_exc_t with that one line and code 0.
class std_exception_serializer_t : public exception_type_serializer_t, public exception_type_deserializer_t {
 public:
  blob_ptr_t Serialize(const std::exception& e) override;
  [[noreturn]] void Throw(const blob_ptr_t& payload) override;
  std::shared_ptr<exc_base_t> Deserialize(const blob_ptr_t& payload) override;
};

// An exception of class T or any subclass, through its virtual serialize;
// read back as a T (a subclass's own extra fields are not looked at).
template <class T>
class exc_base_like_serializer_t : public exception_type_serializer_t, public exception_type_deserializer_t {
 public:
  blob_ptr_t Serialize(const std::exception& e) override;
  [[noreturn]] void Throw(const blob_ptr_t& payload) override;
  std::shared_ptr<exc_base_t> Deserialize(const blob_ptr_t& payload) override;
};

extern template class exc_base_like_serializer_t<exc_base_t>;
extern template class exc_base_like_serializer_t<runtime_exc_t>;

// Entries are only appended; ids are handed out in order from 0. A registry
// is built, used and dropped by one thread.
class exception_serializers_t {
 public:
  struct entry_t {
    std::int32_t type_id;
    std::shared_ptr<exception_type_serializer_t> serializer;
    std::shared_ptr<exception_type_deserializer_t> deserializer;
  };

  // Either side may be empty. Returns the id given to the entry.
  std::int32_t add(std::shared_ptr<exception_type_serializer_t> serializer,
                   std::shared_ptr<exception_type_deserializer_t> deserializer);
  const std::vector<entry_t>& get_entries() const { return m_entries; }

 private:
  std::vector<entry_t> m_entries;
  std::int32_t m_nextId = 0;
};

// The common set: 0 std::exception, 1 exc_base_t, 2 runtime_exc_t, and ids
// 3 and 4 read (never written) as runtime_exc_t.
std::shared_ptr<exception_serializers_t> make_exception_serializers();

// Walks the registry from the newest entry, so a class registered after its
// base wins. Throws "Unable to serialize exception [%1]" when none takes it.
blob_ptr_t serialize_exception(const exception_serializers_t& registry, const std::exception& e);
[[noreturn]] void throw_exception_from_blob(const exception_serializers_t& registry, const blob_ptr_t& blob);
std::shared_ptr<exc_base_t> deserialize_exception(const exception_serializers_t& registry, const blob_ptr_t& blob);

}  // namespace exc
