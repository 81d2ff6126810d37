// Seeds of the NFC client's targets: what an NFC host sends.
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace {

using fuzzseeds::seeds_t;

void authd_reply_seeds(const seeds_t& seeds) {
  seeds.add("greeting", "220 VMware Authentication Daemon Version 1.10: SSL Required, MKSDisplayProtocol:VNC\r\n");
  seeds.add("greeting_then_login",
            "220 VMware Authentication Daemon Version 1.0\r\n331 Password required for user.\r\n"
            "230 User logged in.\r\n200 Connect to ha-nfc\r\n");
  seeds.add("extent", "230-first\r\n    230-second\r\n    230 third\r\n");
  seeds.add("refused", "530 Login incorrect.\r\n");
  seeds.add("bare_lf", "220 x\n");
  seeds.add("zero_byte", std::string("22\0"
                                     "0 a\r\n",
                                     8));
}

const fuzzseeds::registration_t registration{{"authd_reply_fuzz", authd_reply_seeds}};

}  // namespace
