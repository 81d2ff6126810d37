// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/run_marks.h"

#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "core/exc/exceptions.h"
#include "io/cnt/props_dictionary.h"

namespace stglib::shared {

namespace {

// Item names are at most 128 bytes; a longer length is damage.
constexpr std::size_t kLongestName = 128;

std::shared_ptr<cnt::CPropsDictionary> CopyOf(const cnt::CPropsDictionary* props) {
  return props ? cnt::CPropsDictionary::Deserialize(props->SerializeToBlob())
               : std::make_shared<cnt::CPropsDictionary>();
}

}  // namespace

// Each name as its byte count in decimal, ":" and its bytes: any byte may stand in a name.
std::shared_ptr<cnt::CPropsDictionary> WithRunItems(const cnt::CPropsDictionary* props,
                                                    const std::vector<std::string>& names) {
  std::string value;
  for (const std::string& name : names) value += std::to_string(name.size()) + ":" + name;
  auto copy = CopyOf(props);
  copy->SetMbs(kRunItemsProp, value);
  return copy;
}

bool FindRunItems(const cnt::CPropsDictionary* props, std::vector<std::string>& names) {
  std::string value;
  if (!props || !props->TryGetMbs(kRunItemsProp, value)) return false;
  names.clear();
  std::size_t at = 0;
  while (at < value.size()) {
    std::size_t length = 0;
    std::size_t digits = 0;
    for (; at + digits < value.size() && value[at + digits] >= '0' && value[at + digits] <= '9'; ++digits) {
      length = length * 10 + static_cast<std::size_t>(value[at + digits] - '0');
      if (length > kLongestName) break;
    }
    if (digits == 0 || length > kLongestName || at + digits >= value.size() || value[at + digits] != ':' ||
        value.size() - (at + digits + 1) < length)
      throw exc::runtime_exc_t("The item property [%1] is damaged at byte [%2].", kRunItemsProp, at);
    at += digits + 1;
    names.push_back(value.substr(at, length));
    at += length;
  }
  return true;
}

std::shared_ptr<cnt::CPropsDictionary> ItemAddedByRunProps() {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs(kItemAddedByRunProp, "true");
  return props;
}

bool IsItemAddedByRun(const cnt::CPropsDictionary* props) {
  std::string value;
  return props && props->TryGetMbs(kItemAddedByRunProp, value) && value == "true";
}

std::shared_ptr<cnt::CPropsDictionary> WithoutLayerMarks(const cnt::CPropsDictionary* props) {
  if (!props) return nullptr;
  auto copy = CopyOf(props);
  copy->Remove(kBaseVersionDigestProp);
  copy->Remove(kRunItemsProp);
  copy->Remove(kItemAddedByRunProp);
  return copy;
}

}  // namespace stglib::shared
