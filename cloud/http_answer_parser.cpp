// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_answer_parser.h"

#include <algorithm>
#include <cstring>

#include "cloud/answer_rules.h"
#include "core/exc/exceptions.h"
#include "core/util/format.h"
#include "cloud/lib_text.h"

namespace amazon_rest {

namespace {

constexpr std::size_t kShownBytes = 64;
constexpr int kMaxHexDigits = 16;

// Peer text inside a message: printable ASCII as it is, other bytes as
// \xNN, and no more than a line's worth.
std::string ShownText(const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (std::size_t i = 0; i < text.size() && i < kShownBytes; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte < 0x7f) {
      shown += static_cast<char>(byte);
    } else {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0x0f];
    }
  }
  if (text.size() > kShownBytes) shown += "...";
  return shown;
}

std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ContainsNoCase(const std::string& text, const std::string& word) {
  const auto fold = [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; };
  return std::search(text.begin(), text.end(), word.begin(), word.end(), fold) != text.end();
}

bool EqualsNoCase(const std::string& a, const std::string& lowerB) {
  if (a.size() != lowerB.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != lowerB[i]) return false;
  return true;
}

}  // namespace

CHttpAnswerParser::CHttpAnswerParser(bool headRequest) : m_headRequest(headRequest) {}

bool CHttpAnswerParser::TakeLine(const char*& input, std::size_t& size, std::size_t limit, const char* what) {
  const void* found = std::memchr(input, '\n', size);
  const std::size_t take = found != nullptr ? static_cast<const char*>(found) - input + 1 : size;
  if (m_blockBytes + take > limit) {
    // Refused as soon as the bound is passed: an endless line is never held.
    throw exc::runtime_exc_t("The answer's %1 runs past %2 bytes without ending; the answer is refused.",
                             std::string(what), util::to_str(limit));
  }
  m_line.append(input, take);
  m_blockBytes += take;
  input += take;
  size -= take;
  if (found == nullptr) return false;
  m_line.pop_back();
  if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
  return true;
}

void CHttpAnswerParser::TakeStatusLine() {
  // "HTTP/" digit "." digit, a blank, three digits, then a blank and the
  // reason phrase, which may be empty or missing.
  const std::string& line = m_line;
  const bool shaped = line.size() >= 12 && line.compare(0, 5, "HTTP/") == 0 && IsDigit(line[5]) && line[6] == '.' &&
                      IsDigit(line[7]) && line[8] == ' ' && IsDigit(line[9]) && IsDigit(line[10]) &&
                      IsDigit(line[11]) && (line.size() == 12 || line[12] == ' ') && line[9] != '0';
  if (!shaped)
    throw exc::runtime_exc_t("The answer's status line '%1' is no HTTP status line; the answer is refused.",
                             ShownText(line));
  m_major = line[5] - '0';
  m_minor = line[7] - '0';
  m_status = static_cast<std::uint16_t>((line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0'));
  m_reason = line.size() > 13 ? TrimBlanks(line.substr(13)) : std::string();
  // HTTP/1.0 closes after each answer unless asked otherwise.
  m_keepAlive = !(m_major == 1 && m_minor == 0);
}

void CHttpAnswerParser::TakeHeaderLine() {
  const auto colon = m_line.find(':');
  // A line without a name is no header; it is passed over.
  if (colon == std::string::npos) return;
  const std::string name = TrimBlanks(m_line.substr(0, colon));
  if (name.empty()) return;
  const std::string value = TrimBlanks(m_line.substr(colon + 1));
  if (EqualsNoCase(name, "connection")) {
    if (m_major == 1 && m_minor == 0)
      m_keepAlive = EqualsNoCase(value, "keep-alive");
    else
      m_keepAlive = !EqualsNoCase(value, "close");
  }
  // Repeated names are joined with ", ", so that differing lengths show.
  m_headers.add(ToLibText(name), ToLibText(value));
}

void CHttpAnswerParser::DecideFraming() {
  const auto found = m_headers.find(web::http::header_names::transfer_encoding);
  // The word anywhere in the value means chunks, as the services' clients read it.
  const bool chunked = found != m_headers.end() && ContainsNoCase(FromLibText(found->second), "chunked");
  const bool bodyless = m_headRequest || m_status < 200 || m_status == 204 || m_status == 304;
  if (bodyless) {
    m_state = EState::Done;
    return;
  }
  if (chunked) {
    m_chunked = true;
    m_state = EState::ChunkLine;
    m_blockBytes = 0;
    return;
  }
  std::uint64_t length = 0;
  if (GetAnnouncedLength(m_headers, length)) {
    m_partSize = length;
    m_remaining = length;
    m_state = length == 0 ? EState::Done : EState::LengthData;
    return;
  }
  m_untilClose = true;
  m_state = EState::UntilClose;
}

void CHttpAnswerParser::TakeChunkLine() {
  // The size, then optional extensions after ";", which carry nothing here.
  const std::string size = TrimBlanks(m_line.substr(0, m_line.find(';')));
  std::size_t first = 0;
  while (first + 1 < size.size() && size[first] == '0') ++first;
  bool hex = !size.empty();
  for (const char c : size) hex = hex && HexValue(c) >= 0;
  if (!hex)
    throw exc::runtime_exc_t("The answer's chunk size '%1' is not a hexadecimal number; the answer is refused.",
                             ShownText(size));
  if (size.size() - first > static_cast<std::size_t>(kMaxHexDigits))
    throw exc::runtime_exc_t("The answer's chunk size '%1' does not fit in 64 bits; the answer is refused.",
                             ShownText(size));
  std::uint64_t value = 0;
  for (std::size_t i = first; i < size.size(); ++i) value = value * 16 + static_cast<std::uint64_t>(HexValue(size[i]));
  m_partSize = value;
  m_remaining = value;
  m_blockBytes = 0;
  m_state = value == 0 ? EState::Trailers : EState::ChunkData;
}

CHttpAnswerParser::SStep CHttpAnswerParser::StepOf(EStep step, std::size_t consumed) const {
  SStep result;
  result.step = step;
  result.consumed = consumed;
  return result;
}

CHttpAnswerParser::SStep CHttpAnswerParser::Next(const char* input, std::size_t size) {
  const char* const start = input;
  const auto used = [&] { return static_cast<std::size_t>(input - start); };
  for (;;) {
    switch (m_state) {
      case EState::StatusLine:
      case EState::Headers: {
        if (size == 0) return StepOf(EStep::NeedInput, used());
        if (!TakeLine(input, size, kMaxHeadBytes, "head (status line and headers)")) continue;
        if (m_state == EState::StatusLine) {
          TakeStatusLine();
          m_state = EState::Headers;
        } else if (m_line.empty()) {
          m_state = EState::Framing;
          m_line.clear();
          return StepOf(EStep::Head, used());
        } else {
          TakeHeaderLine();
        }
        m_line.clear();
        continue;
      }
      case EState::Framing:
        DecideFraming();
        if (m_state == EState::LengthData) return StepOf(EStep::Part, used());
        continue;
      case EState::LengthData:
      case EState::ChunkData: {
        if (size == 0) return StepOf(EStep::NeedInput, used());
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_remaining, static_cast<std::uint64_t>(size)));
        SStep step = StepOf(EStep::Data, used() + take);
        step.data = input;
        step.size = take;
        m_remaining -= take;
        m_bodyBytes += take;
        if (m_remaining == 0) m_state = m_state == EState::LengthData ? EState::Done : EState::ChunkEnd;
        return step;
      }
      case EState::ChunkLine:
        if (size == 0) return StepOf(EStep::NeedInput, used());
        if (!TakeLine(input, size, kMaxChunkLineBytes, "chunk size line")) continue;
        TakeChunkLine();
        m_line.clear();
        if (m_state == EState::ChunkData) return StepOf(EStep::Part, used());
        continue;
      case EState::ChunkEnd: {
        if (size == 0) return StepOf(EStep::NeedInput, used());
        // The line break after a chunk's bytes: "\r\n", or "\n" alone.
        const char c = *input;
        if (c == '\r' && m_line.empty()) {
          m_line += c;
        } else if (c == '\n') {
          m_line.clear();
          m_state = EState::ChunkLine;
          m_blockBytes = 0;
        } else {
          throw exc::runtime_exc_t(
              "The answer's chunk of %1 bytes is not followed by a line break; the answer is refused.",
              util::to_str(m_partSize));
        }
        ++input;
        --size;
        continue;
      }
      case EState::Trailers:
        if (size == 0) return StepOf(EStep::NeedInput, used());
        if (!TakeLine(input, size, kMaxHeadBytes, "trailer")) continue;
        // Trailer fields are read past: nothing here depends on them.
        if (m_line.empty()) m_state = EState::Done;
        m_line.clear();
        continue;
      case EState::UntilClose: {
        if (size == 0) return StepOf(EStep::NeedInput, used());
        SStep step = StepOf(EStep::Data, used() + size);
        step.data = input;
        step.size = size;
        m_bodyBytes += size;
        return step;
      }
      case EState::Done:
        return StepOf(EStep::End, used());
    }
  }
}

bool CHttpAnswerParser::EndOfInput() {
  if (m_state == EState::UntilClose) m_state = EState::Done;
  return m_state == EState::Done;
}

}  // namespace amazon_rest
