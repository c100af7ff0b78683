// A sorted, growable list of sample regions: the wave's cut list (regions left
// out when reading) and its read list (the regions actually read).
#pragma once

#include "engine/chain/mm_object.h"

#include <cstdint>

namespace mm {

// One region of a wave, in samples and in the matching byte offsets. A region
// of length 0 covers nothing.
struct TMMCutRegion {
    std::int32_t RegionStart;        // first sample
    std::int32_t RegionStartBytes;   // byte offset of RegionStart in the data
    std::int32_t RegionLength;       // length in samples
    std::int32_t RegionLengthBytes;  // length in bytes
    std::int32_t RegionReserved;     // carried along unchanged; 0 in regions the engine builds
};

// The first sample after a region, in 64 bits: a region may end at the top of
// the 32-bit range.
inline std::int64_t RegionEnd(const TMMCutRegion& region)
{
    return std::int64_t{region.RegionStart} + region.RegionLength;
}

class TMMCutList : public TMMObject {
public:
    // Count and Capacity never exceed this many records.
    static constexpr std::int32_t MaxListSize = 134217727;

    TMMCutList();
    ~TMMCutList() override;
    TMMCutList(const TMMCutList&) = delete;
    TMMCutList& operator=(const TMMCutList&) = delete;

    // Copies another cut list region by region (order and overlaps kept);
    // none empties the list; anything else goes to TPersistent::Assign.
    void Assign(vcl::TPersistent* Source) override;

    // EListError for an index outside 0 .. Count - 1.
    TMMCutRegion* Items(std::int32_t Index) const;
    std::int32_t Count() const { return FCount; }
    std::int32_t Capacity() const { return FCapacity; }

    // Copies the region to the end; returns its index.
    std::int32_t Append(const TMMCutRegion& Region);
    // Copies the region to Index (0 .. Count), moving the later ones up.
    void Insert(std::int32_t Index, const TMMCutRegion& Region);
    // Sorted insertion by RegionStart; false, with nothing changed, when the
    // start lies inside a region already listed.
    bool Add(const TMMCutRegion& Region);

    // -1 for an empty list; Count when the last region starts at or before
    // Pos; else the first region that starts after Pos.
    std::int32_t IndexAfter(std::int32_t Pos) const;
    // The region that covers Pos, or -1.
    std::int32_t RegionAt(std::int32_t Pos) const;
    bool IsFree(std::int32_t Pos) const { return RegionAt(Pos) == -1; }

    // Neither sends change notices. New records are zero-filled; a capacity
    // below Count, or either value outside 0 .. MaxListSize, is an EListError.
    void SetCount(std::int32_t NewCount);
    void SetCapacity(std::int32_t NewCapacity);

    virtual void Clear();

protected:
    // Raises EListError "List index out of bounds (<Value>)".
    [[noreturn]] virtual void Error(std::int32_t Value) const;
    // Enlarges the capacity by 4, 8 or 16 records as the list grows.
    virtual void Grow();

private:
    TMMCutRegion* FItems = nullptr;  // Capacity records; none at capacity 0
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
};

}  // namespace mm
