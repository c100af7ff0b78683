// What the fake encoder program (tests/app/fakes/fake_encoder.cpp) recorded
// of how it was started, and where the fakes lie.
#pragma once

#include "tests/support/test_paths.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace nv::testing {

// The fake encoder program under the encoder's default file name, and the
// fake wrapper libraries, lie beside the test programs.
inline std::string FakesFolder() { return TestBinaryDir(); }
inline std::string FakeEncoderPath() { return FakesFolder() + "/NorvaneMP3EncoderDemo.exe"; }

// Where the fake writes its record when the environment names no file, in
// its current folder.
inline const std::string kFakeEncoderRecordName = "nv_fake_encoder.record";

struct FakeEncoderRecord {
    std::string program;  // the program name it was given (argv[0])
    std::string folder;   // its current folder
    std::vector<std::string> arguments;
    std::vector<int> descriptors;         // its open file descriptors
    std::optional<std::string> fileList;  // "FileList" of the encoder key, when there was one
};

// The record at `path`; nullopt when the fake wrote none there.
inline std::optional<FakeEncoderRecord> ReadFakeEncoderRecord(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) return std::nullopt;  // cut short
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() % 2 != 0) return std::nullopt;
    FakeEncoderRecord record;
    for (std::size_t i = 0; i < fields.size(); i += 2) {
        const std::string& name = fields[i];
        const std::string& value = fields[i + 1];
        if (name == "program")
            record.program = value;
        else if (name == "folder")
            record.folder = value;
        else if (name == "argument")
            record.arguments.push_back(value);
        else if (name == "descriptor")
            record.descriptors.push_back(std::stoi(value));
        else if (name == "FileList")
            record.fileList = value;
    }
    return record;
}

}  // namespace nv::testing
