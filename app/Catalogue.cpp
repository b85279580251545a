/*
 * Holds the fixed table of the seventeen catalogue rows and three sorted views of it. Each view is
 * a vector of pointers into the static Catalogue array, so the pointers stay valid for the whole
 * run. SortedRows keeps the rows a predicate accepts and orders them by an integer key taken from
 * each row. RowsInAllOrder leaves out the one row whose AllOrder is 0 (Markolt), so it returns
 * sixteen.
 */
#include "app/Catalogue.h"

#include <algorithm>

using enum CatalogueTab;

// clang-format off
const std::array<CatalogueRow, CatalogueSize> Catalogue{{
    {Administrative,       1, "Label11", "Ledvik 11 Norsk",      "Ledv11.exe",     "Label12", "Button7",  "Image7",   1, 12},
    {Administrative,       2, "Label5",  "Ledvik 11 English",    "Ledv11en.exe",   "Label6",  "Button2",  "Image3",   2,  8},
    {Administrative,       3, "Label2",  "Vokta",                "Vokta.exe",      "Label3",  "Button1",  "Image4",   6, 11},
    {Administrative,       4, "Label34", "Mennly",               "Mennly.exe",     "Label35", "Button18", "Image17", 16, 15},
    {Technical,            1, "Label1",  "Tuvkalk",              "tuvmain.exe",    "Label4",  "Button3",  "Image2",   3,  9},
    {Technical,            2, "Label7",  "Fugor",                "fugor8.exe",     "Label8",  "Button4",  "Image5",   4, 10},
    {Technical,            3, "Label36", "Linor",                "Linor.exe",      "Label37", "Button19", "Image18", 17, 16},
    {Technical,            4, "Label9",  "Markolt",              "Markolt.exe",    "Label10", "Button5",  "Image6",   5,  0},
    {SmallTools,           1, "Label18", "Dunka",                "dunka.exe",      "Label19", "Button10", "Image10",  9,  1},
    {SmallTools,           2, "Label22", "Regna",                "regna.exe",      "Label23", "Button12", "Image12", 11,  3},
    {SmallTools,           3, "Label20", "Speila32",             "speila32.exe",   "Label21", "Button11", "Image11", 10,  2},
    {SmallTools,           4, "Label28", "Skrivo",               "skrivo.exe",     "Label29", "Button15", "Image15", 14,  6},
    {SystemAdministration, 1, "Label13", "Ledvik Styra",         "Ledv6Styra.exe", "Label14", "Button8",  "Image8",   7, 13},
    {SystemAdministration, 2, "Label15", "Ledvik Sikra",         "Sikra.exe",      "Label17", "Button9",  "Image9",   8, 14},
    {SystemAdministration, 3, "Label30", "Ledvik Sikra English", "SikraEn.exe",    "Label31", "Button16", "Image16", 15,  7},
    {SystemAdministration, 4, "Label24", "Pingra",               "pingra.exe",     "Label25", "Button13", "Image13", 12,  4},
    {SystemAdministration, 5, "Label26", "Spora",                "spora.exe",      "Label27", "Button14", "Image14", 13,  5},
}};
// clang-format on

namespace {

// Collects pointers to the rows that keep accepts, in table order, then sorts them by key(*row).
// std::ranges::sort is not stable, so rows with equal keys could come out in any order. Within
// each view the table's keys are distinct, so every result has one fixed order.
template <class Keep, class Key> std::vector<const CatalogueRow*> SortedRows(Keep keep, Key key) {
    std::vector<const CatalogueRow*> rows;
    for (const CatalogueRow& row : Catalogue)
        if (keep(row)) rows.push_back(&row);
    // The projection sorts the pointers by a field of the row they point to, not by the pointer
    // values themselves.
    std::ranges::sort(rows, {}, [&](const CatalogueRow* row) { return key(*row); });
    return rows;
}

} // namespace

std::vector<const CatalogueRow*> RowsInCheckOrder() {
    // Every row is kept, and CheckOrder runs 1 to 17 without gaps. The result starts with "Ledvik
    // 11 Norsk" (1) and "Ledvik 11 English" (2), and ends with "Linor" (17).
    return SortedRows([](const CatalogueRow&) { return true; }, [](const CatalogueRow& r) { return r.CheckOrder; });
}

std::vector<const CatalogueRow*> RowsInAllOrder() {
    // The AllOrder > 0 test is what drops Markolt. The remaining sixteen rows start with Dunka (1)
    // and Speila32 (2).
    return SortedRows([](const CatalogueRow& r) { return r.AllOrder > 0; },
                      [](const CatalogueRow& r) { return r.AllOrder; });
}

std::vector<const CatalogueRow*> RowsOfTab(CatalogueTab tab) {
    // Position orders the rows of one tab from the top. For example, SmallTools gives Dunka,
    // Regna, Speila32 and Skrivo, and SystemAdministration gives five rows.
    return SortedRows([tab](const CatalogueRow& r) { return r.Tab == tab; },
                      [](const CatalogueRow& r) { return r.Position; });
}
