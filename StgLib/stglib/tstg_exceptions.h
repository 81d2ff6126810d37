// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/exc/exception_serializers.h"
#include "core/exc/exceptions.h"

// The current storage format's exceptions that callers catch by class. Each has a serializer so
// that it crosses the remote-object protocol as the same class; the generic clone and rethrow of
// exc_base_t keep only the lines, clone_typed keeps the class.
namespace stglib::tstg {

// The storage metadata failed a consistency check (a snapshot slot, a bank or its CRC).
class CMetaCorruptedExc : public exc::exc_base_t {
 public:
  explicit CMetaCorruptedExc(const std::string& text);
  CMetaCorruptedExc(const std::string& format, const std::string& a1);
  CMetaCorruptedExc(const std::string& format, const std::string& a1, const std::string& a2);

  virtual std::shared_ptr<CMetaCorruptedExc> clone_typed() const;

  // Payload: u32 N, then the N bytes of what(), no terminator.
  class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
   public:
    exc::blob_ptr_t Serialize(const std::exception& e) override;
    [[noreturn]] void Throw(const exc::blob_ptr_t& payload) override;
  };
};

// The storage file was never completely formatted; the factory formats it anew.
class CTStgNotInitExc : public exc::exc_base_t {
 public:
  CTStgNotInitExc();

  virtual std::shared_ptr<CTStgNotInitExc> clone_typed() const;

  // Payload as CMetaCorruptedExc's; the text is read and dropped on the way back.
  class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
   public:
    exc::blob_ptr_t Serialize(const std::exception& e) override;
    [[noreturn]] void Throw(const exc::blob_ptr_t& payload) override;
  };
};

// The format header holds a version this code does not open. It carries no message line: the
// factory reacts to the version (runs the upgrade, or refuses for object storage).
class CTStgNotUpgraded : public exc::exc_base_t {
 public:
  explicit CTStgNotUpgraded(std::int32_t version);

  std::int32_t GetVersion() const { return m_version; }
  virtual std::shared_ptr<CTStgNotUpgraded> clone_typed() const;

  // Payload: the version as int32.
  class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
   public:
    exc::blob_ptr_t Serialize(const std::exception& e) override;
    [[noreturn]] void Throw(const exc::blob_ptr_t& payload) override;
  };

 private:
  std::int32_t m_version;
};

}  // namespace stglib::tstg
