// SPDX-License-Identifier: GPL-3.0-or-later
#include "ddboost/ddboost_exc.h"

#include <exception>

#include "core/util/buf_reader.h"
#include "core/util/buf_writer.h"
#include "core/util/format.h"
#include "ddboost/ddboost_dll.h"
#include "ddboost/ddboost_library.h"
#include "ddboost/ddp_api.h"
#include "logging/channels.h"

namespace ddboost {

ddboost_exc_t::ddboost_exc_t(std::uint32_t error, const std::string& text) { SetError(error, text); }

ddboost_exc_t::ddboost_exc_t(std::uint32_t error, const std::string& format, const std::string& a1) {
  SetError(error, util::str_format_numbered(format, a1));
}

ddboost_exc_t::ddboost_exc_t(std::uint32_t error, const std::string& format, const std::string& a1,
                             const std::string& a2) {
  SetError(error, util::str_format_numbered(format, a1, a2));
}

ddboost_exc_t::ddboost_exc_t(CBufReader& reader) { ddboost_exc_t::deserialize(reader); }

std::shared_ptr<exc::exc_base_t> ddboost_exc_t::clone() const { return std::make_shared<ddboost_exc_t>(*this); }

void ddboost_exc_t::rethrow() const { throw ddboost_exc_t(*this); }

void ddboost_exc_t::deserialize(CBufReader& reader) {
  exc_base_t::deserialize(reader);
  m_error = reader.ReadUInt32();
}

void ddboost_exc_t::serialize(cnt::CBufWriter& writer) const {
  exc_base_t::serialize(writer);
  writer.WriteInt32(static_cast<std::int32_t>(m_error));
}

void ddboost_exc_t::SetError(std::uint32_t error, const std::string& text) {
  add_msg(text);
  m_error = error;
  add_msg(util::str_format_numbered("%1. Err: %2", GetErrorText(error), util::to_str(error)));
}

std::string GetErrorText(std::uint32_t error) {
  try {
    const auto api = CDDBoostLibrary::Instance()->GetDllApi();
    const auto errstr = api->Get<ddp_errstr_fn>(L"ddp_errstr");
    const char* text = errstr(static_cast<ddp_status_t>(error));
    return text ? std::string(text) : std::string();
  } catch (const std::exception& e) {
    logging::channels::ddboost().error_exc(
        util::str_format_numbered("Failed to get error description '%1'.", util::to_str(error)), e);
    return "n/a";
  }
}

}  // namespace ddboost
