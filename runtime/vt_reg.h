#pragma once
// The settings unit of the suite's shared runtime, as its users know it: one header over the
// settings store, input history, data folders, temporary-file cleanup, start-up and shut-down.
#include "runtime/DataFolders.h"
#include "runtime/InputHistory.h"
#include "runtime/SettingsStore.h"
#include "runtime/SharedRuntime.h"
#include "runtime/TemporaryFiles.h"
