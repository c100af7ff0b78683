// Stages around a converter under test: a source that serves bytes on the
// pull path, a sink that collects what the push path hands down, and a pull
// loop that plays the part of the playback device.
#pragma once

#include "engine/chain/buffer_pool.h"
#include "engine/chain/dsp_component.h"
#include "tests/engine/riff_fixtures.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

namespace mm::testing {

// Serves `data` in pulls of at most the record's room, or of the sizes in
// `pieces` while any are left; MoreBuffers while bytes remain.
class SourceStage : public TMMDSPComponent {
public:
    SourceStage() : TMMDSPComponent(nullptr) { ExposeLinks(false, true); }

    void BufferLoad(PWaveHdr header, bool& more) override
    {
        ++pulls;
        std::size_t count =
            std::min<std::size_t>(header->dwBufferLength - header->dwBytesRecorded, data.size() - position);
        if (!pieces.empty()) {
            count = std::min(count, pieces.front());
            pieces.pop_front();
        }
        std::memcpy(header->lpData + header->dwBytesRecorded, data.data() + position, count);
        header->dwBytesRecorded += static_cast<win::DWORD>(count);
        position += count;
        more = position < data.size();
    }

    Bytes data;
    std::size_t position = 0;
    std::deque<std::size_t> pieces;
    int pulls = 0;
};

// Collects the buffers pushed into it.
class SinkStage : public TMMDSPComponent {
public:
    SinkStage() : TMMDSPComponent(nullptr) { ExposeLinks(true, false); }

    void BufferReady(PWaveHdr header) override
    {
        pieces.push_back(header->dwBytesRecorded);
        received.insert(received.end(), header->lpData, header->lpData + header->dwBytesRecorded);
        TMMDSPComponent::BufferReady(header);
    }

    Bytes received;
    std::vector<win::DWORD> pieces;
};

struct PullResult {
    Bytes output;
    int emptyPromises = 0;  // pulls that gave nothing yet said more would follow
    bool ended = false;     // a pull said no more follows
};

// Pulls buffers of `size` bytes until MoreBuffers is false, as the wave
// output does.
inline PullResult PullAll(TMMDSPComponent& stage, win::DWORD size = 4096, int mostPulls = 100000)
{
    PullResult result;
    std::vector<char> buffer(size);
    for (int pull = 0; pull < mostPulls; ++pull) {
        TMMWaveHdr header{};
        header.lpData = buffer.data();
        header.dwBufferLength = size;
        bool more = false;
        stage.BufferLoad(&header, more);
        result.output.insert(result.output.end(), buffer.data(), buffer.data() + header.dwBytesRecorded);
        if (!more) {
            result.ended = true;
            return result;
        }
        if (header.dwBytesRecorded == 0 && ++result.emptyPromises > 3) return result;
    }
    return result;
}

}  // namespace mm::testing
