// TMMBitmapList: an indexed list of pictures that windows draw from.
#pragma once

#include <QPixmap>

#include <vector>

namespace pack {

class TMMBitmapList {
public:
    int Count() const { return static_cast<int>(FBitmaps.size()); }
    // A null picture for an index outside the list.
    QPixmap Bitmap(int Index) const;
    void Add(const QPixmap& Picture) { FBitmaps.push_back(Picture); }
    void SetBitmap(int Index, const QPixmap& Picture);
    void Clear() { FBitmaps.clear(); }

private:
    std::vector<QPixmap> FBitmaps;
};

// A list and an index into it, resolved when drawn: a control may name a
// picture of a list that is filled later.
struct TMMBitmapRef {
    const TMMBitmapList* List = nullptr;
    int Index = -1;

    QPixmap Bitmap() const { return List ? List->Bitmap(Index) : QPixmap(); }
};

}  // namespace pack
