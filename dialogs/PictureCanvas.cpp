#include "dialogs/PictureCanvas.h"

#include <QGuiApplication>

qreal ScreenPixelRatio() {
    return qGuiApp != nullptr ? qGuiApp->devicePixelRatio() : 1.0;
}

QImage PictureCanvas(QSize size, qreal ratio) {
    if (!(ratio > 0)) ratio = 1;
    // Rounded as Qt rounds the sizes of its own pictures (icons, styles) at a fractional ratio.
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    return image;
}
