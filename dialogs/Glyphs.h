#pragma once
// The pictures of the window frame, painted in code so they stay sharp and need no files.
#include <QPixmap>

// 40 x 40: a cross in a circle (the close picture of every window's header).
QPixmap CloseGlyph();
// 40 x 40: three horizontal bars (the menu picture; hidden in this program).
QPixmap MenuGlyph();
// 32 x 32: a check mark and a cross (the apply and cancel pictures; hidden in this program).
QPixmap ApplyGlyph();
QPixmap CancelGlyph();
// 72 x 55: the download window's header picture (a downward arrow into a tray).
QPixmap DownloadPicture();
