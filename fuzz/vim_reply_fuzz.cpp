// SPDX-License-Identifier: GPL-3.0-or-later
// Replies of the vSphere web service, read by the generated vim25 binding as
// the client reads them: the first byte picks the call, the rest is the HTTP
// reply. Invariants: a reply either parses or fails with an error code, and
// the records the client reads from a parsed one are walked without a crash.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "vsphere/vim/binding/vim_binding_api.h"
#include "vsphere/vim/connection.h"

namespace {

void walk(const xsd__anyType* value) {
  if (const auto* info = dynamic_cast<const ns2__TaskInfo*>(value)) {
    if (info->error != nullptr && info->error->localizedMessage != nullptr) (void)info->error->localizedMessage->size();
    walk(info->result);
  } else if (const auto* results = dynamic_cast<const ns2__HostDatastoreBrowserSearchResults*>(value)) {
    for (const ns2__FileInfo* file : results->file)
      if (file != nullptr) (void)file->path.size();
  } else if (const auto* mounts = dynamic_cast<const ns2__ArrayOfDatastoreHostMount*>(value)) {
    for (const ns2__DatastoreHostMount* mount : mounts->DatastoreHostMount)
      if (mount != nullptr && mount->key != nullptr) (void)mount->key->__item.size();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  VimBindingProxy proxy(SOAP_C_UTFSTRING);
  proxy.soap->is = &in;
  proxy.soap->recv_maxlength = kolvavi::kMaxReplyBytes;
  switch (data[0] % 5) {
    case 0: {
      _ns2__RetrieveServiceContentResponse response;
      if (proxy.recv_RetrieveServiceContent(response) == SOAP_OK && response.returnval != nullptr)
        (void)response.returnval->propertyCollector;
      break;
    }
    case 1: {
      _ns2__LoginResponse response;
      proxy.recv_Login(response);
      break;
    }
    case 2: {
      _ns2__RetrievePropertiesResponse response;
      if (proxy.recv_RetrieveProperties(response) == SOAP_OK) {
        for (const ns2__ObjectContent* object : response.returnval) {
          if (object == nullptr) continue;
          for (const ns2__DynamicProperty* property : object->propSet)
            if (property != nullptr) walk(property->val);
        }
      }
      break;
    }
    case 3: {
      _ns2__SearchDatastore_USCORETaskResponse response;
      proxy.recv_SearchDatastore_USCORETask(response);
      break;
    }
    default: {
      _ns2__NfcFileManagementResponse response;
      proxy.recv_NfcFileManagement(response);
      break;
    }
  }
  if (proxy.soap->error != SOAP_OK) {
    soap_set_fault(proxy.soap);
    (void)soap_fault_string(proxy.soap);
  }
  proxy.destroy();
  return 0;
}
