// The painted pictures: right sizes, and one distinct icon per catalogue program.
#include "app/Pictures.h"
#include "dialogs/Glyphs.h"

#include <QImage>
#include <array>
#include <gtest/gtest.h>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 17> CatalogueFiles{
    "Ledv11.exe",     "Ledv11en.exe", "Vokta.exe",   "Mennly.exe", "tuvmain.exe",  "fugor8.exe",
    "Linor.exe",      "Markolt.exe",  "dunka.exe",   "regna.exe",  "speila32.exe", "skrivo.exe",
    "Ledv6Styra.exe", "Sikra.exe",    "SikraEn.exe", "pingra.exe", "spora.exe"};

QImage Pixels(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(Pictures, EveryCatalogueProgramHasItsOwnIcon) {
    std::array<QImage, CatalogueFiles.size()> icons;
    const QImage neutral = Pixels(RowIcon("unknown.exe"));
    for (std::size_t i = 0; i < CatalogueFiles.size(); ++i) {
        SCOPED_TRACE(std::string(CatalogueFiles[i]));
        const QPixmap icon = RowIcon(CatalogueFiles[i]);
        ASSERT_FALSE(icon.isNull());
        EXPECT_EQ(icon.size(), QSize(50, 44));
        icons[i] = Pixels(icon);
        EXPECT_NE(icons[i], neutral) << "falls back to the neutral tile";
    }
    for (std::size_t i = 0; i < icons.size(); ++i)
        for (std::size_t j = i + 1; j < icons.size(); ++j)
            EXPECT_NE(icons[i], icons[j]) << CatalogueFiles[i] << " looks like " << CatalogueFiles[j];
}

TEST(Pictures, NamesMatchExactlyElseNeutralTile) {
    const QImage neutral = Pixels(RowIcon("unknown.exe"));
    EXPECT_EQ(neutral.size(), QSize(50, 44));
    for (std::string_view name : {"", "ledv11.exe", "SIKRA.EXE", "Ledv11", "Ledv11.exe "}) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(Pixels(RowIcon(name)), neutral);
    }
}

TEST(Pictures, GlyphSizes) {
    const struct {
        const char* name;
        QPixmap picture;
        QSize size;
    } cases[] = {
        {"HeaderPicture", HeaderPicture(), {58, 55}}, {"CloseGlyph", CloseGlyph(), {40, 40}},
        {"MenuGlyph", MenuGlyph(), {40, 40}},         {"ApplyGlyph", ApplyGlyph(), {32, 32}},
        {"CancelGlyph", CancelGlyph(), {32, 32}},     {"DownloadPicture", DownloadPicture(), {72, 55}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.picture.isNull());
        EXPECT_EQ(c.picture.size(), c.size);
        EXPECT_TRUE(c.picture.hasAlphaChannel()) << "must sit on any header colour";
    }
}

} // namespace
