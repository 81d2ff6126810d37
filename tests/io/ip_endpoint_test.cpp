// SPDX-License-Identifier: GPL-3.0-or-later
#include "io/net/ip_endpoint.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/net/default_proxy.h"
#include "tests/io/test_util.h"
#include "tests/support/exception_text.h"

namespace {

using io::net::SIpEndpoint;
using testsupport::first_msg_or_foreign_of;
using testsupport::what_of;

TEST(IpEndpoint, ParsesHostColonPort) {
  // Host and port are both compared, so a split at the wrong place or a lost digit shows up here.
  // The host may be empty.
  EXPECT_EQ(SIpEndpoint::Parse("host:443"), SIpEndpoint("host", 443));
  EXPECT_EQ(SIpEndpoint::Parse(":80"), SIpEndpoint("", 80));
  // A single endpoint is taken literally: the blanks stay in the host and the port is signed, so "
  // h :-1" gives host " h " and port -1. Trimming belongs to the list parser.
  EXPECT_EQ(SIpEndpoint::Parse(" h :-1"), SIpEndpoint(" h ", -1));
}

TEST(IpEndpoint, RefusesTextsWithoutExactlyOneColon) {
  // An IPv6 literal such as "::1" has two colons and is refused like "a:b:c", because the text
  // gives no other way to tell host from port.
  for (const char* text : {"host", "a:b:c", "::1", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(what_of([&] { SIpEndpoint::Parse(text); }),
              std::string("Invalid endpoint string format.\n--tr:Failed to parse IP endpoint string: [") + text + "].");
  }
  // The colon count is right here, so the refusal comes from the number conversion and quotes only
  // the part after the colon. An empty port is refused in the same way instead of being read as 0.
  EXPECT_EQ(first_msg_or_foreign_of([] { SIpEndpoint::Parse("host:http"); }),
            "Cannot convert string value to signed integer. Given string: [http].");
  EXPECT_EQ(first_msg_or_foreign_of([] { SIpEndpoint::Parse("host:"); }),
            "Cannot convert string value to signed integer. Given string: [].");
}

TEST(IpEndpoint, ListsSplitAtSemicolonsAndTrimBlanks) {
  // One semicolon at the end closes the last entry without starting another, so this text yields
  // two endpoints, not three.
  EXPECT_EQ(io::net::ParseList(" a:1 ; b:2;"), (std::vector<SIpEndpoint>{{"a", 1}, {"b", 2}}));
  EXPECT_TRUE(io::net::ParseList("").empty());
  EXPECT_EQ(io::net::ParseList("a:1"), (std::vector<SIpEndpoint>{{"a", 1}}));
  // An empty piece before the end is handed to the endpoint parser, which refuses it and quotes it
  // as []. The same holds for a leading semicolon.
  EXPECT_EQ(what_of([] { io::net::ParseList("a:1;;b:2"); }),
            "Invalid endpoint string format.\n--tr:Failed to parse IP endpoint string: [].");
  EXPECT_EQ(what_of([] { io::net::ParseList(";a:1"); }),
            "Invalid endpoint string format.\n--tr:Failed to parse IP endpoint string: [].");
  // The piece between the semicolons is a single blank. It is trimmed to nothing before it is
  // parsed, hence [] in the message and not [ ].
  EXPECT_EQ(what_of([] { io::net::ParseList("a:1; ;"); }),
            "Invalid endpoint string format.\n--tr:Failed to parse IP endpoint string: [].");
  EXPECT_EQ(io::net::ParseList(std::vector<std::string>{"x:5", "y:6"}), (std::vector<SIpEndpoint>{{"x", 5}, {"y", 6}}));
}

TEST(IpEndpoint, TextsOfEndpointsAndLists) {
  EXPECT_EQ(SIpEndpoint().ToString(), ":0");
  EXPECT_TRUE(SIpEndpoint().IsEmpty());
  // A nonzero port is enough to make an endpoint count as set, even with no host.
  EXPECT_FALSE(SIpEndpoint("", 1).IsEmpty());
  // The separator stands only between entries, so the text has no trailing semicolon; the blank in
  // it is one ParseList trims away.
  EXPECT_EQ(io::net::ListToString({{"a", 1}, {"b", 2}}), "a:1; b:2");
  EXPECT_EQ(io::net::ListToString({}), "");
  EXPECT_EQ(io::net::MakeList({"h1", "h2"}, 902), (std::vector<SIpEndpoint>{{"h1", 902}, {"h2", 902}}));
  EXPECT_EQ(util::str_format("to %1", SIpEndpoint("x", 9)), "to x:9");
}

TEST(IpEndpoint, PutFirstMovesOrInsertsAtTheFront) {
  std::vector<SIpEndpoint> list{{"a", 1}, {"b", 2}, {"c", 3}};
  // The entry is moved, not copied: the list keeps three elements, and "a" and "c" keep their
  // order behind it.
  io::net::PutFirst(list, {"b", 2});
  EXPECT_EQ(list, (std::vector<SIpEndpoint>{{"b", 2}, {"a", 1}, {"c", 3}}));
  std::vector<SIpEndpoint> empty;
  io::net::PutFirst(empty, {"b", 2});
  EXPECT_EQ(empty, (std::vector<SIpEndpoint>{{"b", 2}}));
}

TEST(IpEndpoint, OrderIsByUnsignedHostBytesThenPort) {
  // The host decides first and a prefix sorts before the longer name, so port 9 against 1 plays no
  // part.
  EXPECT_TRUE(SIpEndpoint("a", 9) < SIpEndpoint("ab", 1));
  EXPECT_FALSE(SIpEndpoint("ab", 1) < SIpEndpoint("a", 9));
  EXPECT_TRUE(SIpEndpoint("a", 1) < SIpEndpoint("a", 2));
  EXPECT_TRUE(SIpEndpoint("a", -1) < SIpEndpoint("a", 0));
  EXPECT_TRUE(SIpEndpoint("z", 1) < SIpEndpoint("\xC3\xA9", 1));  // 0xC3 above 'z' as unsigned
  EXPECT_FALSE(SIpEndpoint("a", 1) < SIpEndpoint("a", 1));
  EXPECT_NE(SIpEndpoint("a", 1), SIpEndpoint("a", 2));
}

TEST(IpEndpoint, WideFormDefaultsToTheProxyPort) {
  const auto with_port = io::net::ParseWide(L"proxy:3128");
  EXPECT_EQ(with_port.host, L"proxy");
  EXPECT_EQ(with_port.port, 3128);
  // Unlike the narrow Parse, the wide form accepts a text without a colon and fills in port 8080.
  const auto without = io::net::ParseWide(L"proxy");
  EXPECT_EQ(without.host, L"proxy");
  EXPECT_EQ(without.port, 8080);
  EXPECT_EQ(io::net::ToWideString(with_port), L"proxy:3128");
  EXPECT_EQ(first_msg_or_foreign_of([] { io::net::ParseWide(L"proxy:x"); }),
            "Cannot convert string value to signed integer. Given string: [x].");
}

TEST(DefaultProxy, NoProxyIsUsed) {
  util::CDefaultProxy proxy;
  const util::IDefaultProxy& settings = proxy;
  EXPECT_FALSE(settings.IsEnabled());
  // The absence of a proxy is told by a null pointer, so a caller must test it before reading the
  // endpoint.
  EXPECT_EQ(settings.GetProxyEndpoint(), nullptr);
  EXPECT_FALSE(settings.IsBypassed({"host", 443}));
}

}  // namespace
