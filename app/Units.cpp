#include "app/Units.h"

#include "app/DisplayPlatform.h"
#include "download/HttpDownload.h"
#include "platform/CurlLibrary.h"
#include "platform/UiServices.h"
#include "runtime/textfil.h"
#include "runtime/vt_basic.h"
#include "runtime/vt_reg.h"

// The session log unit has no start of its own: the shared runtime creates its list.
UnitLifetime::UnitLifetime() {
    StartBasicHelpers();
    StartSharedRuntime();
    LogDisplayPlatform();
    StartDownloadUnit();
}

UnitLifetime::~UnitLifetime() {
    StopDownloadUnit();
    StopSharedRuntime();
    StopSessionLog();
    StopBasicHelpers();
}

bool NetworkLibraryUsable() {
    try {
        platform::Curl();
        return true;
    } catch (const platform::CurlUnavailable& error) {
        platform::Ui().ShowMessage(std::string("Cannot start: ") + error.what(), "hentraEn");
        return false;
    }
}
