// SPDX-License-Identifier: GPL-3.0-or-later
#include "cloud/throttled_stream_buf.h"

#include <gtest/gtest.h>

#include <cpprest/containerstream.h>
#include <cpprest/http_msg.h>
#include <cpprest/streams.h>

#include <functional>
#include <stdexcept>

#include "cloud/lib_text.h"
#include "cloud/request_body.h"
#include "cloud/response_text.h"
#include "cloud/s3_request_stats.h"
#include "tests/support/map_options.h"

namespace {

using buf_t = cpprest::CThrottledStreamBufBase<unsigned char>;
constexpr int kEof = -1;

std::shared_ptr<cnt::array_t<char>> Bytes(const std::string& text) {
  return std::make_shared<cnt::array_t<char>>(text.begin(), text.end());
}

std::shared_ptr<buf_t> Reader(const std::string& text, std::shared_ptr<io::CNetworkTrottlingCtx> throttling = nullptr) {
  return std::make_shared<buf_t>(Bytes(text), std::ios_base::in, std::move(throttling));
}

std::string Text(const buf_t& buffer) {
  const auto bytes = buffer.GetMemDev()->get_buffer();
  return std::string(bytes->begin(), bytes->end());
}

long long Pos(const buf_t& buffer, std::ios_base::openmode direction) {
  return static_cast<long long>(static_cast<std::streamoff>(buffer.getpos(direction)));
}

// Each case runs steps on a fresh buffer and writes what it saw; the
// expectation is the trace of the buffer's documented answers.
struct buffer_case_t {
  const char* name;
  std::function<std::string()> run;
  std::string expected;
};

class ThrottledStreamBuf : public testing::TestWithParam<buffer_case_t> {};

TEST_P(ThrottledStreamBuf, AnswersAsDocumented) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

std::string N(long long value) { return std::to_string(value) + " "; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottledStreamBuf,
    testing::Values(
        buffer_case_t{"EmptyReader",
                      [] {
                        auto b = Reader("");
                        unsigned char out[4];
                        std::string seen = N(b->size());
                        seen += N(b->in_avail());
                        seen += N(b->getn(out, 4).get());
                        seen += N(b->sbumpc());
                        seen += N(b->nextc().get());
                        return seen;
                      },
                      "0 0 0 -1 -1 "},
        buffer_case_t{"InAvailIsTheWholeLengthEvenAfterReading",
                      [] {
                        auto b = Reader("0123456789");
                        unsigned char out[16];
                        const auto before = b->in_avail();
                        const auto read = b->getn(out, 16).get();
                        return N(before) + N(read) + std::string(reinterpret_cast<char*>(out), read) + " " +
                               N(b->in_avail());
                      },
                      "10 10 0123456789 10 "},
        buffer_case_t{"InAvailCappedByTheReadChunk",
                      [] {
                        auto throttling = std::make_shared<io::CNetworkTrottlingCtx>();
                        throttling->SetNetworkReadRate(2);  // KiB/s: half a second is 1024 bytes
                        return N(Reader(std::string(4000, 'x'), throttling)->in_avail());
                      },
                      "1024 "},
        buffer_case_t{"SeekToTheEndAndPast",
                      [] {
                        auto b = Reader("0123456789");
                        std::string seen = N(b->seekpos(10, std::ios_base::in));
                        b->seekpos(3, std::ios_base::in);
                        try {
                          b->seekpos(11, std::ios_base::in);
                        } catch (const std::exception& e) {
                          seen += std::string(e.what()) + " ";
                        }
                        seen += N(b->seekpos(-1, std::ios_base::in)) + N(Pos(*b, std::ios_base::in));
                        return seen;
                      },
                      "10 Failed to seek memory stream pointer : out of the buffer (buffer size '10', current offset "
                      "'3', seek offset '11'). -1 3 "},
        buffer_case_t{"DirectionsOfAReader",
                      [] {
                        auto b = Reader("abc");
                        std::string seen = N(b->seekpos(0, std::ios_base::out));
                        seen += N(Pos(*b, std::ios_base::in | std::ios_base::out));
                        seen += N(Pos(*b, std::ios_base::out));
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->seekoff(-1, std::ios_base::end, std::ios_base::in));
                        seen += N(b->seekoff(-1, std::ios_base::cur, std::ios_base::in));
                        return seen;
                      },
                      "-1 -1 -1 0 2 1 "},
        buffer_case_t{"PeekUngetAndNext",
                      [] {
                        auto b = Reader("ab");
                        std::string seen = N(b->getc().get());
                        seen += N(b->getc().get());
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->ungetc().get());
                        seen += N(b->nextc().get());
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->nextc().get());
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->ungetc().get());
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->bumpc().get());
                        seen += N(b->sgetc());
                        return seen;
                      },
                      "97 97 0 -1 98 1 -1 2 98 1 98 -1 "},
        buffer_case_t{"CopyLeavesThePosition",
                      [] {
                        auto b = Reader("abcdef");
                        b->seekpos(2, std::ios_base::in);
                        unsigned char out[3];
                        const auto copied = b->scopy(out, 3);
                        const auto position = Pos(*b, std::ios_base::in);
                        return N(copied) + std::string(reinterpret_cast<char*>(out), copied) + " " + N(position);
                      },
                      "3 cde 2 "},
        buffer_case_t{"LendsNothing",
                      [] {
                        auto b = Reader("abc");
                        unsigned char* ptr = reinterpret_cast<unsigned char*>(1);
                        size_t count = 7;
                        const bool lent = b->acquire(ptr, count);
                        auto w = std::make_shared<buf_t>(nullptr);
                        std::string seen = N(lent) + N(ptr == nullptr) + N(count);
                        seen += N(b->buffer_size(std::ios_base::in)) + N(w->buffer_size(std::ios_base::out));
                        seen += N(w->alloc(4) == nullptr);
                        return seen;
                      },
                      "0 1 0 0 0 1 "},
        buffer_case_t{"ClosedReader",
                      [] {
                        auto b = Reader("abc");
                        b->close(std::ios_base::in).get();
                        unsigned char out[3];
                        std::string seen = N(b->is_open()) + N(b->can_seek()) + N(b->has_size());
                        seen += N(Pos(*b, std::ios_base::in));
                        seen += N(b->getn(out, 3).get());
                        return seen;
                      },
                      "0 0 0 -1 0 "},
        buffer_case_t{"WriterOverwritesAndGrows",
                      [] {
                        auto w = std::make_shared<buf_t>(nullptr);
                        std::string seen = N(w->putc(0xFF).get());
                        w->seekpos(0, std::ios_base::out);
                        w->putn_nocopy(reinterpret_cast<const unsigned char*>("abc"), 3).get();
                        w->seekpos(0, std::ios_base::out);
                        w->putn_nocopy(reinterpret_cast<const unsigned char*>("12345"), 5).get();
                        seen += N(w->size()) + Text(*w) + " ";
                        seen += N(Pos(*w, std::ios_base::out));
                        seen += N(Pos(*w, std::ios_base::in));
                        seen += N(w->seekpos(0, std::ios_base::in));
                        return seen;
                      },
                      "255 5 12345 5 -1 -1 "},
        buffer_case_t{"WriterRefusesToGrowPastItsLimit",
                      [] {
                        auto w = std::make_shared<buf_t>(nullptr, std::uint64_t{4});
                        std::string seen = N(w->putn_nocopy(reinterpret_cast<const unsigned char*>("abc"), 3).get());
                        try {
                          w->putn_nocopy(reinterpret_cast<const unsigned char*>("de"), 2).get();
                        } catch (const std::exception& e) {
                          seen += std::string(e.what()) + " ";
                        }
                        return seen + Text(*w);
                      },
                      "3 The response body is larger than its limit of 4 bytes. abc"},
        buffer_case_t{"ReadAndWriteAtOnceIsRefused",
                      [] {
                        try {
                          buf_t both(Bytes("x"), std::ios_base::in | std::ios_base::out, nullptr);
                        } catch (const std::invalid_argument& e) {
                          return std::string(e.what());
                        }
                        return std::string("constructed");
                      },
                      "this combination of modes on raw pointer stream not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string ReadAll(Concurrency::streams::istream stream) {
  Concurrency::streams::container_buffer<std::vector<std::uint8_t>> sink;
  stream.read_to_end(sink).get();
  return std::string(sink.collection().begin(), sink.collection().end());
}

TEST(RequestBody, EveryAttachSendsTheWholeBodyFromTheStart) {
  const amazon_rest::CRequestBody body(Bytes("payload-bytes"), nullptr);
  EXPECT_EQ(body.GetLength(), 13u);
  EXPECT_EQ(body.GetContentType(), "application/octet-stream");
  for (int attempt = 0; attempt < 2; ++attempt) {
    web::http::http_request request(web::http::methods::PUT);
    body.AttachTo(request);
    EXPECT_EQ(request.headers().content_length(), 13u);
    EXPECT_EQ(amazon_rest::FromLibText(request.headers().content_type()), "application/octet-stream");
    EXPECT_EQ(ReadAll(request.body()), "payload-bytes") << "attempt " << attempt;
  }
}

TEST(RequestBody, DefaultLeavesTheRequestAndEmptyTextIsStillAttached) {
  web::http::http_request untouched(web::http::methods::GET);
  amazon_rest::CRequestBody().AttachTo(untouched);
  EXPECT_FALSE(untouched.headers().has(U("Content-Length")));
  EXPECT_FALSE(untouched.headers().has(U("Content-Type")));

  const amazon_rest::CRequestBody text{std::string()};
  EXPECT_EQ(text.GetLength(), 0u);
  web::http::http_request request(web::http::methods::PUT);
  text.AttachTo(request);
  EXPECT_EQ(amazon_rest::FromLibText(request.headers().content_type()), "text/plain; charset=utf-8");
  EXPECT_EQ(request.headers().content_length(), 0u);

  const amazon_rest::CRequestBody xml{std::string("<a/>")};
  xml.AttachTo(request);
  EXPECT_EQ(ReadAll(request.body()), "<a/>");
}

TEST(RequestBody, ClosedStreamIsRefusedBeforeSending) {
  const amazon_rest::CRequestBody body(Bytes("abc"), nullptr);
  web::http::http_request request(web::http::methods::PUT);
  body.AttachTo(request);
  request.body().close().get();
  try {
    body.AttachTo(request);
    ADD_FAILURE() << "attached a closed stream";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "stream not set up for input of data");
  }
}

// A response whose body arrived in a throttled buffer, as the client leaves it.
web::http::http_response Received(const std::string& body, const std::string& contentType) {
  web::http::http_response response(web::http::status_codes::OK);
  if (!contentType.empty()) response.headers().add(U("Content-Type"), amazon_rest::ToLibText(contentType));
  cpprest::CThrottledStreamBuf<unsigned char> buffer(nullptr);
  Concurrency::streams::ostream stream(buffer);
  stream.streambuf().putn_nocopy(reinterpret_cast<const unsigned char*>(body.data()), body.size()).get();
  response._get_impl()->set_outstream(stream, false);
  response._get_impl()->_complete(body.size());
  return response;
}

class ResponseText : public testing::Test {
 protected:
  void SetUp() override { testsupport::load_bool_option("IsS3RequestCounterEnabled", true); }
  void TearDown() override { testsupport::load_bool_option("IsS3RequestCounterEnabled", false); }
  static std::uint64_t ReceivedTotal() {
    return amazon_rest::s3::CAmazonS3RestApiContext::GetCounters().receivedBytes.load();
  }
};

TEST_F(ResponseText, CharsetDecidesTheDecodingOtherwiseTheBytesAreUtf8) {
  const std::string latin1 = "caf\xE9";
  EXPECT_EQ(amazon_rest::s3::ReadResponseText(Received(latin1, "application/xml; charset=iso-8859-1")).get(),
            "caf\xC3\xA9");
  EXPECT_EQ(amazon_rest::s3::ReadResponseText(Received(latin1, "application/xml")).get(), latin1);
  auto untyped = Received("<Error/>", "");
  EXPECT_EQ(amazon_rest::s3::ReadResponseText(untyped).get(), "<Error/>");
  EXPECT_EQ(amazon_rest::FromLibText(untyped.headers().content_type()), "application/octet-stream");
  EXPECT_EQ(untyped.headers().content_length(), 8u);
}

TEST_F(ResponseText, CountsTheBodyOnEveryCall) {
  auto response = Received("0123456789", "text/xml");
  const auto before = ReceivedTotal();
  amazon_rest::s3::ReadResponseText(response).get();
  EXPECT_EQ(ReceivedTotal() - before, 10u);
  amazon_rest::s3::ReadResponseText(response).get();
  EXPECT_EQ(ReceivedTotal() - before, 20u);
}

TEST_F(ResponseText, BodyOutsideAThrottledBufferIsNeitherCopiedNorCounted) {
  web::http::http_response response(web::http::status_codes::OK);
  response.set_body(std::vector<unsigned char>{'p', 'l', 'a', 'i', 'n'});
  response._get_impl()->set_outstream(
      Concurrency::streams::container_buffer<std::vector<std::uint8_t>>().create_ostream(), false);
  response._get_impl()->_complete(5);
  const auto before = ReceivedTotal();
  EXPECT_EQ(amazon_rest::s3::ReadResponseText(response).get(), "plain");
  EXPECT_EQ(ReceivedTotal(), before);
}

TEST_F(ResponseText, ResponseWithoutAnOutputStreamIsRefused) {
  web::http::http_response response(web::http::status_codes::OK);
  try {
    amazon_rest::s3::ReadResponseText(response);
    ADD_FAILURE() << "read a response without a stream";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "uninitialized stream object");
  }
}

}  // namespace
