// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/kolvafs_exceptions.h"

#include "core/io/mem_stream.h"
#include "core/util/format.h"

namespace stglib::kolvafs {

namespace {

// Writes the text with WriteString, the format read_text_payload expects from ReadString; change
// the two together or payloads stop reading back.
exc::blob_ptr_t text_payload(const std::string& text) {
  io::mem_stream_tt<exc::blob_t> stream;
  stream.WriteString(text);
  return stream.get_buffer();
}

std::string read_text_payload(const exc::blob_ptr_t& payload) {
  // An empty pointer reads as an empty payload and fails on the length.
  io::mem_stream_tt<exc::blob_t> stream(payload ? payload : std::make_shared<exc::blob_t>());
  std::string text;
  stream.ReadString(text);
  return text;
}

}  // namespace

// Keeps the whole formatted sentence in m_text, so path "a" and version "7" end in "Backup
// version: [7].", and adds that same sentence as the message.
incompat_backupver_exc_t::incompat_backupver_exc_t(const std::string& storagePath, const std::string& backupVersion)
    : m_text(util::str_format_numbered(
          "Backup [%1] is incompatible with the current product version. Backup version: [%2].", storagePath,
          backupVersion)) {
  add_msg(m_text);
}

incompat_backupver_exc_t::incompat_backupver_exc_t(const std::string& message) { add_msg(message); }

// Throws a copy with this class as its static type, so a handler for this type still matches; a
// further derived class needs its own override or would be sliced.
void incompat_backupver_exc_t::rethrow() const { throw *this; }

void incompat_backupver_exc_t::translate_texts(const std::shared_ptr<exc::text_translator_t>& translator) {
  // m_text is a separate copy from the text given to add_msg, so it is translated here before the
  // base class runs its own step.
  m_text = translator->translate(m_text);
  exc::exc_base_t::translate_texts(translator);
}

std::shared_ptr<incompat_backupver_exc_t> incompat_backupver_exc_t::clone_self() const {
  return std::make_shared<incompat_backupver_exc_t>(*this);
}

exc::blob_ptr_t incompat_backupver_exc_t::CSerializer::Serialize(const std::exception& e) {
  const auto* typed = dynamic_cast<const incompat_backupver_exc_t*>(&e);
  // The pointer form of dynamic_cast gives null on a foreign type instead of throwing, and the
  // null payload tells the caller so.
  if (!typed) return nullptr;
  return text_payload(typed->get_text());
}

void incompat_backupver_exc_t::CSerializer::Throw(const exc::blob_ptr_t& payload) {
  throw incompat_backupver_exc_t(read_text_payload(payload));
}

// Unlike incompat_backupver_exc_t, m_text holds just the bare description, while the message wraps
// it: "x" gives "Storage [x] is corrupted."
stg_corrupted_exc_t::stg_corrupted_exc_t(const std::string& description) : m_text(description) {
  add_msg(util::str_format_numbered("Storage [%1] is corrupted.", description));
}

void stg_corrupted_exc_t::rethrow() const { throw *this; }

void stg_corrupted_exc_t::translate_texts(const std::shared_ptr<exc::text_translator_t>& translator) {
  m_text = translator->translate(m_text);
  exc::exc_base_t::translate_texts(translator);
}

std::shared_ptr<stg_corrupted_exc_t> stg_corrupted_exc_t::clone_self() const {
  return std::make_shared<stg_corrupted_exc_t>(*this);
}

exc::blob_ptr_t stg_corrupted_exc_t::CSerializer::Serialize(const std::exception& e) {
  const auto* typed = dynamic_cast<const stg_corrupted_exc_t*>(&e);
  if (!typed) return nullptr;
  return text_payload(typed->get_text());
}

void stg_corrupted_exc_t::CSerializer::Throw(const exc::blob_ptr_t& payload) {
  // The constructor adds the wrapping sentence again, so the payload must carry the bare
  // description; a full message would come out nested.
  throw stg_corrupted_exc_t(read_text_payload(payload));
}

}  // namespace stglib::kolvafs
