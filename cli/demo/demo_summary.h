// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace crypto {
class ICipherContext;
}

namespace demo {

// What a demo backup's summary document says about its machine at one point of the chain.
struct SDemoSummary {
  struct file_t {
    std::string name;
    std::uint64_t size = 0;
  };

  std::string vmName;
  std::string objectId;
  std::string hostName;
  // "yyyy-mm-ddThh:mm:ss".
  std::string creationTime;
  std::vector<file_t> files;
};

// The "OibSummary" form: the machine name escaped once more than XML needs, as readers decode it
// once more.
std::string MakeOibSummary(const SDemoSummary& summary);
// The "OibSummaryEncrypted" form: host and machine name encrypted with the cipher of the
// storage key set, in Base64.
std::string MakeOibSummaryEncrypted(const SDemoSummary& summary, crypto::ICipherContext& cipher);

}  // namespace demo
