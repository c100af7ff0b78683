/*
 * Wraps QTableWidget as a grid of text cells that uses the class library's names for its
 * properties. A cell's item is made only when the cell is first written, and writing outside the
 * grid grows it. The grid's two colours are applied through one style sheet, which also swaps them
 * for the selected cell.
 */
#include "ui/string_grid.h"

#include <QHeaderView>

namespace ui {

// Unpacks 0x00BBGGRR with red in the low byte: clRed, 0x0000FF, gives QColor(255, 0, 0).
QColor ToQColor(TColor Color) { return QColor(Color & 0xFF, (Color >> 8) & 0xFF, (Color >> 16) & 0xFF); }

TColor FromQColor(const QColor& Color)
{
    // Packs the channels back in the same order and drops alpha, so FromQColor(ToQColor(c)) equals
    // c whenever c's top byte is zero.
    return static_cast<TColor>(Color.red()) | static_cast<TColor>(Color.green()) << 8 |
           static_cast<TColor>(Color.blue()) << 16;
}

TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Without edit triggers the user cannot edit a cell; SetCells still changes its text.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setShowGrid(true);
    ApplyColours();
}

void TStringGrid::SetColCount(int Value)
{
    const int before = columnCount();
    setColumnCount(Value);
    // Only the newly added columns take the default width; existing columns keep theirs, and
    // shrinking the grid sets no width.
    for (int c = before; c < Value; ++c) setColumnWidth(c, FDefaultColWidth);
}

void TStringGrid::SetRowCount(int Value) { setRowCount(Value); }

std::string TStringGrid::Cells(int ACol, int ARow) const
{
    // item takes the row first, the reverse of this method's column-first order; a cell never
    // written, or one outside the grid, has no item and reads as empty.
    const QTableWidgetItem* cell = item(ARow, ACol);
    return cell ? cell->text().toStdString() : std::string();
}

void TStringGrid::SetCells(int ACol, int ARow, const std::string& Value)
{
    // Negative indices are ignored. Otherwise the grid grows to hold the cell: SetCells(3, 5, ...)
    // on a 2 by 2 grid leaves it 4 columns by 6 rows.
    if (ACol < 0 || ARow < 0) return;
    if (ACol >= columnCount()) SetColCount(ACol + 1);
    if (ARow >= rowCount()) SetRowCount(ARow + 1);
    QTableWidgetItem* cell = item(ARow, ACol);
    if (!cell) {
        cell = new QTableWidgetItem();
        setItem(ARow, ACol, cell);
    }
    cell->setText(QString::fromStdString(Value));
}

void TStringGrid::SetDefaultColWidth(int Value)
{
    FDefaultColWidth = Value;
    horizontalHeader()->setDefaultSectionSize(Value);
    for (int c = 0; c < columnCount(); ++c) setColumnWidth(c, Value);
}

void TStringGrid::SetDefaultRowHeight(int Value)
{
    // The minimum section size is lowered first, so that row heights below the header's usual
    // minimum take effect.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(Value);
}

// Keeps the current column, or uses column 0 when none is current and currentColumn returns -1.
void TStringGrid::SetRow(int Value) { setCurrentCell(Value, std::max(0, currentColumn())); }

void TStringGrid::SetColor(TColor Value)
{
    FColor = Value;
    ApplyColours();
}

void TStringGrid::SetFontColor(TColor Value)
{
    FFontColor = Value;
    ApplyColours();
}

void TStringGrid::ApplyColours()
{
    // The focused cell is drawn as selected: text and background swap.
    const QString background = ToQColor(FColor).name();
    const QString text = ToQColor(FFontColor).name();
    // The grid lines are drawn in the text colour.
    setStyleSheet(QString("QTableWidget { background-color: %1; color: %2; gridline-color: %2; }"
                          " QTableWidget::item:selected { background-color: %2; color: %1; }")
                      .arg(background, text));
}

}  // namespace ui
