// SPDX-License-Identifier: GPL-3.0-or-later
// The part of the vim25 web service this client calls, for soapcpp2. The
// service's WSDL is large and not at hand; this declares only the calls and
// records the client uses. Undeclared elements of a reply are skipped, and a
// value of an undeclared xsi:type is read as a bare xsd__anyType.
//
// Every record derives from xsd__anyType so that the property values and
// task results the service sends as xsd:anyType are read as their own types.

// soapcpp2 input: its "//gsoap" directives must stay as written.
// clang-format off
//gsoap ns2 service name: VimBinding
//gsoap ns2 service namespace: urn:vim25
//gsoap ns2 service style: document
//gsoap ns2 service encoding: literal
//gsoap ns2 schema namespace: urn:vim25
//gsoap ns2 schema elementForm: qualified
//gsoap ns2 schema attributeForm: unqualified

#import "stlvector.h"

class xsd__anyType {
 public:
  struct soap* soap;
};

// xsd:anyType values of the simple kinds.
class xsd__boolean_ : public xsd__anyType {
 public:
  bool __item;
};
class xsd__string_ : public xsd__anyType {
 public:
  std::string __item;
};
class xsd__int_ : public xsd__anyType {
 public:
  int __item;
};
class xsd__long_ : public xsd__anyType {
 public:
  LONG64 __item;
};

class ns2__ManagedObjectReference : public xsd__anyType {
 public:
  std::string __item;
  @std::string type;
};

class ns2__ArrayOfManagedObjectReference : public xsd__anyType {
 public:
  std::vector<ns2__ManagedObjectReference*> ManagedObjectReference 0;
};

class ns2__ServiceContent : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* rootFolder 0;
  ns2__ManagedObjectReference* propertyCollector 0;
  ns2__ManagedObjectReference* sessionManager 0;
  ns2__ManagedObjectReference* fileManager 0;
  ns2__ManagedObjectReference* virtualDiskManager 0;
};

class ns2__InternalServiceInstanceContent : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* nfcService 0;
};

class ns2__UserSession : public xsd__anyType {
 public:
  std::string* key 0;
  std::string* userName 0;
};

class ns2__SelectionSpec : public xsd__anyType {
 public:
  std::string* name 0;
};

class ns2__PropertySpec : public xsd__anyType {
 public:
  std::string type 1;
  bool* all 0;
  std::vector<std::string> pathSet 0;
};

class ns2__ObjectSpec : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* obj 1;
  bool* skip 0;
  std::vector<ns2__SelectionSpec*> selectSet 0;
};

class ns2__PropertyFilterSpec : public xsd__anyType {
 public:
  std::vector<ns2__PropertySpec*> propSet 1;
  std::vector<ns2__ObjectSpec*> objectSet 1;
  bool* reportMissingObjectsInResults 0;
};

class ns2__DynamicProperty : public xsd__anyType {
 public:
  std::string name 1;
  xsd__anyType* val 0;
};

class ns2__ObjectContent : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* obj 0;
  std::vector<ns2__DynamicProperty*> propSet 0;
};

class ns2__DatastoreHostMount : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* key 0;
};

class ns2__ArrayOfDatastoreHostMount : public xsd__anyType {
 public:
  std::vector<ns2__DatastoreHostMount*> DatastoreHostMount 0;
};

enum ns2__TaskInfoState { ns2__TaskInfoState__queued, ns2__TaskInfoState__running, ns2__TaskInfoState__success,
                          ns2__TaskInfoState__error };

class ns2__TaskInfoState_ : public xsd__anyType {
 public:
  enum ns2__TaskInfoState __item;
};

class ns2__LocalizedMethodFault : public xsd__anyType {
 public:
  std::string* localizedMessage 0;
};

class ns2__TaskInfo : public xsd__anyType {
 public:
  std::string* key 0;
  ns2__ManagedObjectReference* task 0;
  enum ns2__TaskInfoState* state 0;
  bool* cancelled 0;
  ns2__LocalizedMethodFault* error 0;
  xsd__anyType* result 0;
  int* progress 0;
};

class ns2__FileQuery : public xsd__anyType {};

class ns2__FileQueryFlags : public xsd__anyType {
 public:
  bool fileType 1;
  bool fileSize 1;
  bool modification 1;
  bool* fileOwner 0;
};

class ns2__HostDatastoreBrowserSearchSpec : public xsd__anyType {
 public:
  std::vector<ns2__FileQuery*> query 0;
  ns2__FileQueryFlags* details 0;
  bool* searchCaseInsensitive 0;
  std::vector<std::string> matchPattern 0;
  bool* sortFoldersFirst 0;
};

class ns2__FileInfo : public xsd__anyType {
 public:
  std::string path 1;
  LONG64* fileSize 0;
  time_t* modification 0;
};

// The kinds of entry a folder listing may hold; only what FileInfo has is read.
class ns2__FolderFileInfo : public ns2__FileInfo {};
class ns2__VmDiskFileInfo : public ns2__FileInfo {};
class ns2__VmConfigFileInfo : public ns2__FileInfo {};
class ns2__TemplateConfigFileInfo : public ns2__VmConfigFileInfo {};
class ns2__VmLogFileInfo : public ns2__FileInfo {};
class ns2__VmNvramFileInfo : public ns2__FileInfo {};
class ns2__VmSnapshotFileInfo : public ns2__FileInfo {};
class ns2__IsoImageFileInfo : public ns2__FileInfo {};
class ns2__FloppyImageFileInfo : public ns2__FileInfo {};

class ns2__HostDatastoreBrowserSearchResults : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* datastore 0;
  std::string* folderPath 0;
  std::vector<ns2__FileInfo*> file 0;
};

class ns2__VirtualDiskSpec : public xsd__anyType {
 public:
  std::string diskType 1;
  std::string adapterType 1;
};

class ns2__FileBackedVirtualDiskSpec : public ns2__VirtualDiskSpec {
 public:
  LONG64 capacityKb 1;
};

class ns2__NfcFileManagementContent : public xsd__anyType {
 public:
  std::string* host 0;
  int port 0;
  bool portSpecified 0;
  std::string* service 0;
  std::string* serviceVersion 0;
  std::string* sessionId 0;
  std::string* sslThumbprint 0;
};

// Requests: one record per call, holding the call's arguments.
class ns2__ThisRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
};

class ns2__LoginRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::string userName 1;
  std::string password 1;
  std::string* locale 0;
};

class ns2__RetrievePropertiesRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::vector<ns2__PropertyFilterSpec*> specSet 1;
};

class ns2__SearchDatastoreRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::string datastorePath 1;
  ns2__HostDatastoreBrowserSearchSpec* searchSpec 0;
};

class ns2__DeleteFileRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::string datastorePath 1;
};

class ns2__MoveDatastoreFileRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::string sourceName 1;
  ns2__ManagedObjectReference* sourceDatacenter 0;
  std::string destinationName 1;
  ns2__ManagedObjectReference* destinationDatacenter 0;
  bool* force 0;
};

class ns2__CreateVirtualDiskRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  std::string name 1;
  ns2__ManagedObjectReference* datacenter 0;
  ns2__VirtualDiskSpec* spec 1;
};

class ns2__NfcFileManagementRequestType : public xsd__anyType {
 public:
  ns2__ManagedObjectReference* _USCOREthis 1;
  ns2__ManagedObjectReference* ds 1;
  ns2__ManagedObjectReference* hostForAccess 1;
};

// Responses.
class _ns2__RetrieveServiceContentResponse {
 public:
  ns2__ServiceContent* returnval 0;
  struct soap* soap;
};
class _ns2__RetrieveInternalContentResponse {
 public:
  ns2__InternalServiceInstanceContent* returnval 0;
  struct soap* soap;
};
class _ns2__LoginResponse {
 public:
  ns2__UserSession* returnval 0;
  struct soap* soap;
};
class _ns2__RetrievePropertiesResponse {
 public:
  std::vector<ns2__ObjectContent*> returnval 0;
  struct soap* soap;
};
class _ns2__TaskResponse {
 public:
  ns2__ManagedObjectReference* returnval 0;
  struct soap* soap;
};
class _ns2__NfcFileManagementResponse {
 public:
  ns2__NfcFileManagementContent* returnval 0;
  struct soap* soap;
};
class _ns2__EmptyResponse {
 public:
  struct soap* soap;
};

typedef _ns2__TaskResponse _ns2__SearchDatastore_USCORETaskResponse;
typedef _ns2__TaskResponse _ns2__MoveDatastoreFile_USCORETaskResponse;
typedef _ns2__TaskResponse _ns2__CreateVirtualDisk_USCORETaskResponse;
typedef _ns2__EmptyResponse _ns2__LogoutResponse;
typedef _ns2__EmptyResponse _ns2__DeleteFileResponse;
typedef _ns2__EmptyResponse _ns2__CancelTaskResponse;

//gsoap ns2 service method-action: RetrieveServiceContent "urn:vim25/6.7.1"
int __ns2__RetrieveServiceContent(ns2__ThisRequestType* ns2__RetrieveServiceContent,
                                  _ns2__RetrieveServiceContentResponse& ns2__RetrieveServiceContentResponse);
//gsoap ns2 service method-action: RetrieveInternalContent "urn:vim25/6.7.1"
int __ns2__RetrieveInternalContent(ns2__ThisRequestType* ns2__RetrieveInternalContent,
                                   _ns2__RetrieveInternalContentResponse& ns2__RetrieveInternalContentResponse);
//gsoap ns2 service method-action: Login "urn:vim25/6.7.1"
int __ns2__Login(ns2__LoginRequestType* ns2__Login, _ns2__LoginResponse& ns2__LoginResponse);
//gsoap ns2 service method-action: Logout "urn:vim25/6.7.1"
int __ns2__Logout(ns2__ThisRequestType* ns2__Logout, _ns2__LogoutResponse& ns2__LogoutResponse);
//gsoap ns2 service method-action: RetrieveProperties "urn:vim25/6.7.1"
int __ns2__RetrieveProperties(ns2__RetrievePropertiesRequestType* ns2__RetrieveProperties,
                              _ns2__RetrievePropertiesResponse& ns2__RetrievePropertiesResponse);
//gsoap ns2 service method-action: SearchDatastore_USCORETask "urn:vim25/6.7.1"
int __ns2__SearchDatastore_USCORETask(ns2__SearchDatastoreRequestType* ns2__SearchDatastore_USCORETask,
                                      _ns2__SearchDatastore_USCORETaskResponse& ns2__SearchDatastore_USCORETaskResponse);
//gsoap ns2 service method-action: DeleteFile "urn:vim25/6.7.1"
int __ns2__DeleteFile(ns2__DeleteFileRequestType* ns2__DeleteFile, _ns2__DeleteFileResponse& ns2__DeleteFileResponse);
//gsoap ns2 service method-action: MoveDatastoreFile_USCORETask "urn:vim25/6.7.1"
int __ns2__MoveDatastoreFile_USCORETask(
    ns2__MoveDatastoreFileRequestType* ns2__MoveDatastoreFile_USCORETask,
    _ns2__MoveDatastoreFile_USCORETaskResponse& ns2__MoveDatastoreFile_USCORETaskResponse);
//gsoap ns2 service method-action: CreateVirtualDisk_USCORETask "urn:vim25/6.7.1"
int __ns2__CreateVirtualDisk_USCORETask(
    ns2__CreateVirtualDiskRequestType* ns2__CreateVirtualDisk_USCORETask,
    _ns2__CreateVirtualDisk_USCORETaskResponse& ns2__CreateVirtualDisk_USCORETaskResponse);
//gsoap ns2 service method-action: CancelTask "urn:vim25/6.7.1"
int __ns2__CancelTask(ns2__ThisRequestType* ns2__CancelTask, _ns2__CancelTaskResponse& ns2__CancelTaskResponse);
//gsoap ns2 service method-action: NfcFileManagement "urn:vim25/6.7.1"
int __ns2__NfcFileManagement(ns2__NfcFileManagementRequestType* ns2__NfcFileManagement,
                             _ns2__NfcFileManagementResponse& ns2__NfcFileManagementResponse);
