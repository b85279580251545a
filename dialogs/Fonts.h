#pragma once
// The window fonts by their design names (Tahoma, Segoe UI, Segoe UI Light) at pixel sizes.
// Linux has none of them, so each name is mapped to a close free family once at start-up.
#include <QFont>
#include <QString>

// Registers the substitutes; call once after QApplication exists.
void InstallFontSubstitutes();

// A font of the design family at a pixel size.
QFont PixelFont(const QString& family, int pixelSize, bool bold = false);
