// SPDX-License-Identifier: GPL-3.0-or-later
#include "storeonce/storeonce_exc.h"

#include <exception>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "core/util/format.h"
#include "storeonce/storeonce_api.h"
#include "storeonce/storeonce_lib_ctx.h"
#include "storeonce/storeonce_sdk.h"

namespace storeonce {

storeonce_exc_t::storeonce_exc_t(std::int32_t number) { SetError(number, std::string()); }

storeonce_exc_t::storeonce_exc_t(std::int32_t number, const std::string& text) { SetError(number, text); }

storeonce_exc_t::storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1) {
  SetError(number, util::str_format_numbered(format, a1));
}

storeonce_exc_t::storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1,
                                 const std::string& a2) {
  SetError(number, util::str_format_numbered(format, a1, a2));
}

storeonce_exc_t::storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1,
                                 const std::string& a2, const std::string& a3) {
  SetError(number, util::str_format_numbered(format, a1, a2, a3));
}

storeonce_exc_t::storeonce_exc_t(std::int32_t number, const std::string& format, const std::string& a1,
                                 const std::string& a2, const std::string& a3, const std::string& a4) {
  SetError(number, util::str_format_numbered(format, a1, a2, a3, a4));
}

storeonce_exc_t::storeonce_exc_t(CBufReader& reader) { storeonce_exc_t::deserialize(reader); }

void storeonce_exc_t::SetError(std::int32_t number, const std::string& text) {
  m_number = static_cast<std::uint32_t>(number);
  add_msg(util::str_format_numbered("%1. Err: %2", ErrorNumToString(number), util::to_str(number)));
  if (!text.empty()) add_msg(text);
}

std::shared_ptr<exc::exc_base_t> storeonce_exc_t::clone() const { return std::make_shared<storeonce_exc_t>(*this); }

void storeonce_exc_t::rethrow() const { throw storeonce_exc_t(*this); }

void storeonce_exc_t::serialize(cnt::CBufWriter& writer) const {
  exc_base_t::serialize(writer);
  writer.WriteInt32(static_cast<std::int32_t>(m_number));
}

void storeonce_exc_t::deserialize(CBufReader& reader) {
  exc_base_t::deserialize(reader);
  m_number = static_cast<std::uint32_t>(reader.ReadInt32());
}

std::string ErrorNumToString(std::int32_t number) {
  try {
    const auto api = CStoreOnceLibCtx::Instance()->GetApi();
    const char* text = api->Get<osClt_ErrorNumToString_t>(L"osClt_ErrorNumToString")(number);
    return text != nullptr ? std::string(text) : std::string();
  } catch (const std::exception&) {
    return "n/a";
  }
}

}  // namespace storeonce
