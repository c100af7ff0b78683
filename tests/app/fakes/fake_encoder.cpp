// A stand-in for the outside encoder program: it records how it was started
// (the program name it was given, its arguments, its current folder) and the
// "FileList" it finds in the encoder's registry key, then exits.
//
// Its environment steers it:
//   NV_FAKE_RECORD     the file the record goes to; without it, the file
//                      "nv_fake_encoder.record" in its current folder
//   NV_FAKE_HOLD       a FIFO it reads one byte from (or its end) before it
//                      exits, so a test decides when it ends
//   NV_FAKE_EXIT_CODE  its exit code (0 by default)
//
// The record is a run of fields, each ended by a zero byte, in pairs: a name
// ("program", "folder", "argument", "descriptor" for each open file
// descriptor, "FileList") and its value.
#include "platform/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

void Add(std::string& record, const std::string& name, const std::string& value)
{
    record += name;
    record += '\0';
    record += value;
    record += '\0';
}

// The "FileList" value as the encoder program reads it; false when missing.
bool ReadFileList(std::string& text)
{
    win::HKEY key{};
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "SOFTWARE\\Norvane\\Norvane MP3 Encoder", 0, win::KEY_READ, &key) !=
        win::ERROR_SUCCESS)
        return false;
    win::DWORD type = 0;
    win::DWORD size = 0;
    bool found = win::RegQueryValueExA(key, "FileList", nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
                 type == win::REG_SZ;
    if (found) {
        std::vector<win::BYTE> data(size + 1);
        found = win::RegQueryValueExA(key, "FileList", nullptr, &type, data.data(), &size) == win::ERROR_SUCCESS;
        text.assign(reinterpret_cast<const char*>(data.data()), size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
    }
    win::RegCloseKey(key);
    return found;
}

void WaitForRelease(const char* fifo)
{
    const int fd = ::open(fifo, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace

int main(int argc, char** argv)
{
    if (const char* fifo = std::getenv("NV_FAKE_HOLD")) WaitForRelease(fifo);

    std::string record;
    Add(record, "program", argv[0]);
    std::error_code ignored;
    Add(record, "folder", std::filesystem::current_path(ignored).string());
    for (int i = 1; i < argc; ++i) Add(record, "argument", argv[i]);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored))
        Add(record, "descriptor", entry.path().filename().string());
    std::string fileList;
    if (ReadFileList(fileList)) Add(record, "FileList", fileList);

    const char* path = std::getenv("NV_FAKE_RECORD");
    std::ofstream(path ? path : "nv_fake_encoder.record", std::ios::binary | std::ios::trunc) << record;
    const char* exitCode = std::getenv("NV_FAKE_EXIT_CODE");
    return exitCode ? std::atoi(exitCode) : 0;
}
