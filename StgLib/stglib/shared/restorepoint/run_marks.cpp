// SPDX-License-Identifier: GPL-3.0-or-later
#include "StgLib/stglib/shared/restorepoint/run_marks.h"

#include <algorithm>

#include "StgLib/stglib/shared/restorepoint/base_version.h"
#include "core/exc/exceptions.h"
#include "io/cnt/props_dictionary.h"

namespace stglib::shared {

namespace {

// Item names are at most 128 bytes; a longer length is damage.
constexpr std::size_t kLongestName = 128;
// A run id is a GUID's text; an ordinal past a billion entries of one run is damage.
constexpr std::size_t kLongestRunId = 64;
constexpr std::uint64_t kMostRunEntries = 1000000000;

// Null properties, an absent property and a value other than exactly "true" all count as no mark;
// "True" or "1" would not match.
bool IsTrue(const cnt::CPropsDictionary* props, const char* name) {
  std::string value;
  return props && props->TryGetMbs(name, value) && value == "true";
}

std::shared_ptr<cnt::CPropsDictionary> TrueProps(const char* name) {
  auto props = std::make_shared<cnt::CPropsDictionary>();
  props->SetMbs(name, "true");
  return props;
}

// Going through the serialized blob gives a dictionary of its own, so marks set or removed on the
// result do not reach the caller's properties. Null gives an empty dictionary, which lets the
// With... functions start from nothing.
std::shared_ptr<cnt::CPropsDictionary> CopyOf(const cnt::CPropsDictionary* props) {
  return props ? cnt::CPropsDictionary::Deserialize(props->SerializeToBlob())
               : std::make_shared<cnt::CPropsDictionary>();
}

}  // namespace

// Each name as its byte count in decimal, ":" and its bytes: any byte may stand in a name.
std::shared_ptr<cnt::CPropsDictionary> WithRunItems(const cnt::CPropsDictionary* props,
                                                    const std::vector<std::string>& names) {
  std::string value;
  // The names "disk" and "a:b" give "4:disk3:a:b". A name must stay within kLongestName bytes,
  // because FindRunItems refuses a longer count.
  for (const std::string& name : names) value += std::to_string(name.size()) + ":" + name;
  auto copy = CopyOf(props);
  copy->SetMbs(kRunItemsProp, value);
  return copy;
}

// When the result is false, `names` is left as it was. When a value turns out damaged part way,
// `names` holds the entries parsed before the damage.
bool FindRunItems(const cnt::CPropsDictionary* props, std::vector<std::string>& names) {
  std::string value;
  if (!props || !props->TryGetMbs(kRunItemsProp, value)) return false;
  names.clear();
  std::size_t at = 0;
  // Here `at` stands on the first digit of an entry, and the error below reports that position
  // rather than the exact bad byte within the entry.
  while (at < value.size()) {
    std::size_t length = 0;
    std::size_t digits = 0;
    for (; at + digits < value.size() && value[at + digits] >= '0' && value[at + digits] <= '9'; ++digits) {
      length = length * 10 + static_cast<std::size_t>(value[at + digits] - '0');
      // Stopping at the first excess keeps a long row of digits from overflowing `length`: for
      // "1290:" it stops at 129 and the check below refuses the entry.
      if (length > kLongestName) break;
    }
    // The order of the tests matters: the end of the value is ruled out before the ':' is looked
    // up, and only then is the subtraction sure not to wrap below zero. For "4:dis" three bytes
    // remain where four are announced, so it is refused.
    if (digits == 0 || length > kLongestName || at + digits >= value.size() || value[at + digits] != ':' ||
        value.size() - (at + digits + 1) < length)
      throw exc::runtime_exc_t("The item property [%1] is damaged at byte [%2].", kRunItemsProp, at);
    // In "4:disk3:a:b" `at` goes 0, 2, 6, 8, 11. Names are taken by count, so the ':' inside "a:b"
    // is not mistaken for a separator.
    at += digits + 1;
    names.push_back(value.substr(at, length));
    at += length;
  }
  return true;
}

std::shared_ptr<cnt::CPropsDictionary> ItemAddedByRunProps() { return TrueProps(kItemAddedByRunProp); }

bool IsItemAddedByRun(const cnt::CPropsDictionary* props) { return IsTrue(props, kItemAddedByRunProp); }

std::shared_ptr<cnt::CPropsDictionary> ItemNotKeptByRunProps() { return TrueProps(kItemNotKeptByRunProp); }

std::shared_ptr<cnt::CPropsDictionary> WithItemNotKeptByRun(const cnt::CPropsDictionary* props) {
  auto copy = CopyOf(props);
  copy->SetMbs(kItemNotKeptByRunProp, "true");
  return copy;
}

bool IsItemNotKeptByRun(const cnt::CPropsDictionary* props) { return IsTrue(props, kItemNotKeptByRunProp); }

std::shared_ptr<cnt::CPropsDictionary> WithRunEntry(const cnt::CPropsDictionary* props, const SRunEntry& entry) {
  auto copy = CopyOf(props);
  // FindRunEntry splits at the first space, so the run id must hold none, and must be 1 to
  // kLongestRunId bytes long for the value to be read back.
  copy->SetMbs(kRunEntryProp, entry.runId + " " + std::to_string(entry.ordinal));
  return copy;
}

// `entry` is filled only after the whole value has passed, so a missing or damaged value leaves it
// unchanged.
bool FindRunEntry(const cnt::CPropsDictionary* props, SRunEntry& entry) {
  std::string value;
  if (!props || !props->TryGetMbs(kRunEntryProp, value)) return false;
  const std::size_t space = value.find(' ');
  // The smallest of the three is where the value goes wrong: 0 for an empty run id, the value's
  // length when there is no space ("abc" gives 3), and kLongestRunId when the id runs too long.
  if (space == 0 || space == std::string::npos || space > kLongestRunId)
    throw exc::runtime_exc_t("The item property [%1] is damaged at byte [%2].", kRunEntryProp,
                             std::min({value.size(), space, kLongestRunId}));
  std::uint64_t ordinal = 0;
  for (std::size_t at = space + 1; at < value.size(); ++at) {
    // The limit is tested before the multiplication, so `ordinal` stays below about ten billion
    // and cannot overflow. The last digit may still carry it past the limit, as in 1000000001,
    // which the check after the loop catches.
    if (value[at] < '0' || value[at] > '9' || ordinal > kMostRunEntries)
      throw exc::runtime_exc_t("The item property [%1] is damaged at byte [%2].", kRunEntryProp, at);
    ordinal = ordinal * 10 + static_cast<std::uint64_t>(value[at] - '0');
  }
  // Zero also stands for a value that ends right after the space, since the loop then reads no
  // digit.
  if (ordinal == 0 || ordinal > kMostRunEntries)
    throw exc::runtime_exc_t("The item property [%1] is damaged at byte [%2].", kRunEntryProp, space + 1);
  entry.runId = value.substr(0, space);
  entry.ordinal = ordinal;
  return true;
}

// Null stays null here, while the With... functions turn it into a new dictionary. A new property
// that describes only its layer has to be removed here as well, or restored files would carry it.
std::shared_ptr<cnt::CPropsDictionary> WithoutLayerMarks(const cnt::CPropsDictionary* props) {
  if (!props) return nullptr;
  auto copy = CopyOf(props);
  copy->Remove(kBaseVersionDigestProp);
  copy->Remove(kRunItemsProp);
  copy->Remove(kItemAddedByRunProp);
  copy->Remove(kItemNotKeptByRunProp);
  copy->Remove(kRunEntryProp);
  return copy;
}

}  // namespace stglib::shared
