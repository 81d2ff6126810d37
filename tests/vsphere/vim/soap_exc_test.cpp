// SPDX-License-Identifier: GPL-3.0-or-later
// SOAP failure exceptions: the fault line, the time-out flag and what
// copies and rethrows keep of them.
#include <gtest/gtest.h>

#include "core/exc/rethrow.h"
#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/soap_exc.h"

namespace {

// A proxy whose last call failed with the fault string, as the library
// records a failure found on this side.
struct faulted_proxy_t {
  explicit faulted_proxy_t(const char* faultString) {
    soap_set_sender_error(proxy.soap, faultString, "the detail", SOAP_TCP_ERROR);
    std::snprintf(proxy.soap->endpoint, sizeof(proxy.soap->endpoint), "%s", "https://vc.example.test:443/sdk");
  }
  VimBindingProxy proxy;
};

struct flag_case_t {
  const char* faultString;
  bool timeout;
};

class SoapExcFlagTest : public testing::TestWithParam<flag_case_t> {};

TEST_P(SoapExcFlagTest, TimeoutFlagFollowsTheFaultString) {
  faulted_proxy_t faulted(GetParam().faultString);
  const kolvavi::soap_exc_t e("Cannot get service content.", faulted.proxy);
  EXPECT_EQ(e.IsTimeout(), GetParam().timeout);
  EXPECT_EQ(std::string(e.what()), std::string("Cannot get service content.\nSoap fault. ") + GetParam().faultString +
                                       "Detail: 'the detail', endpoint: 'https://vc.example.test:443/sdk'");
}

INSTANTIATE_TEST_SUITE_P(FaultStrings, SoapExcFlagTest,
                         testing::Values(flag_case_t{"Timeout", true}, flag_case_t{"timeout", true},
                                         flag_case_t{"TIMEOUT", true}, flag_case_t{"Timeouts", false},
                                         flag_case_t{"Time out", false}, flag_case_t{"", false}));

TEST(SoapExcTest, WithoutARecordedFaultTheLineIsEmptyButTheEndpoint) {
  VimBindingProxy proxy;
  proxy.soap_endpoint = "https://vc.example.test:8443/sdk";
  const kolvavi::soap_exc_t e("Cannot delete '%1'.", "[ds1] dir/a.vmdk", proxy);
  EXPECT_FALSE(e.IsTimeout());
  EXPECT_STREQ(e.what(),
               "Cannot delete '[ds1] dir/a.vmdk'.\nSoap fault. Detail: '', endpoint: "
               "'https://vc.example.test:8443/sdk'");
}

TEST(SoapExcTest, CopiesKeepTypeAndFlagExceptThePlainClone) {
  faulted_proxy_t faulted("Timeout");
  const kolvavi::soap_exc_t original("text", faulted.proxy);

  const std::shared_ptr<exc::exc_base_t> plain = original.clone();
  EXPECT_EQ(dynamic_cast<kolvavi::IViSoapExc*>(plain.get()), nullptr);
  EXPECT_STREQ(plain->what(), original.what());

  const std::shared_ptr<kolvavi::IViSoapExc> copy = original.clone_soap();
  ASSERT_NE(dynamic_cast<kolvavi::soap_exc_t*>(copy.get()), nullptr);
  EXPECT_TRUE(copy->IsTimeout());

  try {
    original.rethrow();
  } catch (const kolvavi::soap_exc_t& e) {
    EXPECT_TRUE(e.IsTimeout());
    EXPECT_STREQ(e.what(), original.what());
  }

  // A line added on the way out keeps the flag the runner tests.
  try {
    try {
      throw kolvavi::soap_exc_t("inner", faulted.proxy);
    } catch (const std::exception& e) {
      exc::rethrow_with_trace("outer", e);
    }
  } catch (const kolvavi::IViSoapExc& e) {
    EXPECT_TRUE(e.IsTimeout());
    EXPECT_NE(std::string(e.what()).find("outer"), std::string::npos);
  }
}

}  // namespace
