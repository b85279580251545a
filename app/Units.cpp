#include "app/Units.h"

#include "download/HttpDownload.h"
#include "runtime/vt_basic.h"

UnitLifetime::UnitLifetime() {
    StartBasicHelpers();
    StartDownloadUnit();
}

UnitLifetime::~UnitLifetime() { StopBasicHelpers(); }
