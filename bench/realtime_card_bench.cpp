// How well the real-time file sound card keeps real time: captures and plays
// at once, through the wave functions, for the seconds given (600 unless
// told), timing every record of 100 ms as it comes back, and prints how far
// the last record's time is from the sound before it (the drift; positive:
// slower than real time). The card should drift less than 50 ms.
//   build/bench/realtime_card_bench [seconds]
#include "tests/support/realtime_card.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 600;
    std::string folder = (std::filesystem::temp_directory_path() / "realtime-card-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 2;
    const std::string album = folder + "/capture.raw";
    if (std::system(("sox -n -r 44100 -c 2 -b 16 -e signed -t raw '" + album + "' synth 5 sine 440").c_str()) != 0)
        return 2;
    nv::testing::UseRealtimeCard(folder);

    nv::testing::RealtimeRun capture, playback;
    std::thread recording([&] { capture = nv::testing::MeasureCapture(seconds); });
    playback = nv::testing::MeasurePlayback(seconds);
    recording.join();
    std::filesystem::remove_all(folder);

    std::printf("capture:  %.1f s, drift %+.1f ms%s\n", capture.seconds, capture.drift * 1000,
                capture.complete ? "" : " (incomplete)");
    std::printf("playback: %.1f s, drift %+.1f ms%s\n", playback.seconds, playback.drift * 1000,
                playback.complete ? "" : " (incomplete)");
    const bool held =
        capture.complete && playback.complete && std::abs(capture.drift) < 0.05 && std::abs(playback.drift) < 0.05;
    std::printf("%s\n", held ? "real time held" : "real time NOT held");
    return held ? 0 : 1;
}
