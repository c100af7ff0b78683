// One open ALSA PCM as a wave-driver stream, and the ALSA helpers the driver
// shares with it.
#pragma once

#include "platform/wave/wave_driver.h"

#include <alsa/asoundlib.h>

#include <memory>
#include <string>

namespace win::wave::alsa {

// ALSA's own messages go to standard error with a prefix; repeats are
// summed up. While a QuietScope lives on a thread, its messages are dropped
// (probing devices fails by design on some PCMs).
void InstallErrorHandler();
class QuietScope {
public:
    QuietScope();
    ~QuietScope();
    QuietScope(const QuietScope&) = delete;
    QuietScope& operator=(const QuietScope&) = delete;
};

// The result code for a failed ALSA open or setup (a negative errno).
MMRESULT ResultOf(int error);

snd_pcm_format_t SampleFormat(const WAVEFORMATEX& format);

// A PCM handle that closes itself.
struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

// Opens `name` for the direction; `flags` as snd_pcm_open takes them.
int OpenPcm(const std::string& name, Direction direction, int flags, PcmHandle& pcm);

// Opens the PCM `name` in `format` and wraps it as a stream.
MMRESULT OpenStream(const std::string& name, Direction direction, const WAVEFORMATEX& format,
                    std::unique_ptr<Stream>& stream);

}  // namespace win::wave::alsa
