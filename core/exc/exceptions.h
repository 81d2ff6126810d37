// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/util/format.h"

class CBufReader;
namespace cnt {
class CBufWriter;
}

namespace exc {

// Properties (one value per key, ascending key order) and event tags
// (valid codes 1..7; 4 marks a stopped operation).
class exc_attrs_t {
 public:
  struct event_t {
    std::int32_t code;
    std::string info;
    bool operator==(const event_t&) const = default;
  };

  void set_property(const std::string& key, const std::string& value);
  void add_property(const std::string& key, const std::string& value);
  void add_tag(std::int32_t code);
  void add_tag(std::int32_t code, const std::string& info);
  bool has_tag(std::int32_t code) const;
  const std::vector<event_t>& get_tags() const { return m_events; }
  const std::map<std::string, std::string>& get_properties() const { return m_properties; }
  // Missing properties are added (existing values win); all tags appended.
  void merge(const exc_attrs_t& other);
  std::string to_text() const;
  bool empty() const { return m_properties.empty() && m_events.empty(); }

  void serialize(cnt::CBufWriter& writer) const;
  void deserialize(CBufReader& reader);

 private:
  std::map<std::string, std::string> m_properties;
  std::vector<event_t> m_events;
};

class text_translator_t {
 public:
  virtual ~text_translator_t() = default;
  virtual std::string translate(const std::string& text) = 0;
};

// Root of every program exception. The message is a list of lines: the
// first is the innermost error, each layer on the way out adds one. Trace
// lines are kept for the log ("--tr:" in what()) but hidden from users.
class exc_base_t : public std::exception {
 public:
  struct line_t {
    std::string text;
    bool trace;
  };

  exc_base_t();
  explicit exc_base_t(const std::string& text);
  explicit exc_base_t(CBufReader& reader);
  exc_base_t(const exc_base_t&) = default;
  exc_base_t& operator=(const exc_base_t&) = default;
  ~exc_base_t() override = default;

  const char* what() const noexcept override { return m_fullText.c_str(); }
  virtual std::shared_ptr<exc_base_t> clone() const;
  [[noreturn]] virtual void rethrow() const;
  virtual void deserialize(CBufReader& reader);
  virtual void serialize(cnt::CBufWriter& writer) const;
  virtual void translate_texts(const std::shared_ptr<text_translator_t>& translator);

  void add_msg(const std::string& text);
  void add_msg(const std::string& format, const std::string& a1);
  void add_msg(const std::string& format, const std::string& a1, const std::string& a2);
  void add_msg(const std::string& format, const std::string& a1, const std::string& a2, const std::string& a3);
  void add_trace_msg(const std::string& text);
  exc_base_t& add_tag(std::int32_t code);
  exc_base_t& add_tag(std::int32_t code, const std::string& info);

  exc_attrs_t& get_attrs() { return m_attrs; }
  const exc_attrs_t& get_attrs() const { return m_attrs; }
  const std::vector<line_t>& get_lines() const { return m_lines; }
  const std::string& get_plain_text() const { return m_plainText; }
  std::uint64_t get_thread_id() const { return m_threadId; }
  std::string get_first_msg() const;

 protected:
  void add_line(const std::string& text, bool trace);
  void rebuild_texts();

 private:
  std::vector<line_t> m_lines;
  std::string m_fullText;
  std::string m_plainText;
  exc_attrs_t m_attrs;
  std::uint64_t m_threadId;
};

// The exception most code throws, with an integer code.
class runtime_exc_t : public exc_base_t {
 public:
  runtime_exc_t() = default;
  explicit runtime_exc_t(const std::string& text) : exc_base_t(text) {}
  explicit runtime_exc_t(const char* text) : exc_base_t(std::string(text)) {}
  runtime_exc_t(const std::string& text, std::int32_t code) : exc_base_t(text), m_code(code) {}
  runtime_exc_t(const char* text, std::int32_t code) : exc_base_t(std::string(text)), m_code(code) {}
  explicit runtime_exc_t(CBufReader& reader);

  // A format with "%N" / "{}" placeholders filled with the values (through
  // util::to_str). A single int argument is the code, not a value: pass
  // util::to_str(n) to put one int into a message.
  template <class F, class A1, class... A>
  requires(std::convertible_to<const F&, std::string_view> && (sizeof...(A) > 0 || !std::same_as<A1, int>))
      runtime_exc_t(const F& format, const A1& a1, const A&... rest)
      : exc_base_t(util::str_format(std::string_view(format), a1, rest...)) {}

  std::int32_t get_code() const { return m_code; }
  void set_code(std::int32_t code) { m_code = code; }

  std::shared_ptr<exc_base_t> clone() const override;
  [[noreturn]] void rethrow() const override;
  void deserialize(CBufReader& reader) override;
  void serialize(cnt::CBufWriter& writer) const override;

 private:
  std::int32_t m_code = 0;
};

// Thrown by operations a class does not support.
class CNotImplExc : public exc_base_t {
 public:
  CNotImplExc();
  explicit CNotImplExc(const std::string& method);
  CNotImplExc(const std::string& className, const std::string& method);
  std::shared_ptr<exc_base_t> clone() const override;
};

class file_locked_exc_t : public exc_base_t {
 public:
  explicit file_locked_exc_t(const std::string& path);
  const std::string& get_path() const { return m_path; }
  std::shared_ptr<exc_base_t> clone() const override;

 private:
  std::string m_path;
};

class CAlreadyExistsExc : public exc_base_t {
 public:
  explicit CAlreadyExistsExc(const std::string& path);
  const std::string& get_path() const { return m_path; }
  std::shared_ptr<exc_base_t> clone() const override;

 private:
  std::string m_path;
};

// An error reported by a peer, with the peer's code.
class CRemoteExc : public exc_base_t {
 public:
  explicit CRemoteExc(const std::string& text, std::int32_t code = 0) : exc_base_t(text), m_code(code) {}
  std::int32_t get_code() const { return m_code; }
  std::shared_ptr<exc_base_t> clone() const override;

 private:
  std::int32_t m_code;
};

// The id of the thread that built a program exception; 0 for others.
std::uint64_t get_thread_id(const std::exception& e);
// what(), followed by the attribute text when there is one.
std::string get_full_text(const std::exception& e);
// The calling thread's id as the exceptions record it.
std::uint64_t current_thread_id();

}  // namespace exc
