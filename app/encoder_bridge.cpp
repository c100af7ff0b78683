#include "app/encoder_bridge.h"

#include "app/encoder_library.h"
#include "app/encoder_registry.h"
#include "app/lame_encoder.h"
#include "app/process_runner.h"

#include <memory>

namespace nv {

namespace {

std::unique_ptr<TNVLameEncoder>& LameEncoderInstance()
{
    static std::unique_ptr<TNVLameEncoder> instance;
    return instance;
}

}  // namespace

bool RunEncoder(const vcl::TStringList& Files, EncoderCommandBuffer Buffer)
{
    SaveFileList(Files);
    return RunAndWait(BuildEncoderCommand(Buffer), 2);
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
    LameEncoderInstance().reset();
    FreeFhGEncoder();
}

const TNVLameEncoder* LameEncoder() { return LameEncoderInstance().get(); }

}  // namespace nv
