// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exc/exceptions.h"

#include <algorithm>

#include "core/util/process.h"

namespace exc {

std::uint64_t current_thread_id() { return util::get_thread_id(); }

void exc_attrs_t::set_property(const std::string& key, const std::string& value) { m_properties[key] = value; }

void exc_attrs_t::add_property(const std::string& key, const std::string& value) { m_properties.emplace(key, value); }

void exc_attrs_t::add_tag(std::int32_t code) { m_events.push_back({code, std::string()}); }

void exc_attrs_t::add_tag(std::int32_t code, const std::string& info) { m_events.push_back({code, info}); }

bool exc_attrs_t::has_tag(std::int32_t code) const {
  return std::any_of(m_events.begin(), m_events.end(), [code](const event_t& e) { return e.code == code; });
}

void exc_attrs_t::merge(const exc_attrs_t& other) {
  for (const auto& [key, value] : other.m_properties) m_properties.emplace(key, value);
  m_events.insert(m_events.end(), other.m_events.begin(), other.m_events.end());
}

std::string exc_attrs_t::to_text() const {
  std::string text;
  for (const auto& [key, value] : m_properties) {
    text += util::str_format_numbered("--tr:property:%1:%2", key, value);
    text += '\n';
  }
  for (const auto& event : m_events) {
    text += util::str_format_numbered("--tr:event:%1:%2", util::to_str(event.code), event.info);
    text += '\n';
  }
  return text;
}

exc_base_t::exc_base_t() : m_threadId(current_thread_id()) {}

exc_base_t::exc_base_t(const std::string& text) : m_threadId(current_thread_id()) { add_line(text, false); }

exc_base_t::exc_base_t(CBufReader& reader) : m_threadId(current_thread_id()) { deserialize(reader); }

std::shared_ptr<exc_base_t> exc_base_t::clone() const { return std::make_shared<exc_base_t>(*this); }

void exc_base_t::rethrow() const { throw exc_base_t(*this); }

void exc_base_t::translate_texts(const std::shared_ptr<text_translator_t>& translator) {
  for (auto& line : m_lines) line.text = translator->translate(line.text);
  rebuild_texts();
}

void exc_base_t::add_msg(const std::string& text) { add_line(text, false); }

void exc_base_t::add_msg(const std::string& format, const std::string& a1) {
  add_line(util::str_format_numbered(format, a1), false);
}

void exc_base_t::add_msg(const std::string& format, const std::string& a1, const std::string& a2) {
  add_line(util::str_format_numbered(format, a1, a2), false);
}

void exc_base_t::add_msg(const std::string& format, const std::string& a1, const std::string& a2,
                         const std::string& a3) {
  add_line(util::str_format_numbered(format, a1, a2, a3), false);
}

void exc_base_t::add_trace_msg(const std::string& text) { add_line(text, true); }

exc_base_t& exc_base_t::add_tag(std::int32_t code) {
  m_attrs.add_tag(code);
  return *this;
}

exc_base_t& exc_base_t::add_tag(std::int32_t code, const std::string& info) {
  m_attrs.add_tag(code, info);
  return *this;
}

std::string exc_base_t::get_first_msg() const { return m_lines.empty() ? std::string() : m_lines.front().text; }

void exc_base_t::add_line(const std::string& text, bool trace) {
  m_lines.push_back({text, trace});
  rebuild_texts();
}

void exc_base_t::rebuild_texts() {
  m_fullText.clear();
  m_plainText.clear();
  for (std::size_t i = 0; i < m_lines.size(); ++i) {
    if (i != 0) {
      m_fullText += '\n';
      m_plainText += '\n';
    }
    if (m_lines[i].trace) m_fullText += "--tr:";
    m_fullText += m_lines[i].text;
    m_plainText += m_lines[i].text;
  }
}

std::shared_ptr<exc_base_t> runtime_exc_t::clone() const { return std::make_shared<runtime_exc_t>(*this); }

void runtime_exc_t::rethrow() const { throw runtime_exc_t(*this); }

CNotImplExc::CNotImplExc() : exc_base_t("Method is not implemented.") {}

CNotImplExc::CNotImplExc(const std::string& method)
    : exc_base_t(util::str_format_numbered("Method %1 is not implemented.", method)) {}

CNotImplExc::CNotImplExc(const std::string& className, const std::string& method)
    : exc_base_t(util::str_format_numbered("Method %1::%2 is not implemented.", className, method)) {}

std::shared_ptr<exc_base_t> CNotImplExc::clone() const { return std::make_shared<CNotImplExc>(*this); }

file_locked_exc_t::file_locked_exc_t(const std::string& path) : m_path(path) { add_msg("File [%1] is locked.", path); }

std::shared_ptr<exc_base_t> file_locked_exc_t::clone() const { return std::make_shared<file_locked_exc_t>(*this); }

CAlreadyExistsExc::CAlreadyExistsExc(const std::string& path) : m_path(path) {
  add_msg("File already exists: [%1]", path);
}

std::shared_ptr<exc_base_t> CAlreadyExistsExc::clone() const { return std::make_shared<CAlreadyExistsExc>(*this); }

std::shared_ptr<exc_base_t> CRemoteExc::clone() const { return std::make_shared<CRemoteExc>(*this); }

std::uint64_t get_thread_id(const std::exception& e) {
  const auto* base = dynamic_cast<const exc_base_t*>(&e);
  return base ? base->get_thread_id() : 0;
}

std::string get_full_text(const std::exception& e) {
  std::string text = e.what() ? e.what() : "";
  if (const auto* base = dynamic_cast<const exc_base_t*>(&e)) {
    const std::string attrs = base->get_attrs().to_text();
    if (!attrs.empty()) {
      text += '\n';
      text += attrs;
    }
  }
  return text;
}

}  // namespace exc
