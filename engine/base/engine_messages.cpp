// The engine's message table, put into the program's string table at start-up.
#include "engine/base/engine_utils.h"

#include "platform/system.h"

#include <mutex>

namespace mm {

namespace {

struct TEngineMessage {
    int number;
    const char* text;
};

constexpr TEngineMessage EngineMessages[] = {
    {6, "Unknown"},
    {60, "Change to property while device was open"},
    {61, "Invalid DeviceID"},
    {62, "Invalid WaveFormat"},
    {64, "Unable to allocate memory for wave header"},
    {70, "The actual device can''t play this format"},
    {80, "Unable to start device"},
    {81, "Error filling wave buffer"},
    {86, "Specified error number is out of range (unknown error)"},
    {87, "The actual device can''t record this format"},
    {88, "Could not create thread"},
    {89, "Invalid wave format"},
    {130, "Error reading wave file"},
    {133, "Invalid wave file..."},
    {137, "Unable to setup file IO buffer"},
    {138, "Unable to open wave file"},
    {139, "Unable to create wave file"},
    {147, "Error seeking file position"},
    {160, "No wave audio recording device found"},
    {161, "No wave audio playing device found"},
    {162, "Unable to open device"},
    {163, "Unable to close device"},
};

// Registers the table when the engine's units initialise.
const bool engineMessagesRegistered = (RegisterEngineMessages(), true);

}  // namespace

void RegisterEngineMessages() {
    static std::once_flag registered;
    std::call_once(registered, [] {
        for (const TEngineMessage& message : EngineMessages)
            win::RegisterStringResource(EngineMessageBase + message.number, message.text);
    });
}

}  // namespace mm
