// CopyStringToCallerBuffer: how the C interface hands a text out to the game. The game passes a
// buffer and its length; the text goes out as UTF-8 with a terminator when it fits, and the length
// always comes back as the bytes needed (terminator included), so a null buffer asks for the size.
#pragma once

#include "CoreTypes.h"
#include "Misc/AccountIdRegistry.h"
#include "String/FString.h"
#include "qnv_result.h"

#include <cstdint>

// QNV_InvalidParameters for a null length; QNV_LimitExceeded (buffer untouched) when the buffer is
// null or too short. Limit only decides whether an over-long text is warned about: the text still
// goes out, and the warning names it in Form (an id abbreviated, a secret by its lengths only).
QNV_EResult CopyStringToCallerBuffer(const FString& Text, char* Buffer, int32_t* InOutLength, int32 Limit,
	EOverLongTextForm Form = EOverLongTextForm::AbbreviatedId);

// A zero-terminated UTF-8 copy of Text in one block of the library's allocator (FHeap), for a
// record the application owns until it hands it to the record's release function; null when out of
// memory.
char* CopyTextForCaller(const FString& Text);
