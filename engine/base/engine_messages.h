// The engine's message table: numbered texts that the components build their
// exceptions and error reports from. Each text is resource 28000 + number of
// the program's string table. A component names a text by one of the numbers
// below, never by a number of its own, so that one name always means one text.
#pragma once

#include "platform/win_types.h"

#include <string>

namespace mm {

inline constexpr win::UINT EngineMessageBase = 28000;

// A wave object without a format.
inline constexpr int MsgUnknown = 6;
// A device or player property set while the device is open.
inline constexpr int MsgPropertyWhileOpen = 60;
inline constexpr int MsgInvalidDeviceId = 61;
// The PCM converter given a target that is not PCM.
inline constexpr int MsgInvalidConverterFormat = 62;
// A buffer record that the pool could not supply.
inline constexpr int MsgNoHeaderMemory = 64;
inline constexpr int MsgCannotPlayFormat = 70;
inline constexpr int MsgUnableToStart = 80;
// A playback refill that gave no data although more was announced.
inline constexpr int MsgFillError = 81;
// A driver error number without a text.
inline constexpr int MsgUnknownError = 86;
inline constexpr int MsgCannotRecordFormat = 87;
inline constexpr int MsgCouldNotCreateThread = 88;
// A device opened without a format.
inline constexpr int MsgInvalidFormat = 89;
inline constexpr int MsgErrorReading = 130;
inline constexpr int MsgInvalidWaveFile = 133;
inline constexpr int MsgIOBuffer = 137;
// The wave object (re)opening its file.
inline constexpr int MsgUnableToOpenWaveFile = 138;
inline constexpr int MsgUnableToCreate = 139;
inline constexpr int MsgSeek = 147;
inline constexpr int MsgNoRecordingDevice = 160;
inline constexpr int MsgNoPlayingDevice = 161;
// A device whose open notice did not come in time.
inline constexpr int MsgUnableToOpenDevice = 162;
inline constexpr int MsgUnableToClose = 163;

// The text of message `number`; empty when the number has no text.
std::string LoadEngineMessage(int number);
// Puts the table into the string table; done at start-up, and again harmlessly.
void RegisterEngineMessages();

}  // namespace mm
