// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/rethrow.h"

#include <boost/system/system_error.hpp>
#include <system_error>

#include "core/util/str_helpers.h"
#include "core/util/text_conv.h"

namespace exc {

void rethrow_with(bool trace, const std::string& text, const std::exception& caught, const exc_attrs_t& attrs) {
  if (const auto* base = dynamic_cast<const exc_base_t*>(&caught)) {
    // The handler caught the object by reference: extend it in place and
    // throw the very exception being handled, class and fields intact.
    auto* target = const_cast<exc_base_t*>(base);
    if (trace)
      target->add_trace_msg(text);
    else
      target->add_msg(text);
    target->get_attrs().merge(attrs);
    throw;
  }
  std::string first = caught.what() ? caught.what() : "";
  std::int32_t code = 0;
  if (const auto* system = dynamic_cast<const boost::system::system_error*>(&caught)) {
    code = system->code().value();
    first = util::ansi_to_utf8_safe(first);
  } else if (const auto* error = dynamic_cast<const std::system_error*>(&caught)) {
    // std::filesystem's errors: the code travels as boost's did; their text
    // already holds the paths as the program passed them.
    code = error->code().value();
  }
  runtime_exc_t wrapped(first, code);
  if (trace)
    wrapped.add_trace_msg(text);
  else
    wrapped.add_msg(text);
  wrapped.get_attrs().merge(attrs);
  throw wrapped;
}

std::shared_ptr<exc_base_t> clone_exception(const std::exception& e) {
  if (const auto* base = dynamic_cast<const exc_base_t*>(&e)) return base->clone();
  return std::make_shared<runtime_exc_t>(std::string(e.what() ? e.what() : ""), 0);
}

bool has_tag(std::int32_t code, const std::exception& e) {
  if (dynamic_cast<const exc_base_t*>(&e) == nullptr) return false;
  return clone_exception(e)->get_attrs().has_tag(code);
}

std::string get_user_text(const std::exception& e) {
  const char* what = e.what();
  if (what == nullptr || *what == '\0') return std::string();
  try {
    std::vector<std::string> pieces;
    util::str_split(std::string(what), "\n", pieces, true);
    std::string text;
    bool first = true;
    for (const std::string& piece : pieces) {
      if (util::str_is_starts_with(piece, std::string("--tr:"))) continue;
      // A line that already ends a sentence needs no ". " before the next.
      if (!first) text += util::str_is_ends_with(text, std::string(".")) ? " " : ". ";
      text += piece;
      first = false;
    }
    return text;
  } catch (const std::exception&) {
    return what;
  }
}

}  // namespace exc
