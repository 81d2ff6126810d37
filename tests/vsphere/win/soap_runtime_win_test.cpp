// SPDX-License-Identifier: GPL-3.0-or-later
// The cross-built SOAP runtime on its own: a document call over HTTPS to the
// simulator a CTest step keeps on the Linux side.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

// Before the SOAP header, which brings <windows.h> too.
#include "core/win/windows_api.h"
#include "stdsoap2.h"

#include "tests/support/peer_keeper.h"

namespace soap_runtime_win_test {

struct soap_context_t {
  soap_context_t() : context(soap_new1(SOAP_C_UTFSTRING)) {
    soap_ssl_init();
    context->connect_timeout = 10;
    context->recv_timeout = 10;
    context->send_timeout = 10;
  }
  ~soap_context_t() {
    soap_destroy(context);
    soap_end(context);
    soap_free(context);
  }
  std::string fault() {
    std::ostringstream text;
    soap_stream_fault(context, text);
    return text.str();
  }
  struct soap* context;
};

std::string endpoint() { return "https://127.0.0.1:" + std::to_string(testsupport::kept_peer_port("vsim")) + "/sdk"; }

// RetrieveServiceContent in its envelope, as the vim25 binding sends it,
// built as a document (the call sends the document as it stands).
soap_dom_element service_content_request(struct soap* context) {
  const char* const envelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
  soap_dom_element envelope(context, envelopeNs, "Envelope");
  soap_dom_element body(context, envelopeNs, "Body");
  soap_dom_element request(context, "urn:vim25", "RetrieveServiceContent");
  soap_dom_element self(context, "urn:vim25", "_this", "ServiceInstance");
  self.att("type") = "ServiceInstance";
  request.add(self);
  body.add(request);
  envelope.add(body);
  return envelope;
}

TEST(WinSoapRuntime, ADocumentCallOverHttpsReturnsTheSimulatorsServiceContent) {
  soap_context_t soap;
  ASSERT_EQ(soap_ssl_client_context(soap.context, SOAP_SSL_DEFAULT, nullptr, nullptr, nullptr, nullptr, nullptr),
            SOAP_OK)
      << soap.fault();
  soap_dom_element request = service_content_request(soap.context);
  soap_dom_element reply(soap.context);
  ASSERT_EQ(soap_dom_call(soap.context, endpoint().c_str(), "urn:vim25/6.7.1", request, reply), SOAP_OK)
      << soap.fault();

  // Every element of the reply, one line each: its name and its text.
  std::string lines;
  for (const soap_dom_element* element = &reply; element != nullptr; element = soap_dom_next_element(element, &reply))
    lines += std::string(element->name ? element->name : "") + " " + (element->text ? element->text : "") + "\n";
  EXPECT_EQ(lines.find("Fault"), std::string::npos) << lines;
  EXPECT_NE(lines.find("RetrieveServiceContentResponse"), std::string::npos) << lines;
  EXPECT_NE(lines.find("sessionManager SessionManager\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("fullName "), std::string::npos) << lines;
}

TEST(WinSoapRuntime, AServerItsTrustedCaDidNotSignIsRefusedBeforeAnyReply) {
  soap_context_t soap;
  // Only the system's roots and no CA file of the test's: the simulator's certificate is unknown.
  ASSERT_EQ(soap_ssl_client_context(soap.context, SOAP_SSL_DEFAULT | SOAP_SSL_NO_DEFAULT_CA_PATH, nullptr, nullptr,
                                    nullptr, nullptr, nullptr),
            SOAP_OK)
      << soap.fault();
  soap_dom_element request = service_content_request(soap.context);
  soap_dom_element reply(soap.context);
  EXPECT_EQ(soap_dom_call(soap.context, endpoint().c_str(), "urn:vim25/6.7.1", request, reply), SOAP_SSL_ERROR)
      << soap.fault();
}

}  // namespace soap_runtime_win_test
