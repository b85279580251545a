#pragma once
// The suite's colour palette: eight colours as 0x00BBGGRR integers, loaded a whole palette at a
// time. Windows take Frame and Dialog from it when they are created.
#include <cstdint>

struct TDesktopColors {
    std::int32_t TopPanel = 0;
    std::int32_t MenuPanel = 0;
    std::int32_t FormBackGround = 0;
    std::int32_t DetailPanel = 0;
    std::int32_t Smallpanel = 0;
    std::int32_t Frame = 0;
    std::int32_t Dialog = 0;
    std::int32_t Message = 0;
};

// The palette in memory; the standard palette until something loads another.
extern TDesktopColors DesktopColors;

// The palette windows normally see.
void SetStandardPalette();
// The palette written into a newly made settings file.
void SetFirstRunPalette();
