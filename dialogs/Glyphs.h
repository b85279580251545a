#pragma once
// The pictures of the window frame, painted in code so they stay sharp and need no files. Each
// is drawn for a device pixel ratio (by default the screens', see PictureCanvas.h): its size below
// is in logical pixels, its pixels that size times the ratio.
#include "dialogs/PictureCanvas.h"

#include <QPixmap>

// 40 x 40: a cross in a circle (the close picture of every window's header).
QPixmap CloseGlyph(qreal ratio = ScreenPixelRatio());
// 40 x 40: three horizontal bars (the menu picture; hidden in this program).
QPixmap MenuGlyph(qreal ratio = ScreenPixelRatio());
// 32 x 32: a check mark and a cross (the apply and cancel pictures; hidden in this program).
QPixmap ApplyGlyph(qreal ratio = ScreenPixelRatio());
QPixmap CancelGlyph(qreal ratio = ScreenPixelRatio());
// 72 x 55: the download window's header picture (a downward arrow into a tray).
QPixmap DownloadPicture(qreal ratio = ScreenPixelRatio());
