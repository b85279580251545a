// The catalogue table is the one source of the rows and of every order the actions follow.
#include "app/Catalogue.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>

TEST(Catalogue, NamesAreUniqueAcrossRowsAndControls) {
    std::set<std::string_view> files, controls;
    for (const CatalogueRow& row : Catalogue) {
        EXPECT_TRUE(files.insert(row.FileName).second) << row.FileName;
        for (std::string_view control : {row.CaptionLabel, row.StatusLabel, row.Button, row.Icon})
            EXPECT_TRUE(controls.insert(control).second) << control;
        EXPECT_EQ(row.FileName.find_first_of("/\\"), std::string_view::npos) << row.FileName;
    }
    EXPECT_EQ(files.size(), 17u);
}

TEST(Catalogue, CheckOrderVisitsEveryRowOnce) {
    const auto rows = RowsInCheckOrder();
    ASSERT_EQ(rows.size(), 17u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]->CheckOrder, static_cast<int>(i) + 1);
    EXPECT_EQ(rows.front()->FileName, "Ledv11.exe");
    EXPECT_EQ(rows.back()->FileName, "Linor.exe");
}

TEST(Catalogue, DownloadAllFollowsItsOwnOrderAndLeavesMarkoltOut) {
    const std::vector<std::string_view> expected{
        "dunka.exe",  "speila32.exe", "regna.exe",   "pingra.exe", "spora.exe",      "skrivo.exe",
        "SikraEn.exe", "Ledv11en.exe", "tuvmain.exe", "fugor8.exe", "Vokta.exe",     "Ledv11.exe",
        "Ledv6Styra.exe", "Sikra.exe", "Mennly.exe",  "Linor.exe"};
    std::vector<std::string_view> actual;
    for (const CatalogueRow* row : RowsInAllOrder())
        actual.push_back(row->FileName);
    EXPECT_EQ(actual, expected);
}

TEST(Catalogue, TabsHoldTheirRowsInPositionOrder) {
    const std::pair<CatalogueTab, std::vector<std::string_view>> tabs[] = {
        {CatalogueTab::Administrative, {"Ledv11.exe", "Ledv11en.exe", "Vokta.exe", "Mennly.exe"}},
        {CatalogueTab::Technical, {"tuvmain.exe", "fugor8.exe", "Linor.exe", "Markolt.exe"}},
        {CatalogueTab::SmallTools, {"dunka.exe", "regna.exe", "speila32.exe", "skrivo.exe"}},
        {CatalogueTab::SystemAdministration,
         {"Ledv6Styra.exe", "Sikra.exe", "SikraEn.exe", "pingra.exe", "spora.exe"}},
    };
    for (const auto& [tab, files] : tabs) {
        std::vector<std::string_view> actual;
        for (const CatalogueRow* row : RowsOfTab(tab))
            actual.push_back(row->FileName);
        EXPECT_EQ(actual, files);
    }
}
