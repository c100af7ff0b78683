// Plays an arbitrary file through the whole player chain (wave-file stage,
// ADPCM stage, PCM converter over our compression manager, wave output) into
// an unpaced virtual output device. The input's last bytes choose the time
// format, whether positions are kept, a seek while playing, and a stop and
// restart; the file is the input itself. A playback must end, with OnStop
// once for every OnStart, and leave the player closed.
#include "engine/format/acm_binding.h"
#include "engine/transport/wave_player.h"
#include "fuzz/fuzz_input.h"
#include "platform/acm/acm_module.h"
#include "tests/support/vcl_testing.h"
#include "tests/support/virtual_driver.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using fuzz::Check;

std::uint8_t TailByte(const std::uint8_t* data, std::size_t size, std::size_t back)
{
    return size > back ? data[size - 1 - back] : 0;
}

struct Setup {
    Setup()
    {
        win::RegisterCompressionManager();
        mm::BindCompressionManager();
    }
    vcl::testing::MessageBoxRecorder boxes;  // failures handled by the output show no box
};

bool WaitUntilClosed(mm::TMMWavePlayer& player, const int& starts, const int& stops)
{
    return vcl::testing::PumpUntil([&] { return player.State() == mm::dsClosed && stops >= starts; },
                                   std::chrono::seconds(20));
}

void Play(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t flags = TailByte(data, size, 0);
    const std::uint8_t where = TailByte(data, size, 1);
    // A device of its own for each input: a virtual device keeps all it played.
    win::wave::ScopedVirtualDriver driver;
    driver->AddDevice({.name = "Fuzz speaker", .direction = win::wave::Direction::Output});
    mm::TMMWavePlayer player(nullptr);
    int starts = 0;
    int stops = 0;
    player.OnStart = [&](vcl::TObject*) { ++starts; };
    player.OnStop = [&](vcl::TObject*) { ++stops; };
    player.SetTimeFormat(static_cast<mm::TMMTimeFormats>(flags % 3));
    player.SetResetPosition((flags & 0x04) == 0);
    player.SetAutoConvert((flags & 0x08) == 0);
    try {
        player.SetFileName(path);
    } catch (const vcl::Exception&) {
        return;  // not a wave file the engine reads
    }
    try {
        player.Start();
        if (flags & 0x10) {
            const std::int32_t size32 = player.Wave()->DataSize();
            player.SetPosition(static_cast<std::int32_t>(std::int64_t{size32} * where / 256));
        }
        if (flags & 0x20) {
            player.Stop();
            player.Start();
        }
    } catch (const vcl::Exception&) {
        // A clear error: the chain refused the file.
    }
    Check(WaitUntilClosed(player, starts, stops));
    Check(stops >= starts && stops <= starts + 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Setup setup;
    const fuzz::InputFile input("player_fuzz", data, size);
    if (input.Written()) Play(input.Path(), data, size);
    return 0;
}
