// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/xml/xml_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <tinyxml.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/exc/exceptions.h"
#include "tests/support/tool_run.h"

namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Parses, builds, edits and prints XML through xml::document_t and its node handles, and compares
// results and error texts exactly. Expected failures run through FailureLines, which turns a
// thrown exception into lines, with "trace: " before the trace ones, so a comparison covers order,
// wording and kind. Printed documents are also given to xmllint as an outside judge. The rest pins
// down limits on depth and attribute count, the rules for null handles and attribute values, deep
// copies, and the two white-space modes, also when threads use them at the same time.
std::vector<std::string> LinesOf(const exc::exc_base_t& e) {
  std::vector<std::string> lines;
  for (const auto& line : e.get_lines()) lines.push_back((line.trace ? "trace: " : "") + line.text);
  return lines;
}

// Runs the call and returns the lines of the program exception it throws.
template <class F>
std::vector<std::string> FailureLines(F&& call) {
  // Catching the base by reference keeps the lines of derived exceptions. An exception from
  // outside this family passes through and fails the test, and a call that throws nothing is
  // recorded as a failure before the empty result is returned.
  try {
    call();
  } catch (const exc::exc_base_t& e) {
    return LinesOf(e);
  }
  ADD_FAILURE() << "no exception";
  return {};
}

// xmllint's exit status for the text; 0 when it is well-formed XML.
int XmllintStatus(const std::string& text) {
  // The counter gives each call a file name of its own within the process.
  static int counter = 0;
  const std::string path = testing::TempDir() + "xml_document_test_" + std::to_string(++counter) + ".xml";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint opens it.
  std::ofstream(path, std::ios::binary) << text;
  // The tests expect 0 or 1, so a status that was never filled in cannot pass for either.
  int status = -1;
  testsupport::run_tool("xmllint --noout '" + path + "' 2>/dev/null", &status, 20);
  std::remove(path.c_str());
  return status;
}

TEST(XmlDocument, PrintedDocumentsAreWellFormedForXmllint) {
  xml::document_t document("1.0", "UTF-8", "");
  xml::node_t root = xml::node_t(document).add_child("summary");
  // Ampersand, angle brackets and both kinds of quotes: the characters that can break an attribute
  // value unless the printer escapes them.
  root.set_attr("name", "R&D <\"quoted\"> 'single'");
  // The largest 64-bit value, 2^64 - 1, would come out wrong if it passed through a signed or
  // narrower type.
  root.set_attr("size", std::uint64_t{18446744073709551615u});
  root.set_attr("count", std::int32_t{-7});
  root.set_attr("encrypted", true);
  // The bytes at the end are a two-byte and a three-byte UTF-8 character, which have to reach the
  // output unharmed.
  xml::node_t object = root.add_child_with_text("object", "a < b && c > d \"q\" 'a' \xD0\x96\xE2\x82\xAC");
  object.set_attr("path", "/home/user/\xD0\x96.txt");
  root.add_child("empty");
  // Text after child elements gives the root mixed content, which must not bring line breaks into
  // the output.
  root.add_text("tail & text");

  const std::string printed = document.to_string();
  EXPECT_EQ(printed.find('\n'), std::string::npos) << printed;
  EXPECT_EQ(XmllintStatus(printed), 0) << printed;

  // What the printer wrote reads back to the same values and prints the same.
  xml::document_t reparsed = xml::document_t::parse(printed);
  // Printing the parsed copy must give the same text again, so neither escaping nor parsing
  // changes anything on a second pass.
  EXPECT_EQ(reparsed.to_string(), printed);
  xml::node_t summary = xml::node_t(reparsed).get_child("summary");
  EXPECT_EQ(summary.get_attr("name"), "R&D <\"quoted\"> 'single'");
  EXPECT_EQ(summary.get_child_text("object"), "a < b && c > d \"q\" 'a' \xD0\x96\xE2\x82\xAC");

  // The input has line breaks, single quotes and a comment. Its printed form may differ from the
  // source, so just its validity is checked.
  const std::string parsedAndPrinted =
      xml::document_t::parse("<?xml version=\"1.0\"?>\n<a x='1'>\n  <b>t</b>\n  <!-- note -->\n  <c/>\n</a>\n")
          .to_string();
  EXPECT_EQ(XmllintStatus(parsedAndPrinted), 0) << parsedAndPrinted;
  // A counter-check for the zeros above: without it a tool that accepts everything would go
  // unnoticed.
  EXPECT_EQ(XmllintStatus("<a><b></a>"), 1) << "xmllint must refuse a malformed text";
}

TEST(XmlDocument, ChildrenPrintAsOneLineWithNothingBetweenTags) {
  xml::document_t document;
  xml::node_t root = xml::node_t(document).add_child("root");
  root.add_child_with_text("child", "text");
  EXPECT_EQ(document.to_string(), "<root><child>text</child></root>");
  // The outer text of a node includes its own tags, so for the only root it equals the whole
  // document.
  EXPECT_EQ(root.get_outer_text(), "<root><child>text</child></root>");
  EXPECT_EQ(root.get_child("child").get_outer_text(), "<child>text</child>");

  xml::document_t declared("1.0", "UTF-8", "");
  xml::node_t(declared).add_child("root");
  const std::string printed = declared.to_string();
  // The pattern leaves open how many blanks stand before "?>" and "/>", and fixes that nothing
  // stands between the two tags.
  EXPECT_THAT(printed, MatchesRegex("<\\?xml version=\"1\\.0\" encoding=\"UTF-8\" *\\?><root */>"));
}

TEST(XmlDocument, RejectedLongTextIsQuotedShortenedInTheTraceLine) {
  std::string text = "<a>";
  // 3 characters of tag and 297 of filler make 300. The element is never closed, so the parser
  // must refuse it.
  text += std::string(300 - text.size(), 'x');
  ASSERT_EQ(text.size(), 300u);
  try {
    xml::document_t::parse(text);
    FAIL() << "malformed text accepted";
  } catch (const exc::exc_base_t& e) {
    const auto lines = LinesOf(e);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], MatchesRegex("XML error: \\[.+\\]\\. Error code: \\[[0-9]+\\]\\."));
    // A source longer than 128 characters is cut to its first 128 and followed by its full length,
    // here 300, which keeps the trace line short for large documents.
    EXPECT_EQ(lines[1],
              "trace: Failed to parse XML content. Source content: [" + text.substr(0, 128) + "..., length: 300].");
    // A handler for runtime_exc_t alone would miss parse errors; callers have to catch the base
    // class.
    EXPECT_EQ(dynamic_cast<const exc::runtime_exc_t*>(&e), nullptr) << "thrown as the base exception";
  }
}

TEST(XmlDocument, RejectedTextOf128CharactersIsQuotedWhole) {
  // 3 and 125 make 128, the longest text still quoted without being cut.
  const std::string text = "<a>" + std::string(125, 'y');
  ASSERT_EQ(text.size(), 128u);
  EXPECT_THAT(FailureLines([&] { xml::document_t::parse(text); }),
              ElementsAre(MatchesRegex("XML error: .*"),
                          "trace: Failed to parse XML content. Source content: [" + text + "]."));
}

TEST(XmlDocument, EmptyTextIsAnEmptyDocumentError) {
  // The number comes from TinyXML's own list, so the test does not depend on where the error
  // stands in it.
  const std::string expectedCode = std::to_string(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY);
  // The third text is built with an explicit length of 5, a null and the four characters of the
  // tag. Without the length it would end at the null and repeat the first case. The parser sees
  // nothing before the null, yet the trace line has to quote all five characters.
  for (const std::string& text : {std::string(), std::string("   \n"), std::string("\0<a/>", 5)}) {
    EXPECT_THAT(FailureLines([&] { xml::document_t::parse(text); }),
                ElementsAre(MatchesRegex("XML error: \\[.+\\]\\. Error code: \\[" + expectedCode + "\\]\\."),
                            "trace: Failed to parse XML content. Source content: [" + text + "]."));
  }
}

TEST(XmlDocument, DamagedTextsFailCleanly) {
  // A multi-byte lead byte just before the end makes the parser step past
  // the terminating null; other texts are the usual broken documents.
  const std::string texts[] = {
      "<?xml version='1.0' encoding='UTF-8'?><a>\xF0",
      "<?xml version='1.0' encoding='UTF-8'?><a x='\xE0",
      "\xEF\xBB\xBF<a>\xC3",
      "<a><b></a>",
      "<a x='1' x='2'/>",
      "<a>&#x<b>",
      "<a",
  };
  for (const std::string& text : texts) {
    // The wording differs from text to text, so the patterns fix just the form: one parser line
    // and one trace line, and no crash.
    EXPECT_THAT(FailureLines([&] { xml::document_t::parse(text); }),
                ElementsAre(MatchesRegex("XML error: .*"), MatchesRegex("trace: Failed to parse XML content.*")))
        << text;
  }
}

TEST(XmlDocument, DeclarationCutShortAfterBlanksDoesNotAbortTheParser) {
  // Such texts once reached an assertion inside the parser.
  for (const char* text : {"<?xml ", "<?xml version='1.0' ", "<?xml\t"}) {
    xml::document_t document = xml::document_t::parse(text);
    xml::node_t root(document);
    // The parse succeeds, but there is no element in the result, just the declaration.
    EXPECT_TRUE(root.first_child_element().is_null()) << text;
    // A declaration node has an empty name, so it is found under "". The ASSERT comes first
    // because the next line goes through the handle to the native node.
    ASSERT_FALSE(root.find_child("").is_null()) << text;
    EXPECT_NE(root.find_child("").get_native()->ToDeclaration(), nullptr) << text;
  }
}

TEST(XmlDocument, TextAfterANullIsNotParsed) {
  // 4 characters, a null and 10 more make 15. The part after the null is malformed on purpose: if
  // it were parsed, the call would throw and not pass unnoticed.
  const std::string text("<a/>\0<b><c></b>", 15);
  xml::document_t document = xml::document_t::parse(text);
  EXPECT_EQ(document.to_string(), "<a />");
}

TEST(XmlDocument, DeepNestingIsRefusedBeforeTheParserRecurses) {
  // Opens all tags before closing them, so nested(2) is "<e><e></e></e>".
  auto nested = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "<e>";
    for (std::size_t i = 0; i < depth; ++i) text += "</e>";
    return text;
  };
  xml::document_t deepest = xml::document_t::parse(nested(xml::kMaxParsedDepth));
  std::size_t depth = 0;
  // The walk starts at the document itself, so its first step reaches the outermost element and
  // the count equals the number of levels.
  for (xml::node_t n = xml::node_t(deepest).first_child_element(); !n.is_null(); n = n.first_child_element()) ++depth;
  EXPECT_EQ(depth, xml::kMaxParsedDepth);

  // One level above the limit pins the boundary. 200000 levels could exhaust the stack if the
  // depth were checked after the recursion instead of before it. The expected message spells out
  // 256, so a changed limit has to be changed here too.
  for (std::size_t depth : {xml::kMaxParsedDepth + 1, std::size_t{200000}}) {
    EXPECT_THAT(FailureLines([&] { xml::document_t::parse(nested(depth)); }),
                ElementsAre("XML error: [Elements are nested deeper than 256 levels.].",
                            MatchesRegex("trace: Failed to parse XML content\\. Source content: \\[<e><e>.*")));
  }
  // Unclosed start tags recurse just as deep.
  std::string unclosed;
  // With no end tags at all, a check that counts matched pairs would find no depth here.
  for (int i = 0; i < 100000; ++i) unclosed += "<e>";
  EXPECT_THAT(FailureLines([&] { xml::document_t::parse(unclosed); }),
              ElementsAre("XML error: [Elements are nested deeper than 256 levels.].", MatchesRegex("trace: .*")));
}

TEST(XmlDocument, ManyAttributesInOneTagAreRefusedQuickly) {
  // Gives every attribute a different name, so tag(2) is "<e a0='' a1=''/>" and no duplicate can
  // be the reason for a refusal.
  auto tag = [](std::size_t count) {
    std::string text = "<e";
    for (std::size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=''";
    return text + "/>";
  };
  // The document is a temporary; the handle made from it keeps the tree alive until the attributes
  // are counted.
  EXPECT_EQ(
      xml::node_t(xml::document_t::parse(tag(xml::kMaxParsedAttributes))).first_child_element().get_all_attrs().size(),
      xml::kMaxParsedAttributes);

  // Comparing each new name with those before it grows with the square of the count, about 45
  // billion comparisons for 300000. The time limit fails if the refusal comes only after such
  // work.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(FailureLines([&] { xml::document_t::parse(tag(300000)); }),
              ElementsAre("XML error: [An element has more than 256 attributes.].", MatchesRegex("trace: .*")));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(XmlNode, ChildLookupIsOneLevelDeepAndMatchesAnyNodeKind) {
  xml::document_t document = xml::document_t::parse("<root><a><deep/></a>label<b>1</b><b>2</b></root>");
  xml::node_t root = xml::node_t(document).get_child("root");
  // "deep" is a grandchild, and the search stops at direct children. find_child answers with a
  // null handle where get_child throws.
  EXPECT_TRUE(root.find_child("deep").is_null());
  EXPECT_THAT(FailureLines([&] { root.get_child("deep"); }),
              ElementsAre("There is no node with the specified name: [deep]."));
  // A text node's name is its text, so a lookup by name can return a node that is no element.
  // Callers who need an element have to test is_element().
  xml::node_t label = root.find_child("label");
  ASSERT_FALSE(label.is_null());
  EXPECT_FALSE(label.is_element());
  EXPECT_EQ(label.get_name(), "label");
  // Of two children with the same name the first one counts.
  EXPECT_EQ(root.get_child_text("b"), "1");
  // Names are compared with regard to case.
  EXPECT_TRUE(root.find_child("B").is_null());

  xml::node_t first = root.first_child_element();
  EXPECT_EQ(first.get_name(), "a");
  xml::node_t second = root.next_sibling_element(first);
  EXPECT_EQ(second.get_name(), "b");
  EXPECT_EQ(second.get_text(), "1");
  // The inner call reaches the second "b" and the outer one finds nothing after it. The text
  // between "a" and the first "b" was passed over in the same way.
  EXPECT_EQ(root.next_sibling_element(root.next_sibling_element(second)).is_null(), true);
  // A null handle as the starting point ends the walk; it does not begin again at the first child.
  EXPECT_TRUE(root.next_sibling_element(xml::node_t()).is_null());
  EXPECT_TRUE(first.get_child("deep").first_child_element().is_null());
}

TEST(XmlNode, GetChildrenAppendsEveryKindInOrder) {
  xml::document_t document = xml::document_t::parse("<r><e/><!--note-->text</r>");
  xml::node_t root = xml::node_t(document).get_child("r");
  // Starts with one null handle to show that results are appended: 1 already there and 3 found
  // make 4. A caller who reuses a vector has to clear it.
  std::vector<xml::node_t> children(1);
  root.get_children(children);
  ASSERT_EQ(children.size(), 4u);
  EXPECT_TRUE(children[0].is_null());
  EXPECT_TRUE(children[1].is_element());
  EXPECT_EQ(children[1].get_name(), "e");
  EXPECT_EQ(children[2].get_native()->Type(), TiXmlNode::TINYXML_COMMENT);
  // A comment's name is its content, just as with text nodes.
  EXPECT_EQ(children[2].get_name(), "note");
  EXPECT_EQ(children[3].get_native()->Type(), TiXmlNode::TINYXML_TEXT);
  EXPECT_EQ(children[3].get_name(), "text");
}

TEST(XmlNode, TextReadersAndEditing) {
  xml::document_t document = xml::document_t::parse("<r><first>f</first><mixed><x/>later<y/>more</mixed></r>");
  xml::node_t root = xml::node_t(document).get_child("r");
  EXPECT_EQ(root.get_child("first").get_text(), "f");
  // get_text() looks at the first child alone, which is the element "x" here, and so gives an
  // empty string. get_first_text() goes on to the first text child, "later", and leaves "more"
  // aside.
  EXPECT_EQ(root.get_child("mixed").get_text(), "");
  EXPECT_EQ(root.get_child("mixed").get_first_text(), "later");
  // The root's children are all elements, and their inner texts do not count as its own.
  EXPECT_EQ(root.get_first_text(), "");

  root.get_child("first").set_name("renamed");
  // The lookup already uses the new name. The added text follows the old one, and its leading
  // blank stays because it never goes through the parser.
  root.get_child("renamed").add_text(" more");
  root.remove_child("mixed");
  // Removing a child that is not there does nothing and throws nothing.
  root.remove_child("absent");
  EXPECT_EQ(document.to_string(), "<r><renamed>f more</renamed></r>");

  xml::node_t top = xml::node_t(document);
  // The document node takes a second top-level element without an error, so keeping to a single
  // root is up to the caller.
  top.add_child("second");
  EXPECT_EQ(document.to_string(), "<r><renamed>f more</renamed></r><second />");
}

TEST(XmlNode, RemoveChildDeletesOnlyTheFirstMatch) {
  xml::document_t document = xml::document_t::parse("<r><a n='1'/><a n='2'/></r>");
  xml::node_t root = xml::node_t(document).get_child("r");
  root.remove_child("a");
  // The survivor carries n='2', which shows that the first of the two was deleted.
  EXPECT_EQ(root.get_child("a").get_attr("n"), "2");
}

TEST(XmlNode, NullHandleFailures) {
  // A handle made without a node. Questions such as is_null(), find_child() and get_all_attrs()
  // get an empty answer, while calls that need a node or an element throw.
  const xml::node_t null;
  EXPECT_TRUE(null.is_null());
  EXPECT_FALSE(null.is_element());
  EXPECT_THAT(FailureLines([&] { null.get_name(); }),
              ElementsAre("Unable to retrieve name of the uninitialized node."));
  // The cause comes first and the context after it. Here the context is a trace line, while the
  // attribute setters and removers below add it as an ordinary line.
  EXPECT_THAT(FailureLines([&] { null.get_outer_text(); }),
              ElementsAre("Not an XML node.", "trace: Failed to get XML node outer text."));
  EXPECT_THAT(FailureLines([&] { xml::node_t().add_child("x"); }),
              ElementsAre("Failed to create XML element [x]. Parent node is not specified."));
  EXPECT_THAT(FailureLines([&] { xml::node_t().add_child_with_text("x", "t"); }),
              ElementsAre("Failed to create XML element [x]. Parent node is not specified."));
  EXPECT_THAT(FailureLines([&] { null.get_attr("a"); }), ElementsAre("Not an XML element."));
  EXPECT_THAT(FailureLines([&] { xml::node_t().set_attr("a", "v"); }),
              ElementsAre("Not an XML element.", "Failed to set attribute value. Attribute: [a]. Value: [v]."));
  EXPECT_THAT(FailureLines([&] { xml::node_t().remove_attr("a"); }),
              ElementsAre("Not an XML element.", "Failed to remove attribute. Attribute: [a]."));
  EXPECT_TRUE(null.get_all_attrs().empty());
  EXPECT_TRUE(null.find_child("a").is_null());
}

TEST(XmlNode, HandleKeepsItsDocumentAlive) {
  xml::node_t child;
  {
    // The document object is gone at the end of the block, which leaves the handle as the only
    // owner of the tree.
    xml::document_t document = xml::document_t::parse("<r><c v='kept'>text</c></r>");
    child = xml::node_t(document).get_child("r").get_child("c");
  }
  EXPECT_EQ(child.get_attr("v"), "kept");
  EXPECT_EQ(child.get_text(), "text");
  // Even from a child the whole tree is still reachable, its parent included.
  EXPECT_EQ(child.get_document().to_string(), "<r><c v=\"kept\">text</c></r>");
}

TEST(XmlAttributes, IntegerReaders) {
  // Each attribute stands for one case: no digits, digits followed by letters, leading blanks, one
  // above the largest 32-bit value (2^31), exactly the smallest, and empty.
  xml::document_t document = xml::document_t::parse(
      "<e letters='abc' mixed='12ab' spaced='  -42' big='2147483648' low='-2147483648' empty=''/>");
  xml::node_t e = xml::node_t(document).first_child_element();
  EXPECT_THAT(FailureLines([&] { e.get_attr_int("missing"); }),
              ElementsAre("Attribute value is not specified. Attribute: [missing]."));
  EXPECT_THAT(FailureLines([&] { e.get_attr_int("letters"); }),
              ElementsAre("Unexpected type of the attribute. Attribute: [letters]."));
  EXPECT_THAT(FailureLines([&] { e.get_attr_int("big"); }),
              ElementsAre("Unexpected type of the attribute. Attribute: [big]."));
  // The strict reader also stops at the first character that is no digit, so "12ab" gives 12. It
  // refuses texts that do not start with a number and numbers out of range.
  EXPECT_EQ(e.get_attr_int("mixed"), 12);
  EXPECT_EQ(e.get_attr_int("spaced"), -42);
  EXPECT_EQ(e.get_attr_int("low"), std::numeric_limits<std::int32_t>::min());

  // The loose reader gives 0 where there are no digits and holds 2147483648 at the maximum,
  // 2147483647. A missing attribute still throws.
  EXPECT_EQ(e.get_attr_int_loose("letters"), 0);
  EXPECT_EQ(e.get_attr_int_loose("mixed"), 12);
  EXPECT_EQ(e.get_attr_int_loose("spaced"), -42);
  EXPECT_EQ(e.get_attr_int_loose("big"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(e.get_attr_int_loose("empty"), 0);
  EXPECT_THAT(FailureLines([&] { e.get_attr_int_loose("missing"); }),
              ElementsAre("Attribute value is not specified. Attribute: [missing]."));

  // Without a default a failed search leaves the variable alone, so 5 survives both calls. With a
  // default the variable is overwritten, although the result is still false. Missing and
  // unreadable attributes are treated alike.
  std::int32_t value = 5;
  EXPECT_FALSE(e.find_attr_int("missing", value));
  EXPECT_FALSE(e.find_attr_int("letters", value));
  EXPECT_EQ(value, 5);
  EXPECT_TRUE(e.find_attr_int("mixed", value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(e.find_attr_int("letters", value, 77));
  EXPECT_EQ(value, 77);
  EXPECT_FALSE(e.find_attr_int("missing", value, 78));
  EXPECT_EQ(value, 78);
  // A readable value wins over the default.
  EXPECT_TRUE(e.find_attr_int("spaced", value, 79));
  EXPECT_EQ(value, -42);
}

TEST(XmlAttributes, BooleanReaders) {
  struct Case {
    const char* value;
    bool expected;
  };
  // "false" in either spelling and "0" give false. Everything else here counts as true, even "no",
  // "00" and the empty string, so a typing error in a document switches a flag on.
  const Case cases[] = {{"true", true}, {"TRUE", true}, {"false", false}, {"False", false}, {"0", false},
                        {"1", true},    {"yes", true},  {"no", true},     {"", true},       {"00", true}};
  for (const Case& c : cases) {
    xml::document_t document;
    xml::node_t e = xml::node_t(document).add_child("e");
    e.set_attr("flag", std::string(c.value));
    EXPECT_EQ(e.get_attr_bool("flag"), c.expected) << c.value;
    // Starts with the opposite value, so the check passes only if the call writes to it.
    bool found = !c.expected;
    EXPECT_TRUE(e.find_attr_bool("flag", found));
    EXPECT_EQ(found, c.expected) << c.value;
  }
  xml::document_t document;
  xml::node_t e = xml::node_t(document).add_child("e");
  // The message differs from the one the other readers give for a missing attribute.
  EXPECT_THAT(FailureLines([&] { e.get_attr_bool("flag"); }),
              ElementsAre("Value of the XML attribute 'flag' is not defined."));
  bool untouched = true;
  EXPECT_FALSE(e.find_attr_bool("flag", untouched));
  EXPECT_TRUE(untouched);
  // Booleans are written as words, although the readers also take numbers.
  e.set_attr("flag", false);
  EXPECT_EQ(e.get_attr("flag"), "false");
  e.set_attr("flag", true);
  EXPECT_EQ(e.get_attr("flag"), "true");
}

TEST(XmlAttributes, UnsignedSixtyFourBitValues) {
  xml::document_t document;
  xml::node_t e = xml::node_t(document).add_child("e");
  e.set_attr("size", std::uint64_t{18446744073709551615u});
  EXPECT_EQ(e.get_attr("size"), "18446744073709551615");
  EXPECT_EQ(e.get_attr_uint64("size"), 18446744073709551615u);

  // The failure of the inner reader comes first, and the 64-bit reader adds its own trace line.
  EXPECT_THAT(FailureLines([&] { e.get_attr_uint64("missing"); }),
              ElementsAre("Attribute value is not specified. Attribute: [missing].",
                          "trace: Failed to retrieve value of the UInt64 attribute 'missing'."));
  e.set_attr("word", "abc");
  EXPECT_THAT(FailureLines([&] { e.get_attr_uint64("word"); }),
              ElementsAre("Cannot convert string value to unsigned integer. Given string: [abc].",
                          "trace: Failed to retrieve value of the UInt64 attribute 'word'."));

  std::uint64_t value = 9;
  EXPECT_FALSE(e.find_attr_uint64("missing", value));
  EXPECT_EQ(value, 9u);
  EXPECT_TRUE(e.find_attr_uint64("size", value));
  EXPECT_EQ(value, 18446744073709551615u);
  // Unlike find_attr_int, this search returns false just for a missing attribute. A value that is
  // there but unreadable throws, and without the trace line that get_attr_uint64 adds.
  EXPECT_THAT(FailureLines([&] { e.find_attr_uint64("word", value); }),
              ElementsAre("Cannot convert string value to unsigned integer. Given string: [abc]."));
}

TEST(XmlAttributes, GuidValuesAsBracedText) {
  const util::guid_t id("{0123abcd-4567-89ef-0123-456789abcdef}");
  xml::document_t document;
  xml::node_t e = xml::node_t(document).add_child("e");
  e.set_attr("id", id);
  EXPECT_EQ(e.get_attr("id"), "{0123abcd-4567-89ef-0123-456789abcdef}");
  EXPECT_EQ(e.get_attr_guid("id"), id);

  // Reading accepts the value without braces and in capitals, while writing gives braces and small
  // letters, so a value may change its look on a round trip.
  e.set_attr("bare", "0123ABCD-4567-89EF-0123-456789ABCDEF");
  EXPECT_EQ(e.get_attr_guid("bare"), id);

  EXPECT_THAT(FailureLines([&] { e.get_attr_guid("missing"); }),
              ElementsAre("Attribute value is not specified. Attribute: [missing].",
                          "trace: Failed to retrieve value of the GUID attribute 'missing'."));
  e.set_attr("bad", "{}");
  const auto lines = FailureLines([&] { e.get_attr_guid("bad"); });
  // The ASSERT guards front() and back(), which must not be called on an empty vector. Just the
  // cause and the outermost context are compared, so lines between them may change.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Failed to convert string [{}] to UUID.");
  EXPECT_EQ(lines.back(), "trace: Failed to retrieve value of the GUID attribute 'bad'.");

  // The quoted value shows the steps: the id becomes text, the text setter fails and adds its
  // line, and the GUID setter adds the trace line last.
  EXPECT_THAT(FailureLines([&] { xml::node_t().set_attr("id", id); }),
              ElementsAre("Not an XML element.",
                          "Failed to set attribute value. Attribute: [id]. Value: "
                          "[{0123abcd-4567-89ef-0123-456789abcdef}].",
                          "trace: Failed to set value of the GUID attribute 'id'."));
}

TEST(XmlAttributes, TextReadersSettersAndRemoval) {
  xml::document_t document;
  xml::node_t e = xml::node_t(document).add_child("e");
  // Stored with a capital letter, so the lookups for "name" below have to miss it.
  e.set_attr("Name", "upper");
  e.set_attr("count", std::int32_t{-3});
  EXPECT_EQ(e.get_attr("count"), "-3");
  EXPECT_THAT(FailureLines([&] { e.get_attr("name"); }),
              ElementsAre("Attribute value is not specified. Attribute: [name]."));

  std::string value = "old";
  EXPECT_FALSE(e.find_attr("name", value));
  EXPECT_EQ(value, "old");
  EXPECT_FALSE(e.find_attr("name", value, "fallback"));
  EXPECT_EQ(value, "fallback");
  EXPECT_TRUE(e.find_attr("Name", value, "fallback"));
  EXPECT_EQ(value, "upper");

  // Setting an existing name replaces its value and adds no second attribute.
  e.set_attr("Name", "replaced");
  EXPECT_EQ(e.get_attr("Name"), "replaced");
  e.remove_attr("Name");
  // Removing an attribute that is not there is no error.
  e.remove_attr("never-there");
  EXPECT_FALSE(e.find_attr("Name", value));
  EXPECT_EQ(document.to_string(), "<e count=\"-3\" />");
}

TEST(XmlAttributes, AllAttributesByNameAndNoneForNonElements) {
  // The attributes are not in alphabetical order in the source; the map sorts them by name. The
  // empty one must be kept and not taken for missing.
  xml::document_t document = xml::document_t::parse("<e z='26' a='1' m=''>text</e>");
  xml::node_t e = xml::node_t(document).first_child_element();
  const std::map<std::string, std::string> expected{{"a", "1"}, {"m", ""}, {"z", "26"}};
  EXPECT_EQ(e.get_all_attrs(), expected);
  EXPECT_EQ(xml::get_all_attrs(e.get_native()->ToElement()), expected);
  // For a text node the list is empty, but asking for a single attribute throws, just as with a
  // null handle.
  EXPECT_TRUE(e.find_child("text").get_all_attrs().empty());
  EXPECT_THAT(FailureLines([&] { e.find_child("text").get_attr("a"); }), ElementsAre("Not an XML element."));
}

TEST(XmlAttributes, RawElementFormsMatchTheHandleForms) {
  // The element belongs to no document, so these functions work on a bare TinyXML element without
  // a handle.
  TiXmlElement element("e");
  xml::set_attr(&element, "n", std::int32_t{12});
  xml::set_attr(&element, "flag", std::string("FALSE"));
  // 2^40 does not fit into 32 bits, so a narrowed value would show up.
  xml::set_attr(&element, "big", std::uint64_t{1} << 40);
  EXPECT_EQ(xml::get_attr_text(&element, "n"), "12");
  EXPECT_EQ(xml::get_attr_int(&element, "n"), 12);
  EXPECT_FALSE(xml::get_attr_bool(&element, "flag"));
  EXPECT_EQ(xml::get_attr_uint64(&element, "big"), std::uint64_t{1} << 40);
  xml::remove_attr(&element, "n");
  std::string value;
  EXPECT_FALSE(xml::find_attr(&element, "n", value));
  EXPECT_THAT(FailureLines([&] { xml::get_attr_text(nullptr, "n"); }), ElementsAre("Not an XML element."));
}

TEST(XmlCopies, ChildCopiesAreDeepAndIndependent) {
  xml::document_t document = xml::document_t::parse("<r><a k='v'><b/></a>text<c/></r>");
  const TiXmlNode* root = xml::node_t(document).get_child("r").get_native();
  auto nodes = xml::copy_child_nodes(root);
  auto elements = xml::copy_child_elements(root);
  // Deletes the source nodes, so the checks below can read only from the copies. The pointer in
  // root is no longer valid from here on.
  xml::node_t(document).remove_child("r");
  ASSERT_EQ(nodes.size(), 3u);
  // Both lists have an entry for each child. In the element list the text keeps its place as a
  // null pointer, so the indexes of the two agree, and callers have to test for null.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_EQ(nodes[1]->ValueStr(), "text");
  EXPECT_EQ(elements[0]->ValueStr(), "a");
  EXPECT_EQ(*elements[0]->Attribute(std::string("k")), "v");
  // The grandchild "b" came along, so the copy is deep.
  ASSERT_NE(elements[0]->FirstChildElement(), nullptr);
  EXPECT_EQ(elements[1], nullptr);
  EXPECT_EQ(elements[2]->ValueStr(), "c");
  EXPECT_TRUE(xml::copy_child_nodes(nullptr).empty());
}

}  // namespace

// Texts that must come back exactly as written when white space is kept,
// and the condensed form the default parse still gives.
TEST(XmlWhiteSpace, KeepingParseReadsTextsAsTheyStand) {
  // One key for each case: a run of blanks inside, a blank in front, one at the end, and entities.
  // The entities must be decoded in both modes.
  const std::string text = "<R><K>a  b</K><K> lead</K><K>trail </K><K>x &amp; &lt;y</K></R>";
  const std::vector<std::string> kept{"a  b", " lead", "trail ", "x & <y"};
  const std::vector<std::string> condensed{"a b", "lead", "trail", "x & <y"};
  for (const auto& [keep, expected] : {std::pair{true, kept}, std::pair{false, condensed}}) {
    const xml::document_t document =
        keep ? xml::document_t::parse_keeping_white_space(text) : xml::document_t::parse(text);
    std::vector<xml::node_t> keys;
    // There is nothing between the tags, so all the children are "K" elements and the positions
    // match the expected lists.
    xml::node_t(document).get_child("R").get_children(keys);
    std::vector<std::string> read;
    for (const xml::node_t& key : keys) read.push_back(key.get_text());
    EXPECT_EQ(read, expected) << (keep ? "kept" : "condensed");
  }
}

// Both kinds of parse at once on several threads: each must see its own
// white-space rule every time.
TEST(XmlWhiteSpace, ParsesOnManyThreadsKeepTheirOwnRule) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop changes it while the threads run. wrong is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([t, &wrong] {
      // Even threads keep white space and odd ones condense it, so both modes are in use at once.
      // TinyXML holds this switch for the whole process, so a parse without protection could run
      // under the other thread's rule.
      const bool keep = t % 2 == 0;
      for (int i = 0; i < kRounds; ++i) {
        const xml::document_t document = keep ? xml::document_t::parse_keeping_white_space("<K> a  b </K>")
                                              : xml::document_t::parse("<K> a  b </K>");
        const std::string read = xml::node_t(document).get_child("K").get_text();
        if (read != (keep ? " a  b " : "a b")) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // 6 threads with 300 rounds make 1800 parses, and a single wrong text fails the test.
  EXPECT_EQ(wrong.load(), 0);
}
