/*
 * Holds pictures by index: reading outside the list gives a null picture, and writing past the end
 * grows it, leaving the skipped slots null.
 */
#include "pack/bitmap_list.h"

namespace pack {

QPixmap TMMBitmapList::Bitmap(int Index) const
{
    if (Index < 0 || Index >= Count()) return {};
    return FBitmaps[static_cast<std::size_t>(Index)];
}

void TMMBitmapList::SetBitmap(int Index, const QPixmap& Picture)
{
    if (Index < 0) return;
    if (Index >= Count()) FBitmaps.resize(static_cast<std::size_t>(Index) + 1);
    FBitmaps[static_cast<std::size_t>(Index)] = Picture;
}

}  // namespace pack
