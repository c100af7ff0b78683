// A self-contained ALSA configuration for tests: ALSA's `file` plugin over a
// `null` PCM defined here, so captures read a raw file and playbacks write
// one, with no card and no user or system configuration involved.
//
//     nv::test::AlsaTestConfig alsa{
//         {.name = "mic", .infile = "/path/in.raw"},                          // capture
//         {.name = "speaker", .direction = nv::test::AlsaPcmKind::Playback,
//          .outfile = "/path/out.raw"},
//     };
//
// The constructor writes the file into a fresh temporary folder and sets
// ALSA_CONFIG_PATH: create it before the first ALSA call of the process (each
// TEST runs in a process of its own). The PCMs appear in ALSA's hints, in the
// given order, with their direction; `default` (the mapper) is the first
// capture PCM's input together with the first playback PCM's output, and is
// not in the hints.
//
// Traits of these PCMs: unpaced; past the end of the input a read still
// succeeds (the driver clears each buffer first, so it yields silence), so
// record a known length.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace nv::test {

enum class AlsaPcmKind { Capture, Playback, Both };

struct AlsaTestPcm {
    std::string name = {};
    AlsaPcmKind direction = AlsaPcmKind::Capture;
    std::string infile = {};       // read by captures (silence without one)
    std::string outfile = {};      // written by playbacks ("/dev/null" when empty)
    std::string description = {};  // the hint's text; the name when empty
};

class AlsaTestConfig {
public:
    AlsaTestConfig(std::initializer_list<AlsaTestPcm> pcms) : AlsaTestConfig(std::vector<AlsaTestPcm>(pcms)) {}
    explicit AlsaTestConfig(const std::vector<AlsaTestPcm>& pcms)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nv-alsa-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = pattern;
        path_ = dir_ / "asound.conf";
        std::ofstream out(path_);
        out << "pcm.null {\n    type null\n}\n";
        const AlsaTestPcm* capture = nullptr;
        const AlsaTestPcm* playback = nullptr;
        for (const AlsaTestPcm& pcm : pcms) {
            out << Pcm(pcm.name, pcm.infile, pcm.outfile, Hint(pcm));
            if (!capture && pcm.direction != AlsaPcmKind::Playback) capture = &pcm;
            if (!playback && pcm.direction != AlsaPcmKind::Capture) playback = &pcm;
        }
        out << Pcm("default", capture ? capture->infile : "", playback ? playback->outfile : "", "");
        out.close();
        setenv("ALSA_CONFIG_PATH", path_.c_str(), 1);
    }
    ~AlsaTestConfig()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    AlsaTestConfig(const AlsaTestConfig&) = delete;
    AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    const std::filesystem::path& path() const { return path_; }

private:
    static std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

    static std::string Hint(const AlsaTestPcm& pcm)
    {
        const std::string text = pcm.description.empty() ? pcm.name : pcm.description;
        const char* ioid = pcm.direction == AlsaPcmKind::Capture    ? "|IOIDInput"
                           : pcm.direction == AlsaPcmKind::Playback ? "|IOIDOutput"
                                                                    : "";
        return "    hint {\n        show on\n        description " + Quoted(text + ioid) + "\n    }\n";
    }

    static std::string Pcm(const std::string& name, const std::string& infile, const std::string& outfile,
                           const std::string& hint)
    {
        std::string text = "pcm." + name + " {\n    type file\n    slave.pcm \"null\"\n    format \"raw\"\n";
        text += "    file " + Quoted(outfile.empty() ? "/dev/null" : outfile) + "\n";
        if (!infile.empty()) text += "    infile " + Quoted(infile) + "\n";
        return text + hint + "}\n";
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace nv::test
