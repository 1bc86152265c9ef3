// The module frame: the module globals, the image and version records, and the two exports
// mcn_main and qkvercn1. The module's own record comes from ZOV_MODULE in the module.
#include <cstring>

#include "frame/module.h"

#ifndef ZOV_BUILD_EPOCH
#define ZOV_BUILD_EPOCH 0
#endif
#ifndef ZOV_BUILD_DATETIME
#define ZOV_BUILD_DATETIME "Thu Jan 01 00:00:00 UTC 1970"
#endif

// Takes over the host's pointers at start and hands back the records that describe this module.
// mcn_main stores the context first because moduleSupportInit reads it through the global, then
// takes the kernel from the context and returns imageInformation, whose list leads to
// moduleRecord. qkvercn1 copies the constant version record and touches none of the globals, so it
// works before mcn_main has run.
HostContext* hostContext = nullptr;
void* moduleHandle = nullptr;
HostKernel* kernel = nullptr;

namespace {

const char noticeText[] = "Licensed material. All rights reserved.";
const char emptyText[] = "";
const char productVersion[] = "1.0.0";
const char buildPath[] = "zov/pi";
const char identProduct[] = "ZOVPIAC";
const char identLevel[] = "001";
const char identTitle[] = "PI System Interface";
const char versionWord[] = "version";
const char separator[] = "::";
// Blank-padded to 65 characters; the hotfix number and description follow the '='.
const char hotfixText[] = "ZOV_VERSION_HOTFIX_NUMBER=                                       ";
const char descriptionText[] = "VERCON_IMAGE_DESCRIPTION=                                        ";
const char platformCode[] = "X64_L";
const char buildDateTime[] = ZOV_BUILD_DATETIME;

static_assert(sizeof(identProduct) - 1 == 7 && sizeof(identLevel) - 1 == 3 &&
              sizeof(identTitle) - 1 == 19);
static_assert(sizeof(hotfixText) - 1 == 65 && sizeof(descriptionText) - 1 == 65);
static_assert(sizeof(platformCode) - 1 == 5);
// A four-letter zone such as CEST would make 29 characters and stop the build.
static_assert(sizeof(buildDateTime) - 1 == 28, "build date and time must be 28 characters");

// The record holds a pointer into itself, so the pointer in a copy would still lead to this
// object's moduleList.
ImageInformation imageInformation = {
    "ZOV_Image_Information=",
    imageMagic,
    8,
    "1.0",
    "1.0 M0",
    __DATE__,
    &imageInformation.moduleList[0],
    noticeText,
    "001",
    {&moduleRecord, nullptr},
};

const VersionRecord versionRecord = {
    productVersion, buildPath, emptyText, static_cast<uint32_t>(ZOV_BUILD_EPOCH),
    {identProduct, moduleShortName, identLevel, identTitle},
    emptyText, versionWord, separator, emptyText, hotfixText, emptyText, descriptionText,
    platformCode, buildDateTime, {},
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ImageInformation* mcn_main(HostContext* context,
                                                                  void* handle) {
  hostContext = context;
  moduleHandle = handle;
  moduleSupportInit();
  kernel = static_cast<HostKernel*>(context->words[ctxKernel]);
  return &imageInformation;
}

// The buffer needs sizeof versionRecord bytes, at any alignment. The copied text pointers still
// lead into this module, so they hold only while it stays loaded.
__attribute__((visibility("default"))) void qkvercn1(void* buffer) {
  std::memcpy(buffer, &versionRecord, sizeof versionRecord);
}

}  // extern "C"
