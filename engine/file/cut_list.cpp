/*
 * Keeps cut regions as plain records in one block that grows by realloc, ordered by RegionStart
 * when filled through Add. Append and Insert copy the region before growing and put each change
 * between Changing and Changed, while SetCount and SetCapacity resize without notices.
 * IndexAfter's binary search decides RegionAt, IsFree and where Add places a region. Bad indexes
 * and sizes go to Error, which throws EListError.
 */
#include "engine/file/cut_list.h"

#include "vcl/exception.h"
#include "vcl/sysutils.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace mm {

TMMCutList::TMMCutList() = default;

TMMCutList::~TMMCutList()
{
    // The handlers are dropped first, so Clear below runs with none set.
    OnChange = nullptr;
    OnChanged = nullptr;
    Clear();
}

void TMMCutList::Assign(vcl::TPersistent* Source)
{
    auto* source = dynamic_cast<TMMCutList*>(Source);
    if (Source && !source) {
        TMMObject::Assign(Source);
        return;
    }
    if (source == this) return;
    BeginUpdate();
    try {
        Clear();
        if (source) {
            for (std::int32_t i = 0; i < source->FCount; ++i) Append(source->FItems[i]);
        }
    } catch (...) {
        // Balances BeginUpdate when Clear or Append throws.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

TMMCutRegion* TMMCutList::Items(std::int32_t Index) const
{
    if (Index < 0 || Index >= FCount) Error(Index);
    return &FItems[Index];
}

std::int32_t TMMCutList::Append(const TMMCutRegion& Region)
{
    // The copy is taken before Grow, whose realloc may move the block that Region points into.
    const TMMCutRegion copy = Region;  // Region may live in this list's block
    Changing();
    if (FCount == FCapacity) Grow();
    FItems[FCount] = copy;
    const std::int32_t index = FCount++;
    Changed();
    return index;
}

void TMMCutList::Insert(std::int32_t Index, const TMMCutRegion& Region)
{
    if (Index < 0 || Index > FCount) Error(Index);
    const TMMCutRegion copy = Region;
    Changing();
    if (FCount == FCapacity) Grow();
    // Grow has run first, so the shifted records fit in the block.
    std::memmove(&FItems[Index + 1], &FItems[Index], sizeof(TMMCutRegion) * (FCount - Index));
    FItems[Index] = copy;
    ++FCount;
    Changed();
}

bool TMMCutList::Add(const TMMCutRegion& Region)
{
    if (!IsFree(Region.RegionStart)) return false;
    const std::int32_t index = IndexAfter(Region.RegionStart);
    // IndexAfter gives -1 for an empty list and Count when no region starts after Pos; both cases
    // append.
    if (index < 0 || index >= FCount)
        Append(Region);
    else
        Insert(index, Region);
    return true;
}

std::int32_t TMMCutList::IndexAfter(std::int32_t Pos) const
{
    if (FCount == 0) return -1;
    if (FItems[FCount - 1].RegionStart <= Pos) return FCount;
    // The last region starts after Pos: find the first one that does.
    std::int32_t low = 0;
    std::int32_t high = FCount - 1;
    // For starts 0, 10, 20 and Pos 15: middle 1 (start 10) sets low to 2, and the loop ends on 2.
    while (low < high) {
        const std::int32_t middle = low + (high - low) / 2;
        if (FItems[middle].RegionStart > Pos)
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

std::int32_t TMMCutList::RegionAt(std::int32_t Pos) const
{
    const std::int32_t after = IndexAfter(Pos);
    // 0 means every region starts after Pos.
    if (after <= 0 || after > FCount) return -1;
    const TMMCutRegion& region = FItems[after - 1];
    return Pos >= region.RegionStart && Pos < RegionEnd(region) ? after - 1 : -1;
}

void TMMCutList::SetCount(std::int32_t NewCount)
{
    if (NewCount < 0 || NewCount > MaxListSize) Error(NewCount);
    if (NewCount > FCapacity) SetCapacity(NewCount);
    if (NewCount > FCount) std::memset(&FItems[FCount], 0, sizeof(TMMCutRegion) * (NewCount - FCount));
    FCount = NewCount;
}

void TMMCutList::SetCapacity(std::int32_t NewCapacity)
{
    if (NewCapacity < FCount || NewCapacity > MaxListSize) Error(NewCapacity);
    if (NewCapacity == FCapacity) return;
    if (NewCapacity == 0) {
        std::free(FItems);
        FItems = nullptr;
    } else {
        // If realloc fails, the old block and FCapacity are kept.
        void* block = std::realloc(FItems, sizeof(TMMCutRegion) * static_cast<std::size_t>(NewCapacity));
        if (!block) throw std::bad_alloc();
        FItems = static_cast<TMMCutRegion*>(block);
    }
    FCapacity = NewCapacity;
}

void TMMCutList::Clear()
{
    Changing();
    SetCount(0);
    SetCapacity(0);
    Changed();
}

void TMMCutList::Error(std::int32_t Value) const
{
    throw vcl::EListError(vcl::Format("List index out of bounds (%d)", Value));
}

void TMMCutList::Grow()
{
    // From capacity 0 the steps run 4, 8, 16, 32, 48.
    const std::int32_t delta = FCapacity > 8 ? 16 : FCapacity > 4 ? 8 : 4;
    SetCapacity(FCapacity + delta);
}

}  // namespace mm
