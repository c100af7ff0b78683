/*
 * Connects the recorder to the outside MP3 encoder. RunEncoder saves the file list, builds the
 * command line and starts the program, turning a start error into EEncoderNotStarted with a reason
 * in words. Initialisation loads the wrapper library, creates the LAME record and writes the
 * encoder file names; finalisation frees the record and the library in reverse order.
 */
#include "app/encoder_bridge.h"

#include "app/encoder_library.h"
#include "app/encoder_registry.h"
#include "app/lame_encoder.h"
#include "app/process_runner.h"
#include "platform/kernel.h"
#include "platform/process.h"

#include <memory>
#include <string>

namespace nv {

namespace {

std::unique_ptr<TNVLameEncoder>& LameEncoderInstance()
{
    // This lives from InitializeEncoderBridge to FinalizeEncoderBridge; LameEncoder hands out its
    // pointer without ownership.
    static std::unique_ptr<TNVLameEncoder> instance;
    return instance;
}

// Why a program was not started, from the process layer's error.
std::string WhyNotStarted(win::DWORD Error)
{
    switch (Error) {
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND: return "there is no such program";
    case win::ERROR_ACCESS_DENIED: return "it may not be run";
    case win::ERROR_BAD_EXE_FORMAT: return "it is not a program this system can run";
    case win::ERROR_NOT_ENOUGH_MEMORY:
    case win::ERROR_OUTOFMEMORY: return "there is not enough memory to start it";
    // An unlisted code is shown by number; for example, 1234 reads "error 1234".
    default: return "error " + std::to_string(Error);
    }
}

}  // namespace

void RunEncoder(const vcl::TStringList& Files, EncoderCommandBuffer Buffer)
{
    SaveFileList(Files);
    const std::string command = BuildEncoderCommand(Buffer);
    // BuildEncoderCommand has already thrown EEncoderCommandRefused for a line it could not build,
    // after the file list was saved. Only a start error other than ERROR_SUCCESS raises here.
    const win::DWORD error = RunAndWait(command, 2);
    if (error != win::ERROR_SUCCESS)
        throw EEncoderNotStarted("Can not start the MP3 encoder \"" + command + "\": " + WhyNotStarted(error) +
                                 ".\n\n" + EncoderSettingsHint());
}

void InitializeEncoderBridge()
{
    // The library named before this start's write: after the first start,
    // the one the previous start wrote.
    LoadFhGEncoder();
    LameEncoderInstance() = std::make_unique<TNVLameEncoder>();
    WriteEncoderFileNames();
}

void FinalizeEncoderBridge()
{
    // The record goes before the library, the reverse of start-up.
    LameEncoderInstance().reset();
    FreeFhGEncoder();
}

const TNVLameEncoder* LameEncoder() { return LameEncoderInstance().get(); }

}  // namespace nv
