#pragma once
// The download unit: the download server's folders and the folder in use.
#include <string>

// The 32-bit and 64-bit program folders of the download server, each ending in "/".
extern std::string URL32;
extern std::string URL64;
// The folder in use; starts as URL64, changed only by the 32/64-bit choice.
extern std::string BaseURL;

// Unit start: BaseURL becomes URL64.
void StartDownloadUnit();
