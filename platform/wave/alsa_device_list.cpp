// The device list from ALSA's hints. A card's device is hinted under several
// plugins at once (sysdefault, front, dmix, dsnoop, hw, plughw, ...), each
// named "plugin:CARD=id,DEV=n" and described by the card's and the device's
// names on the first line, what the plugin does on the second. One device of
// a card is one list entry per direction, whatever plugins name it; the
// plugin taken is the one that lets other programs share the card and takes
// any format. Hints without a card are not sound cards: `null` discards or
// invents samples, the rest (pipewire, pulse, rate and channel converters)
// are routes that `default` already offers or that lead to nothing.
#include "platform/wave/alsa_device_list.h"

#include "platform/wave/alsa_stream.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

namespace win::wave::alsa {
namespace {

constexpr const char* kDefaultDescription = "Default Audio Device";

std::string TakeHint(void* hint, const char* id)
{
    char* value = snd_device_name_get_hint(hint, id);
    std::string text = value ? value : "";
    std::free(value);
    return text;
}

// The value of `key=` in a PCM name's arguments ("plughw:CARD=PCH,DEV=0").
std::string Argument(const std::string& name, std::string_view key)
{
    const std::size_t args = name.find(':');
    if (args == std::string::npos) return {};
    std::size_t at = args + 1;
    while (at < name.size()) {
        const std::size_t end = std::min(name.find(',', at), name.size());
        const std::string_view field(name.data() + at, end - at);
        if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == '=')
            return std::string(field.substr(key.size() + 1));
        at = end + 1;
    }
    return {};
}

// Lower is better: the card's own default shares and converts, plughw
// converts, dmix and dsnoop share; hw takes only the card's own formats.
int PluginRank(const std::string& name)
{
    static constexpr std::array<std::string_view, 6> kOrder = {"sysdefault", "plughw", "dsnoop", "dmix", "front", "hw"};
    const std::string_view plugin = std::string_view(name).substr(0, name.find(':'));
    const auto found = std::find(kOrder.begin(), kOrder.end(), plugin);
    return static_cast<int>(found - kOrder.begin());
}

struct CardDevice {
    std::string card;  // CARD=
    DevicePcm pcm;     // the best-ranked PCM that names it so far
};

// What the hints tell of one direction, gathered one hint at a time.
class DirectionHints {
public:
    void AddDefault(const std::string& description)
    {
        if (!description.empty()) defaultDescription_ = description;
    }

    void AddCardDevice(const std::string& card, const std::string& name, const std::string& description)
    {
        const auto known = std::find_if(cards_.begin(), cards_.end(), [&](const CardDevice& device) {
            return device.card == card && device.pcm.description == description;
        });
        if (known == cards_.end())
            cards_.push_back({card, {name, description}});
        else if (PluginRank(name) < PluginRank(known->pcm.name))
            known->pcm.name = name;
    }

    // `default` first, then the card devices in hint order.
    std::vector<DevicePcm> TakeDevices()
    {
        std::vector<DevicePcm> devices{{kDefaultPcm, defaultDescription_}};
        for (CardDevice& device : cards_) devices.push_back(std::move(device.pcm));
        return devices;
    }

private:
    std::string defaultDescription_ = kDefaultDescription;
    std::vector<CardDevice> cards_;
};

// Adds one hint to the directions it names (both when it names none).
void AddHint(void* hint, DirectionHints& inputs, DirectionHints& outputs)
{
    const std::string name = TakeHint(hint, "NAME");
    if (name.empty()) return;
    const std::string ioid = TakeHint(hint, "IOID");
    const bool input = ioid.empty() || ioid == "Input";
    const bool output = ioid.empty() || ioid == "Output";
    std::string description = TakeHint(hint, "DESC");
    description.resize(std::min(description.find('\n'), description.size()));
    if (name == kDefaultPcm) {
        if (input) inputs.AddDefault(description);
        if (output) outputs.AddDefault(description);
        return;
    }
    const std::string card = Argument(name, "CARD");
    if (card.empty()) return;
    // Without a description, the device number tells the devices of a card apart.
    if (description.empty()) {
        const std::string number = Argument(name, "DEV");
        description = card + ", device " + (number.empty() ? "0" : number);
    }
    if (input) inputs.AddCardDevice(card, name, description);
    if (output) outputs.AddCardDevice(card, name, description);
}

}  // namespace

HintedDevices ListDevices()
{
    DirectionHints inputs;
    DirectionHints outputs;
    void** hints = nullptr;
    // A plugin that takes a card gives errors for each card it is tried with
    // and cannot open; the hints leave it out, which is what is wanted.
    QuietScope quiet;
    if (snd_device_name_hint(-1, "pcm", &hints) >= 0) {
        for (void** hint = hints; *hint; ++hint) AddHint(*hint, inputs, outputs);
        snd_device_name_free_hint(hints);
    }
    return {inputs.TakeDevices(), outputs.TakeDevices()};
}

std::string ProductName(const std::vector<DevicePcm>& devices, const DevicePcm& device)
{
    if (device.description.empty()) return device.name;
    const auto same = std::count_if(devices.begin(), devices.end(),
                                    [&](const DevicePcm& other) { return other.description == device.description; });
    return same == 1 ? device.description : device.name;
}

}  // namespace win::wave::alsa
