/*
 * Tests the lookup that turns an engine message number into its stored English text. The first
 * test pairs each named constant with its number and expected text. The second checks numbers that
 * have no text. The third reads one text straight from the program's string table through
 * LoadStringA, showing the table is registered at start-up.
 */
#include "engine/base/engine_messages.h"

#include "platform/system.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each name the components use gives the text its number stands for, exactly
// as stored (two apostrophes where the table has them).
TEST(LoadEngineMessage, EachNameGivesItsText)
{
    // Each row checks both that the constant equals its number and that the lookup returns the
    // exact stored text.
    const struct {
        int message;
        int number;
        const char* text;
    } cases[] = {
        {mm::MsgUnknown, 6, "Unknown"},
        {mm::MsgPropertyWhileOpen, 60, "Change to property while device was open"},
        {mm::MsgInvalidDeviceId, 61, "Invalid DeviceID"},
        {mm::MsgInvalidConverterFormat, 62, "Invalid WaveFormat"},
        {mm::MsgNoHeaderMemory, 64, "Unable to allocate memory for wave header"},
        {mm::MsgCannotPlayFormat, 70, "The actual device can''t play this format"},
        {mm::MsgUnableToStart, 80, "Unable to start device"},
        {mm::MsgFillError, 81, "Error filling wave buffer"},
        {mm::MsgUnknownError, 86, "Specified error number is out of range (unknown error)"},
        {mm::MsgCannotRecordFormat, 87, "The actual device can''t record this format"},
        {mm::MsgCouldNotCreateThread, 88, "Could not create thread"},
        {mm::MsgInvalidFormat, 89, "Invalid wave format"},
        {mm::MsgErrorReading, 130, "Error reading wave file"},
        {mm::MsgInvalidWaveFile, 133, "Invalid wave file..."},
        {mm::MsgIOBuffer, 137, "Unable to setup file IO buffer"},
        {mm::MsgUnableToOpenWaveFile, 138, "Unable to open wave file"},
        {mm::MsgUnableToCreate, 139, "Unable to create wave file"},
        {mm::MsgSeek, 147, "Error seeking file position"},
        {mm::MsgNoRecordingDevice, 160, "No wave audio recording device found"},
        {mm::MsgNoPlayingDevice, 161, "No wave audio playing device found"},
        {mm::MsgUnableToOpenDevice, 162, "Unable to open device"},
        {mm::MsgUnableToClose, 163, "Unable to close device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message, c.number) << c.text;
        EXPECT_EQ(mm::LoadEngineMessage(c.number), c.text) << c.number;
    }
}

TEST(LoadEngineMessage, NumberWithoutTextIsEmpty)
{
    // 59 lies between the table entries 6 and 60, and 65535 is far above the table; both give
    // empty text.
    EXPECT_EQ(mm::LoadEngineMessage(59), "");
    EXPECT_EQ(mm::LoadEngineMessage(65535), "");
    // The next test reads message 61 at string id 28061, so ids sit 28000 above the numbers. This
    // text is placed at 27999, where -1 would land, and the lookup must still return nothing.
    win::RegisterStringResource(27999, "another unit's text");
    EXPECT_EQ(mm::LoadEngineMessage(-1), "");  // never a text below the table
}

// The texts live in the program's string table, where any unit can read them.
TEST(LoadEngineMessage, TableIsInTheStringTableAtStartUp)
{
    char buffer[256];
    // Reads id 28061 directly, without LoadEngineMessage; a length of zero or less becomes an
    // empty string.
    const int length = win::LoadStringA(win::GetModuleHandleA(nullptr), 28061, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, length > 0 ? length : 0), "Invalid DeviceID");
}

}  // namespace
