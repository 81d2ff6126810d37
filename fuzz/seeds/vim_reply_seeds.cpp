// SPDX-License-Identifier: GPL-3.0-or-later
// Seeds of vim_reply_fuzz: replies of the vSphere web service as the service
// sends them, one per call the target reads, and a fault.
#include <string>

#include "fuzz/seeds/seed_registry.h"

namespace {

using fuzzseeds::seeds_t;

// Wraps hand-written SOAP bodies as complete HTTP replies and registers them as seeds. Each body
// passes through one helper that adds the envelope and the HTTP header, so a seed states only what
// differs between calls. The number given with a seed goes with the kind of call: the two property
// replies share 2, and the fault shares 1 with the login reply. The bodies rely on the soapenv,
// xsd and xsi prefixes declared on the envelope.
std::string reply(const std::string& body) {
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
      "<soapenv:Body>" +
      body + "</soapenv:Body></soapenv:Envelope>";
  // The envelope is finished first because Content-Length needs its exact size in bytes, counted
  // without the header and the blank line.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
         std::to_string(envelope.size()) + "\r\n\r\n" + envelope;
}

void vim_reply_seeds(const seeds_t& seeds) {
  // Each reference has its type in an attribute and its identifier as the element's text.
  seeds.add("service_content", 0,
            reply("<RetrieveServiceContentResponse xmlns=\"urn:vim25\"><returnval>"
                  "<rootFolder type=\"Folder\">group-d1</rootFolder>"
                  "<propertyCollector type=\"PropertyCollector\">propertyCollector</propertyCollector>"
                  "<sessionManager type=\"SessionManager\">SessionManager</sessionManager>"
                  "</returnval></RetrieveServiceContentResponse>"));
  seeds.add("login", 1,
            reply("<LoginResponse xmlns=\"urn:vim25\"><returnval><key>k</key><userName>u</userName>"
                  "</returnval></LoginResponse>"));
  // The result sits inside the task's info value and lists two files of different types: the disk
  // has a size and a modification time, the folder has only a path, so both forms of a file item
  // occur.
  seeds.add("task_info", 2,
            reply("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"Task\">task-1</obj>"
                  "<propSet><name>info</name><val xsi:type=\"TaskInfo\"><key>task-1</key><state>success</state>"
                  "<cancelled>false</cancelled><result xsi:type=\"HostDatastoreBrowserSearchResults\">"
                  "<folderPath>[ds]dir/</folderPath><file xsi:type=\"VmDiskFileInfo\"><path>a.vmdk</path>"
                  "<fileSize>1234</fileSize><modification>2026-12-17T20:08:14.481Z</modification></file>"
                  "<file xsi:type=\"FolderFileInfo\"><path>sub</path></file></result></val></propSet>"
                  "</returnval></RetrievePropertiesResponse>"));
  // Three properties of one object, each with another kind of value: an array of mounts, a string
  // and a boolean. Two of the names are dotted paths.
  seeds.add("host_mounts", 2,
            reply("<RetrievePropertiesResponse xmlns=\"urn:vim25\"><returnval><obj type=\"Datastore\">ds-1</obj>"
                  "<propSet><name>host</name><val xsi:type=\"ArrayOfDatastoreHostMount\"><DatastoreHostMount>"
                  "<key type=\"HostSystem\">host-1</key></DatastoreHostMount></val></propSet>"
                  "<propSet><name>info.name</name><val xsi:type=\"xsd:string\">ds</val></propSet>"
                  "<propSet><name>capability.perFileThinProvisioningSupported</name>"
                  "<val xsi:type=\"xsd:boolean\">true</val></propSet>"
                  "</returnval></RetrievePropertiesResponse>"));
  // Here the task reference is the return value itself, with no elements nested in it.
  seeds.add("search_task", 3,
            reply("<SearchDatastore_TaskResponse xmlns=\"urn:vim25\"><returnval type=\"Task\">task-1</returnval>"
                  "</SearchDatastore_TaskResponse>"));
  seeds.add("nfc_ticket", 4,
            reply("<NfcFileManagementResponse xmlns=\"urn:vim25\"><returnval><host>h</host><port>902</port>"
                  "<portSpecified>true</portSpecified><service>nfc</service><serviceVersion>1</serviceVersion>"
                  "<sessionId>s</sessionId><sslThumbprint>AA</sslThumbprint></returnval>"
                  "</NfcFileManagementResponse>"));
  // The helper always writes status 200, so in this seed only the Fault element in the body tells
  // that the call failed.
  seeds.add("fault", 1,
            reply("<soapenv:Fault><faultcode>ServerFaultCode</faultcode><faultstring>Cannot complete login"
                  "</faultstring><detail><InvalidLoginFault xmlns=\"urn:vim25\" xsi:type=\"InvalidLogin\"/>"
                  "</detail></soapenv:Fault>"));
}

const fuzzseeds::registration_t registration{{"vim_reply_fuzz", vim_reply_seeds}};

}  // namespace
