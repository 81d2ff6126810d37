// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/tstg_exceptions.h"

#include "core/io/mem_stream.h"

namespace stglib::tstg {

namespace {

exc::blob_ptr_t text_payload(const std::exception& e) {
  io::mem_stream_tt<exc::blob_t> stream;
  stream.WriteString(std::string(e.what()));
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

CMetaCorruptedExc::CMetaCorruptedExc(const std::string& text) : exc::exc_base_t(text) {}

CMetaCorruptedExc::CMetaCorruptedExc(const std::string& format, const std::string& a1) { add_msg(format, a1); }

CMetaCorruptedExc::CMetaCorruptedExc(const std::string& format, const std::string& a1, const std::string& a2) {
  add_msg(format, a1, a2);
}

std::shared_ptr<CMetaCorruptedExc> CMetaCorruptedExc::clone_typed() const {
  return std::make_shared<CMetaCorruptedExc>(*this);
}

exc::blob_ptr_t CMetaCorruptedExc::CSerializer::Serialize(const std::exception& e) {
  if (!dynamic_cast<const CMetaCorruptedExc*>(&e)) return nullptr;
  return text_payload(e);
}

void CMetaCorruptedExc::CSerializer::Throw(const exc::blob_ptr_t& payload) {
  throw CMetaCorruptedExc(read_text_payload(payload));
}

CTStgNotInitExc::CTStgNotInitExc() : exc::exc_base_t("Storage not initialized.") {}

std::shared_ptr<CTStgNotInitExc> CTStgNotInitExc::clone_typed() const {
  return std::make_shared<CTStgNotInitExc>(*this);
}

exc::blob_ptr_t CTStgNotInitExc::CSerializer::Serialize(const std::exception& e) {
  if (!dynamic_cast<const CTStgNotInitExc*>(&e)) return nullptr;
  return text_payload(e);
}

void CTStgNotInitExc::CSerializer::Throw(const exc::blob_ptr_t& payload) {
  read_text_payload(payload);
  throw CTStgNotInitExc();
}

CTStgNotUpgraded::CTStgNotUpgraded(std::int32_t version) : m_version(version) {}

std::shared_ptr<CTStgNotUpgraded> CTStgNotUpgraded::clone_typed() const {
  return std::make_shared<CTStgNotUpgraded>(*this);
}

exc::blob_ptr_t CTStgNotUpgraded::CSerializer::Serialize(const std::exception& e) {
  const auto* typed = dynamic_cast<const CTStgNotUpgraded*>(&e);
  if (!typed) return nullptr;
  io::mem_stream_tt<exc::blob_t> stream;
  stream.WriteValue(typed->GetVersion());
  return stream.get_buffer();
}

void CTStgNotUpgraded::CSerializer::Throw(const exc::blob_ptr_t& payload) {
  io::mem_stream_tt<exc::blob_t> stream(payload ? payload : std::make_shared<exc::blob_t>());
  throw CTStgNotUpgraded(stream.ReadValue<std::int32_t>());
}

}  // namespace stglib::tstg
