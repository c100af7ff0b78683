// The encoder bridge's start and end, in the order the program runs them:
// after the settings helper has started, the wrapper library is looked for
// (its message may show), the LAME settings record is made and the encoder
// file names are written; at exit the record goes, then the library, before
// the settings helper saves its trace.
#pragma once

#include "app/encoder_registry.h"
#include "vcl/classes.h"

namespace nv {

class TNVLameEncoder;

// The hand-off of the MP3 command: Files written as "FileList", the encoder
// program's command line built in Buffer, the program started shown and
// waited for on this thread. After "FileList" was written:
// EEncoderCommandRefused for a command line that cannot be built,
// EEncoderNotStarted for a program that cannot be started, each naming it.
void RunEncoder(const vcl::TStringList& Files, EncoderCommandBuffer Buffer);

void InitializeEncoderBridge();
void FinalizeEncoderBridge();

// The LAME settings record of this run; null outside the two calls above.
const TNVLameEncoder* LameEncoder();

}  // namespace nv
