/*
 * Holds the palette in memory and two fixed palettes; each setter copies a whole palette over
 * DesktopColors, which starts as the standard one.
 */
#include "runtime/Palette.h"

namespace {

constexpr TDesktopColors StandardPalette{0x506050, 0x405040, 0xF1F1E2, 0xB0BAB0,
                                         0xD0D8D0, 0x101010, 0xDCDCDC, 0x00D7FF};
constexpr TDesktopColors FirstRunPalette{0x808000, 0x4F4F00, 0xF1F1E2, 0x9F9F00,
                                         0xC0C0C0, 0x202000, 0xDCDCDC, 0x00D7FF};

} // namespace

TDesktopColors DesktopColors = StandardPalette;

void SetStandardPalette() { DesktopColors = StandardPalette; }

void SetFirstRunPalette() { DesktopColors = FirstRunPalette; }
