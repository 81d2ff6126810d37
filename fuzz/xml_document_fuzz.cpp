// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes as an XML document through the wrapper: parse, walk every
// node through handles, read attributes and texts, print and parse again.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "core/xml/xml_document.h"

// Walks the tree with its own stack, so deep nesting uses heap instead of call frames in this
// function. The values read are thrown away: the run looks for crashes and for exceptions outside
// std::exception, which nothing here catches.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    xml::document_t document = xml::document_t::parse(text);
    std::vector<xml::node_t> pending{xml::node_t(document)};
    while (!pending.empty()) {
      xml::node_t node = pending.back();
      pending.pop_back();
      (void)node.get_name();
      (void)node.get_all_attrs();
      if (node.is_element()) {
        (void)node.get_text();
        (void)node.get_first_text();
        (void)node.get_outer_text();
        for (const auto& [name, value] : node.get_all_attrs()) {
          std::int32_t number = 0;
          (void)node.find_attr_int(name, number);
          (void)node.get_attr_int_loose(name);
          bool flag = false;
          (void)node.find_attr_bool(name, flag);
        }
      }
      // The walk relies on the children being added behind the nodes still pending; losing those
      // would skip whole branches.
      node.get_children(pending);
    }
    const std::string printed = document.to_string();
    // Printed text may be refused by the parser; that is accepted, and the two forms are not
    // compared.
    try {
      (void)xml::document_t::parse(printed).to_string();
    } catch (const std::exception&) {
    }
  } catch (const std::exception&) {
  }
  return 0;
}
