// The hand-off to the outside encoder program through its registry key: the
// list of track files it is to encode, the command line that starts it, and
// the file names of the encoder libraries and help file written at every
// start.
#pragma once

#include "vcl/classes.h"
#include "vcl/exception.h"

#include <cstddef>
#include <span>
#include <string>

namespace nv {

inline const std::string kEncoderKey = "\\SOFTWARE\\Norvane\\Norvane MP3 Encoder";

// The encoder program's folder and file name when the key has none.
inline const std::string kDefaultEncoderPath = "./";
inline const std::string kDefaultEncoderFilename = "NorvaneMP3EncoderDemo.exe";

// The command line's buffer: up to 511 characters and the terminating zero.
constexpr std::size_t EncoderCommandBufferSize = 512;
using EncoderCommandBuffer = std::span<char, EncoderCommandBufferSize>;

// The hand-off to the encoder program failed; the message says why, in
// words for the user, and where the settings that name the program are.
class EEncoderError : public vcl::Exception {
public:
    using vcl::Exception::Exception;
};

// A command line that cannot be built: one that does not fit the buffer
// (refused rather than cut, since a cut line names another program or
// another file), or a relative Path under a program folder that a command
// line cannot name.
class EEncoderCommandRefused : public EEncoderError {
public:
    using EEncoderError::EEncoderError;
};

// The encoder program the command line names cannot be started: it is not
// there, or it may not or cannot be run.
class EEncoderNotStarted : public EEncoderError {
public:
    using EEncoderError::EEncoderError;
};

// The line closing every EEncoderError's message: where the encoder program's
// folder and file name are kept.
std::string EncoderSettingsHint();

// Writes the lines of List as "FileList", each followed by a carriage return
// and a line feed (the last one too); empty text for an empty list.
void SaveFileList(const vcl::TStringList& List);

// Fills Buffer with the encoder program's command line and returns it: "Path"
// (default "./"), a '/' and "Filename" (default "NorvaneMP3EncoderDemo.exe"),
// unquoted and with no arguments. A relative Path is taken from the
// recorder program's own folder, not from the current folder (which the
// output-folder dialog moves to any folder the user browses, downloads
// among them); that folder is quoted when the command-line rules would
// split it. EEncoderCommandRefused when the line has more than 511
// characters; Buffer is then left empty.
char* BuildEncoderCommand(EncoderCommandBuffer Buffer);

// The start-up write: "FhGEncoder", "TarnEnc", "LameEnc", "BladeEnc" and
// "MP3Help", in this order, each replacing what the key held.
void WriteEncoderFileNames();

}  // namespace nv
