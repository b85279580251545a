#pragma once
// Pictures painted in code are drawn for the screen's pixels: a canvas has a size in logical
// pixels (the unit of the window design) and holds that size times a device pixel ratio in real
// pixels, so a 40 x 40 glyph is 80 x 80 pixels on a screen at scale 2 and stays sharp there.
#include <QImage>
#include <QSize>

// The ratio pictures are drawn for when the caller names none: the highest of the screens'
// (1 before the application exists), so a picture is never enlarged, and blurred, on any
// screen. QT_SCALE_FACTOR and the window system's own scale both enter it.
qreal ScreenPixelRatio();

// A transparent canvas of size logical pixels at ratio: size x ratio pixels (rounded), with ratio
// as its devicePixelRatio, so a painter on it draws in logical units. A ratio that is not
// positive counts as 1.
QImage PictureCanvas(QSize size, qreal ratio);
