// TNVLameEncoder: the small record of the LAME encoder's settings that the
// program makes at start-up and frees at exit. Nothing else uses it.
#pragma once

#include <array>
#include <cstdint>

namespace nv {

class TNVLameEncoder {
public:
    TNVLameEncoder() = default;

    std::int32_t Mode() const { return FMode; }
    const char* AncillaryData() const { return FAncillaryData.data(); }
    std::int32_t AncillaryLength() const { return FAncillaryLength; }
    std::int32_t AncillarySize() const { return FAncillarySize; }

private:
    std::int32_t FMode = 0;
    std::array<char, 15> FAncillaryData = {"Ancillary Data"};  // 14 characters and the zero
    std::int32_t FAncillaryLength = 14;
    std::int32_t FAncillarySize = 14;
};

}  // namespace nv
