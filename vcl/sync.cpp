/*
 * Forwards each TCriticalSection call to the matching platform critical-section function on the
 * one embedded section.
 */
#include "vcl/sync.h"

namespace vcl {

TCriticalSection::TCriticalSection() { win::InitializeCriticalSection(&FSection); }

TCriticalSection::~TCriticalSection() { win::DeleteCriticalSection(&FSection); }

void TCriticalSection::Acquire() { win::EnterCriticalSection(&FSection); }

void TCriticalSection::Release() { win::LeaveCriticalSection(&FSection); }

// Turns the platform's BOOL result into bool.
bool TCriticalSection::TryEnter() { return win::TryEnterCriticalSection(&FSection) != win::FALSE; }

}  // namespace vcl
