// The ALSA driver: `default` and the sound cards' devices (alsa_device_list.h);
// the mapper is ALSA's `default`. The list is read once per ALSA
// configuration (ALSA_CONFIG_PATH), so a device keeps its number for the
// whole run; a card plugged in later is listed at the next start. Caps come
// from probing the hardware parameters once per PCM and process.
//
// A PCM that cannot open gives MMSYSERR_NODRIVER for -ENOENT (an unknown PCM,
// or `default` on a machine with no card), -ENODEV and -ENXIO;
// MMSYSERR_ALLOCATED when busy; WAVERR_BADFORMAT when the hardware
// parameters refuse the format.
#include "platform/wave/alsa_device_list.h"
#include "platform/wave/alsa_stream.h"
#include "platform/wave/wave_driver.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

namespace win::wave {
namespace {

using alsa::DevicePcm;
using alsa::PcmHandle;

constexpr const char* kMapperPcm = "default";
constexpr const char* kMapperName = "ALSA default device";

struct ProbedCaps {
    DWORD formats = 0;
    WORD channels = 0;
};

// Tests the standard formats against the PCM's hardware parameters.
int Probe(const std::string& name, Direction direction, ProbedCaps& caps)
{
    alsa::QuietScope quiet;
    PcmHandle pcm;
    if (const int error = alsa::OpenPcm(name, direction, SND_PCM_NONBLOCK, pcm); error < 0) return error;
    snd_pcm_hw_params_t* any = nullptr;
    snd_pcm_hw_params_t* trial = nullptr;
    snd_pcm_hw_params_alloca(&any);
    snd_pcm_hw_params_alloca(&trial);
    if (const int error = snd_pcm_hw_params_any(pcm.get(), any); error < 0) return error;
    static constexpr unsigned kRates[] = {11025, 22050, 44100, 48000, 96000};
    for (int r = 0; r < 5; ++r)
        for (int bits16 = 0; bits16 < 2; ++bits16)
            for (int stereo = 0; stereo < 2; ++stereo) {
                snd_pcm_hw_params_copy(trial, any);
                const bool ok = snd_pcm_hw_params_set_access(pcm.get(), trial, SND_PCM_ACCESS_RW_INTERLEAVED) == 0 &&
                                snd_pcm_hw_params_set_format(pcm.get(), trial,
                                                             bits16 ? SND_PCM_FORMAT_S16_LE : SND_PCM_FORMAT_U8) == 0 &&
                                snd_pcm_hw_params_set_channels(pcm.get(), trial, stereo ? 2 : 1) == 0 &&
                                snd_pcm_hw_params_test_rate(pcm.get(), trial, kRates[r], 0) == 0;
                if (ok) caps.formats |= DWORD{1} << (r * 4 + bits16 * 2 + stereo);
            }
    unsigned channels = 0;
    if (snd_pcm_hw_params_get_channels_max(any, &channels) == 0)
        caps.channels = static_cast<WORD>(std::min(channels, 8u));
    return 0;
}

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
        }
        const int error = TestFormat(pcmName, direction, format);
        // A busy PCM cannot be asked; let the open itself say that it is busy.
        if (error == -EBUSY || error == -EAGAIN) return MMSYSERR_NOERROR;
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
    // The devices of the ALSA configuration in effect, listed at its first use.
    const std::vector<DevicePcm>& Devices(Direction direction)
    {
        const char* path = std::getenv("ALSA_CONFIG_PATH");
        const std::string configuration = path ? path : "";
        if (!listed_ || configuration != configuration_) {
            inputs_ = alsa::ListDevices(Direction::Input);
            outputs_ = alsa::ListDevices(Direction::Output);
            configuration_ = configuration;
            listed_ = true;
        }
        return direction == Direction::Input ? inputs_ : outputs_;
    }

    // The PCM behind a device number.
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
        const auto key = std::make_pair(pcmName, direction);
        {
            std::lock_guard lock(mutex_);
            if (const auto found = probed_.find(key); found != probed_.end()) return found->second;
        }
        ProbedCaps caps;
        const int error = Probe(pcmName, direction, caps);
        if (error == -EBUSY || error == -EAGAIN) {
            // In use elsewhere: claim the standard formats for now, so that an
            // open reports the device busy rather than the format refused.
            return {0x000FFFFF, 2};
        }
        std::lock_guard lock(mutex_);
        probed_[key] = caps;
        return caps;
    }

    std::mutex mutex_;
    bool listed_ = false;
    std::string configuration_;  // ALSA_CONFIG_PATH when the lists were read
    std::vector<DevicePcm> inputs_;
    std::vector<DevicePcm> outputs_;
    std::map<std::pair<std::string, Direction>, ProbedCaps> probed_;
};

}  // namespace

std::shared_ptr<Driver> MakeAlsaDriver() { return std::make_shared<AlsaDriver>(); }

}  // namespace win::wave
