// A disk that fills on demand: installed as the engine's free-space query for
// its lifetime, it tells 1 TiB free until Fill(), then 1 kB (below any
// writer's reserve). The previous query comes back at the end.
#pragma once

#include "engine/base/engine_utils.h"

#include <atomic>

namespace nvtest {

class FillableDisk {
public:
    FillableDisk() : FSaved(mm::DiskFreeSpaceProc)
    {
        Full = false;
        mm::DiskFreeSpaceProc = &FreeSpace;
    }
    ~FillableDisk() { mm::DiskFreeSpaceProc = FSaved; }
    FillableDisk(const FillableDisk&) = delete;
    FillableDisk& operator=(const FillableDisk&) = delete;

    void Fill(bool full = true) { Full = full; }

private:
    static win::BOOL FreeSpace(const char*, win::ULONGLONG* free, win::ULONGLONG* total, win::ULONGLONG* totalFree)
    {
        const win::ULONGLONG bytes = Full ? 1024 : 1ull << 40;
        *free = bytes;
        if (total) *total = 1ull << 41;
        if (totalFree) *totalFree = bytes;
        return 1;
    }

    static inline std::atomic<bool> Full{false};
    mm::TDiskFreeSpaceProc FSaved;
};

}  // namespace nvtest
