// The wave devices of the ALSA driver, as Linux users know their sound cards.
#pragma once

#include "platform/wave/wave_driver.h"

#include <string>
#include <vector>

namespace win::wave::alsa {

struct DevicePcm {
    std::string name;         // what snd_pcm_open takes
    std::string description;  // first line of the hint's description
};

// The devices of both directions as the hints name them: each list holds
// ALSA's `default` first, whether or not it opens (the driver learns that
// when it probes it), then each card device of the hints once (under the
// plugin that shares and converts best), in hint order. PCMs that are no
// card's (`null`, and the software routes that lead back to `default` or to
// nothing) are left out. Both lists come from one read of the hints, as each
// read parses ALSA's configuration anew.
struct HintedDevices {
    std::vector<DevicePcm> inputs;
    std::vector<DevicePcm> outputs;
};
HintedDevices ListDevices();

// The PCM name of ALSA's `default`, first in each list of ListDevices.
inline constexpr const char* kDefaultPcm = "default";

// The caps name: the description when no other device of the list has the
// same one, else the PCM's own name.
std::string ProductName(const std::vector<DevicePcm>& devices, const DevicePcm& device);

}  // namespace win::wave::alsa
