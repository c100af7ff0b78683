#include "app/encoder_registry.h"

#include "app/nv_registry.h"
#include "platform/system.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace nv {

namespace {

std::string ReadText(const std::string& Name, const std::string& Default)
{
    vcl::Variant value;
    RegReadValue(NVRegistryRoot, kEncoderKey, Name, vcl::Variant(Default), value);
    return value.AsString();
}

// The program's folder at the start of a command line's first argument,
// which ends at a blank outside double quotes and drops the quotes: quoted
// when it holds a blank or a tab. A double quote cannot be written there.
// A command line in a message: whole up to 64 characters, the rest cut.
std::string CommandForMessage(const std::string& Command)
{
    constexpr std::size_t shown = 64;
    return Command.size() <= shown ? Command : Command.substr(0, shown) + "...";
}

std::string ProgramFolderForCommandLine()
{
    const std::string folder = win::ProgramFolder();
    if (folder.empty() || folder.find('"') != std::string::npos)
        throw EEncoderCommandRefused("The recorder's own folder \"" + folder +
                                     "\" cannot begin the MP3 encoder's command line.\n\n" + EncoderSettingsHint());
    return folder.find_first_of(" \t") == std::string::npos ? folder + "/" : "\"" + folder + "/\"";
}

}  // namespace

std::string EncoderSettingsHint()
{
    return "Its folder and file name are the values \"Path\" and \"Filename\" of the registry key "
           "\"HKEY_CURRENT_USER" +
           kEncoderKey + "\".";
}

void SaveFileList(const vcl::TStringList& List)
{
    std::string text;
    for (const std::string& line : List.Lines()) text += line + "\r\n";
    RegWriteValue(NVRegistryRoot, kEncoderKey, "FileList", vcl::Variant(std::move(text)));
}

char* BuildEncoderCommand(EncoderCommandBuffer Buffer)
{
    Buffer[0] = '\0';
    std::string path = ReadText("Path", kDefaultEncoderPath);
    const std::string filename = ReadText("Filename", kDefaultEncoderFilename);
    if (path.empty() || path.front() != '/') path = ProgramFolderForCommandLine() + path;
    const std::string command = path + "/" + filename;
    if (command.size() >= Buffer.size())
        throw EEncoderCommandRefused("The MP3 encoder's command line \"" + CommandForMessage(command) + "\" has " +
                                     std::to_string(command.size()) + " characters; it can have " +
                                     std::to_string(Buffer.size() - 1) + " at most.\n\n" + EncoderSettingsHint());
    std::memcpy(Buffer.data(), command.c_str(), command.size() + 1);
    return Buffer.data();
}

void WriteEncoderFileNames()
{
    const std::pair<const char*, const char*> names[] = {
        {"FhGEncoder", "nvfhgencr.dll"}, {"TarnEnc", "tarn_enc.dll"},  {"LameEnc", "lame_enc.dll"},
        {"BladeEnc", "bladeenc.dll"},    {"MP3Help", "nvfhgencr.hlp"},
    };
    for (const auto& [name, file] : names) RegWriteValue(NVRegistryRoot, kEncoderKey, name, vcl::Variant(file));
}

}  // namespace nv
