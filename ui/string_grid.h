// TStringGrid: the class library's grid of text cells over QTableWidget,
// without fixed rows or columns: every row, the first included, is an
// ordinary selectable row. Cells are read only.
#pragma once

#include <QTableWidget>

#include <string>

namespace ui {

// Colours as the class library keeps them: 0x00BBGGRR.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clGreen = 0x008000;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWhite = 0xFFFFFF;
QColor ToQColor(TColor Color);
TColor FromQColor(const QColor& Color);

class TStringGrid : public QTableWidget {
    Q_OBJECT

public:
    explicit TStringGrid(QWidget* parent = nullptr);

    int ColCount() const { return columnCount(); }
    void SetColCount(int Value);
    int RowCount() const { return rowCount(); }
    void SetRowCount(int Value);
    // An empty text for a cell outside the grid.
    std::string Cells(int ACol, int ARow) const;
    // Grows the grid when the cell lies outside it.
    void SetCells(int ACol, int ARow, const std::string& Value);
    int ColWidths(int Index) const { return columnWidth(Index); }
    void SetColWidths(int Index, int Value) { setColumnWidth(Index, Value); }
    void SetDefaultColWidth(int Value);
    void SetDefaultRowHeight(int Value);
    // The current row and column; -1 when nothing is current.
    int Row() const { return currentRow(); }
    void SetRow(int Value);
    int Col() const { return currentColumn(); }

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);
    TColor FontColor() const { return FFontColor; }
    void SetFontColor(TColor Value);

private:
    void ApplyColours();

    TColor FColor = clBlack;
    TColor FFontColor = clLime;
    int FDefaultColWidth = 64;
};

}  // namespace ui
