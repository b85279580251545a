#pragma once
// The fixed catalogue of the seventeen programs the main window lists: one table from which the
// rows are built and which every row action iterates.
#include <array>
#include <string_view>
#include <vector>

// The catalogue tabs, in page order (TabSheet1 ... TabSheet4).
enum class CatalogueTab { Administrative, Technical, SmallTools, SystemAdministration };

struct CatalogueRow {
    CatalogueTab Tab;
    int Position;                  // 1-based, stacked from the top of the tab
    std::string_view CaptionLabel; // component name of the caption label
    std::string_view Caption;      // its text, kept as designed
    std::string_view FileName;     // bare program file name
    std::string_view StatusLabel;
    std::string_view Button;       // the row's Download button
    std::string_view Icon;         // the row's picture; a click starts the program
    int CheckOrder;                // place in the status refresh, 1-17
    int AllOrder;                  // place in "Download all programs", 1-16; 0 = never
};

constexpr int CatalogueSize = 17;
extern const std::array<CatalogueRow, CatalogueSize> Catalogue;

// Rows sorted by their check order, and the rows of "Download all programs" in their order.
std::vector<const CatalogueRow*> RowsInCheckOrder();
std::vector<const CatalogueRow*> RowsInAllOrder();
// Rows of one tab, top to bottom.
std::vector<const CatalogueRow*> RowsOfTab(CatalogueTab tab);
