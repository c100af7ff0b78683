// The ALSA driver: `default` and the sound cards' devices (alsa_device_list.h);
// the mapper is ALSA's `default`. The hints are read once per ALSA
// configuration (ALSA_CONFIG_PATH) for both directions, and a direction's
// list is fixed at its first use, so a device keeps its number for the whole
// run; a card plugged in later is listed at the next start. Caps come from
// probing the hardware parameters once per PCM and process; the probe of
// `default` is also what tells whether it opens and is listed, and a probed
// PCM answers format questions on the standard formats without another open.
//
// A PCM that cannot open gives MMSYSERR_NODRIVER for -ENOENT (an unknown PCM,
// or `default` on a machine with no card), -ENODEV and -ENXIO;
// MMSYSERR_ALLOCATED when busy; WAVERR_BADFORMAT when the hardware
// parameters refuse the format.
#include "platform/wave/alsa_device_list.h"
#include "platform/wave/alsa_stream.h"
#include "platform/wave/wave_driver.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace win::wave {
namespace {

using alsa::DevicePcm;
using alsa::PcmHandle;

constexpr const char* kMapperPcm = "default";
constexpr const char* kMapperName = "ALSA default device";

constexpr unsigned kStandardRates[] = {11025, 22050, 44100, 48000, 96000};

// The WAVE_FORMAT_* bit of a standard format (8 or 16 bits, mono or stereo, a
// standard rate), 0 for any other: bit r * 4 + bits16 * 2 + stereo.
DWORD StandardFormatBit(unsigned rate, unsigned bits, unsigned channels)
{
    if ((bits != 8 && bits != 16) || (channels != 1 && channels != 2)) return 0;
    const auto found = std::find(std::begin(kStandardRates), std::end(kStandardRates), rate);
    if (found == std::end(kStandardRates)) return 0;
    const auto r = static_cast<unsigned>(found - std::begin(kStandardRates));
    return DWORD{1} << (r * 4 + (bits == 16 ? 2 : 0) + (channels == 2 ? 1 : 0));
}

struct ProbedCaps {
    int error = 0;       // the open's or the parameters' error; the caps are empty then
    bool opens = false;  // the open succeeded, whatever the parameters said
    DWORD formats = 0;
    WORD channels = 0;
};

// Tests the standard formats against the PCM's hardware parameters,
// narrowing them step by step (access, sample format, channels) so that each
// step is refined once for all the rates below it.
ProbedCaps Probe(const std::string& name, Direction direction)
{
    alsa::QuietScope quiet;
    PcmHandle pcm;
    if (const int error = alsa::OpenPcm(name, direction, SND_PCM_NONBLOCK, pcm); error < 0) return {error};
    snd_pcm_hw_params_t* any = nullptr;
    snd_pcm_hw_params_t* sampled = nullptr;
    snd_pcm_hw_params_t* laid = nullptr;
    snd_pcm_hw_params_alloca(&any);
    snd_pcm_hw_params_alloca(&sampled);
    snd_pcm_hw_params_alloca(&laid);
    if (const int error = snd_pcm_hw_params_any(pcm.get(), any); error < 0) return {error, true};
    ProbedCaps caps{0, true};
    unsigned channels = 0;
    if (snd_pcm_hw_params_get_channels_max(any, &channels) == 0)
        caps.channels = static_cast<WORD>(std::min(channels, 8u));
    if (snd_pcm_hw_params_set_access(pcm.get(), any, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) return caps;
    for (const unsigned bits : {8u, 16u}) {
        snd_pcm_hw_params_copy(sampled, any);
        const snd_pcm_format_t format = bits == 16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8;
        if (snd_pcm_hw_params_set_format(pcm.get(), sampled, format) < 0) continue;
        for (const unsigned count : {1u, 2u}) {
            snd_pcm_hw_params_copy(laid, sampled);
            if (snd_pcm_hw_params_set_channels(pcm.get(), laid, count) < 0) continue;
            for (const unsigned rate : kStandardRates)
                if (snd_pcm_hw_params_test_rate(pcm.get(), laid, rate, 0) == 0)
                    caps.formats |= StandardFormatBit(rate, bits, count);
        }
    }
    return caps;
}

bool IsBusy(int error) { return error == -EBUSY || error == -EAGAIN; }

// Whether the PCM can open in exactly this format.
int TestFormat(const std::string& name, Direction direction, const WAVEFORMATEX& format)
{
    alsa::QuietScope quiet;
    PcmHandle pcm;
    if (const int error = alsa::OpenPcm(name, direction, SND_PCM_NONBLOCK, pcm); error < 0) return error;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int error = snd_pcm_hw_params_any(pcm.get(), hw);
    if (error >= 0) error = snd_pcm_hw_params_set_access(pcm.get(), hw, SND_PCM_ACCESS_RW_INTERLEAVED);
    if (error >= 0) error = snd_pcm_hw_params_set_format(pcm.get(), hw, alsa::SampleFormat(format));
    if (error >= 0) error = snd_pcm_hw_params_set_channels(pcm.get(), hw, format.nChannels);
    if (error >= 0) error = snd_pcm_hw_params_test_rate(pcm.get(), hw, format.nSamplesPerSec, 0);
    return error < 0 ? -EINVAL : 0;
}

class AlsaDriver final : public Driver {
public:
    AlsaDriver() { alsa::InstallErrorHandler(); }

    UINT DeviceCount(Direction direction) override
    {
        std::lock_guard lock(mutex_);
        return static_cast<UINT>(Devices(direction).size());
    }

    MMRESULT Caps(Direction direction, UINT id, DeviceCaps& caps) override
    {
        std::string pcmName;
        {
            std::lock_guard lock(mutex_);
            if (!Resolve(direction, id, pcmName, &caps.name)) return MMSYSERR_BADDEVICEID;
        }
        const ProbedCaps probed = CachedProbe(pcmName, direction);
        caps.formats = probed.formats;
        caps.channels = probed.channels;
        caps.support = 0;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Supports(Direction direction, UINT id, const WAVEFORMATEX& format) override
    {
        std::string pcmName;
        {
            std::lock_guard lock(mutex_);
            if (!Resolve(direction, id, pcmName, nullptr)) return MMSYSERR_BADDEVICEID;
            // The probe tested the standard formats as TestFormat would.
            const DWORD bit = StandardFormatBit(format.nSamplesPerSec, format.wBitsPerSample, format.nChannels);
            const auto probed = probed_.find({pcmName, direction});
            if (bit != 0 && probed != probed_.end() && probed->second.error == 0)
                return (probed->second.formats & bit) ? MMSYSERR_NOERROR : WAVERR_BADFORMAT;
        }
        const int error = TestFormat(pcmName, direction, format);
        // A busy PCM cannot be asked; let the open itself say that it is busy.
        if (IsBusy(error)) return MMSYSERR_NOERROR;
        return alsa::ResultOf(error);
    }

    MMRESULT Open(Direction direction, UINT id, const WAVEFORMATEX& format, std::unique_ptr<Stream>& stream) override
    {
        std::string pcmName;
        {
            std::lock_guard lock(mutex_);
            if (!Resolve(direction, id, pcmName, nullptr)) return MMSYSERR_BADDEVICEID;
        }
        return alsa::OpenStream(pcmName, direction, format, stream);
    }

private:
    using ProbeKey = std::pair<std::string, Direction>;

    // A direction's devices in the ALSA configuration in effect, listed at the
    // direction's first use. Called with mutex_ held.
    const std::vector<DevicePcm>& Devices(Direction direction)
    {
        const char* path = std::getenv("ALSA_CONFIG_PATH");
        const std::string configuration = path ? path : "";
        if (!hinted_ || configuration != configuration_) {
            hinted_ = alsa::ListDevices();
            configuration_ = configuration;
            inputs_.reset();
            outputs_.reset();
            probed_.clear();
        }
        std::optional<std::vector<DevicePcm>>& devices = direction == Direction::Input ? inputs_ : outputs_;
        if (!devices) {
            devices = direction == Direction::Input ? hinted_->inputs : hinted_->outputs;
            if (!DefaultOpens(direction)) devices->erase(devices->begin());
        }
        return *devices;
    }

    // Probes `default`, which the caps of device 0 will want, to learn
    // whether it opens. Called with mutex_ held.
    bool DefaultOpens(Direction direction)
    {
        const ProbedCaps caps = Probe(alsa::kDefaultPcm, direction);
        if (!IsBusy(caps.error)) probed_[{alsa::kDefaultPcm, direction}] = caps;
        return caps.opens;
    }

    // The PCM behind a device number. Called with mutex_ held.
    bool Resolve(Direction direction, UINT id, std::string& pcmName, std::string* productName)
    {
        const std::vector<DevicePcm>& pcms = Devices(direction);
        if (id == WAVE_MAPPER) {
            pcmName = kMapperPcm;
            if (productName) *productName = kMapperName;
            return true;
        }
        if (id >= pcms.size()) return false;
        pcmName = pcms[id].name;
        if (productName) *productName = alsa::ProductName(pcms, pcms[id]);
        return true;
    }

    ProbedCaps CachedProbe(const std::string& pcmName, Direction direction)
    {
        const ProbeKey key{pcmName, direction};
        {
            std::lock_guard lock(mutex_);
            if (const auto found = probed_.find(key); found != probed_.end()) return found->second;
        }
        const ProbedCaps caps = Probe(pcmName, direction);
        if (IsBusy(caps.error)) {
            // In use elsewhere: claim the standard formats for now, so that an
            // open reports the device busy rather than the format refused.
            return {caps.error, false, 0x000FFFFF, 2};
        }
        std::lock_guard lock(mutex_);
        probed_[key] = caps;
        return caps;
    }

    std::mutex mutex_;
    std::string configuration_;  // ALSA_CONFIG_PATH when the hints were read
    std::optional<alsa::HintedDevices> hinted_;
    std::optional<std::vector<DevicePcm>> inputs_;
    std::optional<std::vector<DevicePcm>> outputs_;
    std::map<ProbeKey, ProbedCaps> probed_;
};

}  // namespace

std::shared_ptr<Driver> MakeAlsaDriver() { return std::make_shared<AlsaDriver>(); }

}  // namespace win::wave
