// The engine's message table, put into the program's string table at start-up.
#include "engine/base/engine_messages.h"

#include "platform/system.h"

#include <cstddef>
#include <iterator>
#include <mutex>

namespace mm {

namespace {

// LoadStringA copies at most this many characters less one; a longer text comes back cut short.
constexpr int MessageBufferSize = 1024;

// `number` is relative to EngineMessageBase, so 70 becomes resource 28070.
struct TEngineMessage {
    int number;
    const char* text;
};

// The texts as stored, doubled apostrophes included.
constexpr TEngineMessage EngineMessages[] = {
    {MsgUnknown, "Unknown"},
    {MsgPropertyWhileOpen, "Change to property while device was open"},
    {MsgInvalidDeviceId, "Invalid DeviceID"},
    {MsgInvalidConverterFormat, "Invalid WaveFormat"},
    {MsgNoHeaderMemory, "Unable to allocate memory for wave header"},
    {MsgCannotPlayFormat, "The actual device can''t play this format"},
    {MsgUnableToStart, "Unable to start device"},
    {MsgFillError, "Error filling wave buffer"},
    {MsgUnknownError, "Specified error number is out of range (unknown error)"},
    {MsgCannotRecordFormat, "The actual device can''t record this format"},
    {MsgCouldNotCreateThread, "Could not create thread"},
    {MsgInvalidFormat, "Invalid wave format"},
    {MsgErrorReading, "Error reading wave file"},
    {MsgInvalidWaveFile, "Invalid wave file..."},
    {MsgIOBuffer, "Unable to setup file IO buffer"},
    {MsgUnableToOpenWaveFile, "Unable to open wave file"},
    {MsgUnableToCreate, "Unable to create wave file"},
    {MsgSeek, "Error seeking file position"},
    {MsgNoRecordingDevice, "No wave audio recording device found"},
    {MsgNoPlayingDevice, "No wave audio playing device found"},
    {MsgUnableToOpenDevice, "Unable to open device"},
    {MsgUnableToClose, "Unable to close device"},
};

// Two entries of one number would leave one of them unreachable.
constexpr bool NumbersAreUnique()
{
    for (std::size_t i = 0; i < std::size(EngineMessages); ++i)
        for (std::size_t j = i + 1; j < std::size(EngineMessages); ++j)
            if (EngineMessages[i].number == EngineMessages[j].number) return false;
    return true;
}
// Being evaluated at compile time, a duplicate number stops the build instead of failing silently
// at run time.
static_assert(NumbersAreUnique(), "each message number has one text");

// Registers the table when the engine's units initialise.
const bool engineMessagesRegistered = (RegisterEngineMessages(), true);

}  // namespace

void RegisterEngineMessages()
{
    // Both the start-up initialiser and every LoadEngineMessage call pass through here. call_once
    // registers the table exactly once, even when several threads call at the same time.
    static std::once_flag registered;
    std::call_once(registered, [] {
        for (const TEngineMessage& message : EngineMessages)
            win::RegisterStringResource(EngineMessageBase + message.number, message.text);
    });
}

std::string LoadEngineMessage(int number)
{
    RegisterEngineMessages();
    // Rejected numbers return empty without querying the string table.
    if (number < 0 || number > 0xFFFF) return std::string();  // outside the table's range
    char buffer[MessageBufferSize];
    const auto id = static_cast<win::UINT>(EngineMessageBase + number);
    // LoadStringA returns the number of characters copied, and 0 when no resource has this id;
    // that case gives the empty result, which is how numbers missing from the table show.
    const int length = win::LoadStringA(win::GetModuleHandleA(nullptr), id, buffer, MessageBufferSize);
    return length > 0 ? std::string(buffer, length) : std::string();
}

}  // namespace mm
