#pragma once
// The main window's pictures, painted in code: the header picture and one icon per program. The
// pixmaps are drawn for a device pixel ratio, by default the screens' (see PictureCanvas.h):
// their sizes below are in logical pixels, their pixels those sizes times the ratio.
#include "dialogs/PictureCanvas.h"

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string_view>

class QPainter;

// 58 x 55: the suite's mark at the right end of the main window's header.
QPixmap HeaderPicture(qreal ratio = ScreenPixelRatio());

// Paints the header picture into the 58 x 55 box at the painter's origin, on any device and at
// any scale: HeaderPicture() is this at its ratio; the build draws the installed icons with it
// (PNGs of several sizes and an SVG).
void PaintHeaderPicture(QPainter& p);

// The program's icon: the header picture's square, painted onto size x size units at the
// painter's origin. The window icon and the installed icons (SVG and PNGs) are this.
void PaintProgramIcon(QPainter& p, int size);
QImage ProgramIcon(int size);
// The program's icon at the sizes window lists and switchers ask for, up to twice the largest
// of them for screens at scale 2.
QIcon ProgramWindowIcon();

// 50 x 44: the icon of the catalogue program with this file name ("Ledv11.exe", ...). Every
// catalogue file has its own design; an unknown name gives a neutral tile.
QPixmap RowIcon(std::string_view fileName, qreal ratio = ScreenPixelRatio());
