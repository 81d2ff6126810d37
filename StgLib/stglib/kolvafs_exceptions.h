// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "core/exc/exception_serializers.h"
#include "core/exc/exceptions.h"

// The legacy format's two exceptions that callers catch by class. Each keeps one text member
// next to its message lines, and its serializer carries only that text (u32 length, then the
// bytes), so the class survives the remote-object protocol while lines added on the way out do
// not. clone gives a plain exc_base_t (the base's); clone_self and rethrow keep the class.
namespace stglib::kolvafs {

// A storage must have the current directory version and has an older one.
class incompat_backupver_exc_t : public exc::exc_base_t {
 public:
  // "Backup [%1] is incompatible with the current product version. Backup version: [%2]."
  incompat_backupver_exc_t(const std::string& storagePath, const std::string& backupVersion);
  // The message as the first line; the text member stays empty (rebuilt from a blob).
  explicit incompat_backupver_exc_t(const std::string& message);

  const std::string& get_text() const { return m_text; }

  [[noreturn]] void rethrow() const override;
  void translate_texts(const std::shared_ptr<exc::text_translator_t>& translator) override;
  virtual std::shared_ptr<incompat_backupver_exc_t> clone_self() const;

  class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
   public:
    exc::blob_ptr_t Serialize(const std::exception& e) override;
    // Rebuilt through the message constructor.
    [[noreturn]] void Throw(const exc::blob_ptr_t& payload) override;
  };

 private:
  std::string m_text;
};

// The directory refers to blocks that cannot be where it says.
class stg_corrupted_exc_t : public exc::exc_base_t {
 public:
  // "Storage [%1] is corrupted." with the description.
  explicit stg_corrupted_exc_t(const std::string& description);

  const std::string& get_text() const { return m_text; }

  [[noreturn]] void rethrow() const override;
  void translate_texts(const std::shared_ptr<exc::text_translator_t>& translator) override;
  virtual std::shared_ptr<stg_corrupted_exc_t> clone_self() const;

  class CSerializer : public exc::exception_type_serializer_t, public exc::exception_type_deserializer_t {
   public:
    exc::blob_ptr_t Serialize(const std::exception& e) override;
    [[noreturn]] void Throw(const exc::blob_ptr_t& payload) override;
  };

 private:
  std::string m_text;
};

}  // namespace stglib::kolvafs
