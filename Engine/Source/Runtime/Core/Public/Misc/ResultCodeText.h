// The names of the interface's result codes, for log lines and for the C interface's own
// QNV_EResult_ToString, which answers with the same table. Pure functions of the value: any
// thread, before initialisation and after shutdown.
#pragma once

#include "CoreTypes.h"
#include "qnv_result.h"

class FString;

// The code's name ("QNV_Success"), or "UNKNOWN_RESULT" for a value without one. Static text that
// lives as long as the process; never null.
const ANSICHAR* ResultCodeName(QNV_EResult Code);

// ResultCodeName as a UTF-16 string.
FString ResultCodeToString(QNV_EResult Code);
