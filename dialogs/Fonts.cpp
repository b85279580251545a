#include "dialogs/Fonts.h"

#include <QStringList>

void InstallFontSubstitutes() {
    // Liberation Sans keeps Tahoma's narrow proportions better than DejaVu's wide letters;
    // Open Sans is the usual stand-in for Segoe UI, in both its weights.
    QFont::insertSubstitutions("Tahoma", {"Liberation Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Segoe UI", {"Open Sans", "DejaVu Sans"});
    QFont::insertSubstitutions("Segoe UI Light", {"Open Sans Light", "Open Sans", "DejaVu Sans"});
}

QFont PixelFont(const QString& family, int pixelSize, bool bold) {
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    if (family.endsWith(" Light"))
        font.setWeight(QFont::Light);
    return font;
}
