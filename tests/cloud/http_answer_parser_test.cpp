// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/http_answer_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using amazon_rest::CHttpAnswerParser;
using step_t = CHttpAnswerParser::EStep;

// Drives the HTTP answer parser over literal answers, with no connection involved. Read cuts an
// answer into pieces, feeds them to the parser step by step and gathers what came out in a read_t,
// which the tests compare with what they expect. One test checks well-formed framings, one the
// text of refusals, one that a truncated answer does not count as ended. A parser exception
// becomes the failure text, so refusals are checked like other results.
struct read_t {
  bool ended = false;
  std::uint16_t status = 0;
  std::string body;
  std::vector<std::uint64_t> parts;
  bool keepAlive = false;
  std::size_t left = 0;
  std::string failure;
};

// Feeds `answer` in pieces of `piece` bytes, then the end of the connection
// when `closed`.
read_t Read(const std::string& answer, std::size_t piece, bool closed = false, bool head = false) {
  read_t read;
  CHttpAnswerParser parser(head);
  try {
    std::size_t at = 0;
    while (!parser.IsDone()) {
      const std::size_t size = std::min(piece, answer.size() - at);
      // Without a whole head and without bytes there is nothing to go on with. Once the head is
      // in, Next is called even with no bytes left, so steps that need no input still come out.
      if (size == 0 && !parser.HasHead()) break;
      const auto step = parser.Next(answer.data() + at, size);
      // The parser may take less than it was offered; the rest is offered again in the next round.
      at += step.consumed;
      if (step.step == step_t::Data) read.body.append(step.data, step.size);
      if (step.step == step_t::Part) read.parts.push_back(parser.PartSize());
      if (step.step == step_t::NeedInput && at == answer.size()) break;
    }
    read.left = answer.size() - at;
    // A body that runs until the connection closes is never done by its bytes alone, so the parser
    // is asked whether the end of input completes it, but only when the case closes the
    // connection.
    read.ended = parser.IsDone() || (closed && parser.EndOfInput());
    read.status = parser.Status();
    read.keepAlive = parser.KeepAlive();
  } catch (const std::exception& error) {
    // Status, ended, keepAlive and left keep their defaults after a failure, while body and parts
    // hold what was read before it.
    read.failure = error.what();
  }
  return read;
}

TEST(HttpAnswerParser, ReadsEachFramingWhateverPiecesTheBytesComeIn) {
  struct case_t {
    const char* name;
    std::string answer;
    bool closed;
    bool head;
    std::uint16_t status;
    std::string body;
    std::vector<std::uint64_t> parts;
    bool keepAlive;
    std::size_t left;
  };
  const case_t cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNEXT", false, false, 200, "hello", {5}, true, 4},
      {"chunks with extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0006\r\n world\r\n0\r\nT: v\r\n\r\n",
       false, false, 200, "hello world", {5, 6}, true, 0},
      {"bare line feeds", "HTTP/1.1 404 Not Found\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n", false, false, 404,
       "abc", {3}, true, 0},
      {"until the connection closes", "HTTP/1.1 200 OK\r\n\r\nrest of it", true, false, 200, "rest of it", {}, false,
       0},
      {"HEAD carries no body", "HTTP/1.1 200 OK\r\nContent-Length: 99\r\n\r\n", false, true, 200, "", {}, true, 0},
      {"204 carries no body", "HTTP/1.1 204 No Content\r\n\r\n", false, false, 204, "", {}, true, 0},
      {"close asked", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false, false, 200, "", {},
       false, 0},
      {"HTTP/1.0 keeps alive only when asked",
       "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\nContent-Length: 1\r\n\r\nx", false, false, 200, "x", {1}, true,
       0},
  };
  for (const case_t& c : cases) {
    // Pieces of one byte split every line break and chunk size line, while the whole answer at
    // once puts head, body and trailer into a single buffer.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.answer.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const read_t read = Read(c.answer, piece, c.closed, c.head);
      EXPECT_EQ(read.failure, "");
      EXPECT_TRUE(read.ended);
      EXPECT_EQ(read.status, c.status);
      EXPECT_EQ(read.body, c.body);
      // Parts follow the framing, not the pieces: hello fed byte by byte is still one part of 5.
      EXPECT_EQ(read.parts, c.parts);
      EXPECT_EQ(read.keepAlive, c.keepAlive);
      // Bytes after the answer must stay unconsumed: NEXT behind a body of length 5 leaves 4.
      EXPECT_EQ(read.left, c.left);
    }
  }
}

TEST(HttpAnswerParser, RefusesDamagedAndUnboundedFramingsNamingWhat) {
  const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"FTP/1.1 200 OK\r\n\r\n", "status line 'FTP/1.1 200 OK' is no HTTP status line"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "is no HTTP status line"},
      {chunked + "-10\r\n", "chunk size '-10' is not a hexadecimal number"},
      {chunked + "\r\n", "chunk size '' is not a hexadecimal number"},
      {chunked + "10000000000000000\r\n", "chunk size '10000000000000000' does not fit in 64 bits"},
      {chunked + "3\r\nabcX", "chunk of 3 bytes is not followed by a line break"},
      {chunked + std::string(5000, '1'), "chunk size line runs past 4096 bytes without ending"},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a'),
       "head (status line and headers) runs past 65536 bytes without ending"},
      {chunked + "0\r\nT: " + std::string(70000, 'a'), "trailer runs past 65536 bytes without ending"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\nContent-Length: 20\r\n\r\n", "Content-Length"},
  };
  for (const auto& [answer, failure] : cases) {
    SCOPED_TRACE(failure);
    // The connection is not closed here, so the refusal has to come from the bytes themselves. The
    // head of over 70000 bytes spans many pieces of 4096, so its limit must hold across calls.
    const read_t read = Read(answer, 4096);
    EXPECT_NE(read.failure.find(failure), std::string::npos) << read.failure;
  }
  // Leading zeros do not count against the 64 bits.
  EXPECT_EQ(Read(chunked + "00000000000000000001\r\nx\r\n0\r\n\r\n", 3).body, "x");
}

TEST(HttpAnswerParser, AnAnswerCutShortIsNotTakenForWhole) {
  for (const std::string& answer : {std::string("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"),
                                    std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n"),
                                    std::string("HTTP/1.1 200 OK\r\nContent-Le")}) {
    SCOPED_TRACE(answer);
    // An exception would also leave ended false, so this checks only that the answer is not
    // reported whole, not how the parser tells.
    EXPECT_FALSE(Read(answer, 5, true).ended);
  }
}

}  // namespace
