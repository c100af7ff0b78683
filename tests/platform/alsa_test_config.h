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
// TEST runs in a process of its own). Each PCM is a sound card of that id,
// hinted in the given order, with its direction, under each of its plugins
// as a card's devices are ("hw:CARD=mic,DEV=0"); all of them open the same
// file PCM. `default` is the first capture PCM's input together with the
// first playback PCM's output, and is not in the hints: the wave devices are
// `default` (device 0), then the cards in the given order.
//
// Traits of these PCMs: unpaced; past the end of the input a read still
// succeeds (the driver clears each buffer first, so it yields silence), so
// record a known length.
#pragma once

#include <algorithm>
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
    std::string infile = {};                    // read by captures (silence without one)
    std::string outfile = {};                   // written by playbacks ("/dev/null" when empty)
    std::string description = {};               // the hint's text; the name when empty
    std::vector<std::string> plugins = {"hw"};  // the plugins the card is hinted under
    bool card = true;                           // false: a software PCM, hinted under its own name
};

// What else the configuration holds, as a system's own may.
struct AlsaTestSystem {
    bool nullHinted = false;   // `null` in the hints, first, as the system's alsa.conf hints it
    bool defaultOpens = true;  // false: `default` leads to a card that is not there
};

class AlsaTestConfig {
public:
    AlsaTestConfig(std::initializer_list<AlsaTestPcm> pcms) : AlsaTestConfig(std::vector<AlsaTestPcm>(pcms)) {}
    explicit AlsaTestConfig(const std::vector<AlsaTestPcm>& pcms, AlsaTestSystem system = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "nv-alsa-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        dir_ = pattern;
        path_ = dir_ / "asound.conf";
        std::ofstream out(path_);
        out << "pcm.null {\n    type null\n";
        if (system.nullHinted)
            out << "    hint {\n        show on\n        description "
                << Quoted("Discard all samples (playback) or generate zero samples (capture)") << "\n    }\n";
        out << "}\n";
        const AlsaTestPcm* capture = nullptr;
        const AlsaTestPcm* playback = nullptr;
        std::vector<std::string> plugins;
        for (const AlsaTestPcm& pcm : pcms) {
            if (!pcm.card) {
                out << "pcm."
                    << Pcm(pcm.name, pcm.infile, pcm.outfile,
                           "    hint {\n        show on\n        description " + Quoted(Hint(pcm)) + "\n    }\n");
                continue;
            }
            out << "nvcard.pcm." << Pcm(pcm.name, pcm.infile, pcm.outfile);
            out << "nvcard.hint." << pcm.name << " " << Quoted(Hint(pcm)) << "\n";
            for (const std::string& plugin : pcm.plugins) {
                // The card's own default names no device, as ALSA hints it.
                const std::string device = plugin == "sysdefault" ? "" : ",DEV=0";
                out << "pcm." << Quoted(plugin + ":CARD=" + pcm.name + device) << " {}\n";
                if (std::find(plugins.begin(), plugins.end(), plugin) == plugins.end()) plugins.push_back(plugin);
            }
            if (!capture && pcm.direction != AlsaPcmKind::Playback) capture = &pcm;
            if (!playback && pcm.direction != AlsaPcmKind::Capture) playback = &pcm;
        }
        for (const std::string& plugin : plugins) out << CardPlugin(plugin);
        if (system.defaultOpens)
            out << "pcm." << Pcm("default", capture ? capture->infile : "", playback ? playback->outfile : "");
        else
            out << "pcm.default {\n    type hw\n    card \"NvNoSuchCard\"\n}\n";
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
        return text + ioid;
    }

    static std::string Pcm(const std::string& name, const std::string& infile, const std::string& outfile,
                           const std::string& hint = {})
    {
        std::string text = name + " {\n    type file\n    slave.pcm \"null\"\n    format \"raw\"\n";
        text += "    file " + Quoted(outfile.empty() ? "/dev/null" : outfile) + "\n";
        if (!infile.empty()) text += "    infile " + Quoted(infile) + "\n";
        return text + hint + "}\n";
    }

    // A plugin taking a card's id as ALSA's card plugins do: "plugin:CARD=id"
    // opens the card's file PCM and is hinted with the card's text. ALSA
    // lists a card's plugins only for real cards, so the hinted names are
    // entries of their own (above), which ALSA expands through this one.
    static std::string CardPlugin(const std::string& plugin)
    {
        return "pcm." + plugin +
               " {\n    @args [ CARD DEV ]\n    @args.CARD { type string }\n"
               "    @args.DEV { type integer default 0 }\n    type empty\n"
               "    slave.pcm { @func refer name { @func concat strings [ \"nvcard.pcm.\" $CARD ] } }\n"
               "    hint {\n        show on\n"
               "        description { @func refer name { @func concat strings [ \"nvcard.hint.\" $CARD ] } }\n"
               "    }\n}\n";
    }

    std::filesystem::path dir_;
    std::filesystem::path path_;
};

}  // namespace nv::test
