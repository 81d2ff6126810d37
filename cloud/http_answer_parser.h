// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cpprest/http_headers.h>

#include <cstddef>
#include <cstdint>
#include <string>

// The framing of one answer of an HTTP/1.x peer, read as its bytes arrive:
// the status line and headers, then the body by its Content-Length, in
// chunks, or up to the end of the connection. Whatever a peer could make
// grow without end is bounded here: the status line and headers together,
// a chunk's size line, the trailers after the last chunk. Body bytes are
// never held; a step points at them in the caller's input. A damaged or
// oversized framing throws exc::runtime_exc_t naming what was refused, so
// that no peer can make the reader hold more than the bounds below.
// One parser reads one answer, from one thread at a time.
namespace amazon_rest {

class CHttpAnswerParser {
 public:
  // The status line and headers together; the trailers, on their own. An
  // answer of the services carries a few KiB of headers.
  static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
  // A chunk's size line, extensions included.
  static constexpr std::size_t kMaxChunkLineBytes = 4096;

  enum class EStep {
    // Every byte given was taken; more are needed.
    NeedInput,
    // The status line and headers are in (Status(), Headers(), ...).
    Head,
    // A part of the body of PartSize() bytes follows: the whole body that a
    // Content-Length announces, or one chunk. Its bytes have not been read,
    // so a caller can refuse a part larger than it may hold.
    Part,
    // Body bytes, in the caller's input.
    Data,
    // The answer is complete; input after it belongs to no answer.
    End,
  };

  struct SStep {
    EStep step = EStep::NeedInput;
    // Bytes of the input the step took.
    std::size_t consumed = 0;
    // Data: the body bytes.
    const char* data = nullptr;
    std::size_t size = 0;
  };

  // The answer to a HEAD request carries no body, whatever its headers say.
  explicit CHttpAnswerParser(bool headRequest);

  // Reads from the input until one step is complete, or the input is used
  // up (NeedInput). After Head, the next call decides the body's framing
  // even without input. Once End is reached, every call returns End and
  // takes nothing.
  SStep Next(const char* input, std::size_t size);
  // The connection ended: true when that completes the answer (a body that
  // runs to the end of the connection, or an answer already at End); false
  // when the answer was cut short.
  bool EndOfInput();

  bool HasHead() const { return m_state > EState::Headers; }
  bool IsDone() const { return m_state == EState::Done; }
  // The head's fields, once HasHead().
  std::uint16_t Status() const { return m_status; }
  const std::string& Reason() const { return m_reason; }
  int VersionMajor() const { return m_major; }
  int VersionMinor() const { return m_minor; }
  const web::http::http_headers& Headers() const { return m_headers; }
  // Whether the peer leaves the connection open for another request once
  // the answer has ended: HTTP/1.1 unless "Connection: close", HTTP/1.0
  // only with "Connection: Keep-Alive"; never for a body read to the end of
  // the connection.
  bool KeepAlive() const { return m_keepAlive && !m_untilClose; }
  // The body comes in chunks.
  bool IsChunked() const { return m_chunked; }
  // The size of the current Part.
  std::uint64_t PartSize() const { return m_partSize; }
  // Body bytes handed out so far.
  std::uint64_t BodyBytes() const { return m_bodyBytes; }

 private:
  enum class EState {
    StatusLine,
    Headers,
    Framing,
    LengthData,
    ChunkLine,
    ChunkData,
    ChunkEnd,
    Trailers,
    UntilClose,
    Done,
  };

  // Appends input up to and with the next line feed to m_line, within
  // `limit` bytes for the line (or the head) so far; true once the line is whole.
  bool TakeLine(const char*& input, std::size_t& size, std::size_t limit, const char* what);
  void TakeStatusLine();
  void TakeHeaderLine();
  void DecideFraming();
  void TakeChunkLine();
  SStep StepOf(EStep step, std::size_t consumed) const;

  const bool m_headRequest;
  EState m_state = EState::StatusLine;
  std::string m_line;
  // Bytes of the head (or of the trailers) read so far.
  std::size_t m_blockBytes = 0;
  std::uint16_t m_status = 0;
  std::string m_reason;
  int m_major = 0;
  int m_minor = 0;
  web::http::http_headers m_headers;
  bool m_keepAlive = true;
  bool m_untilClose = false;
  bool m_chunked = false;
  std::uint64_t m_partSize = 0;
  std::uint64_t m_remaining = 0;
  std::uint64_t m_bodyBytes = 0;
};

}  // namespace amazon_rest
