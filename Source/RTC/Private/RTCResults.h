// The one translation of a real-time library result for the voice-room code: the application's
// result (MapLibRtcResult) and the text log lines show (FormatLibRtcResult). Any thread.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
QNV_EResult MapLibRtcResult(int32 LibRtcResult);
// "ErrorCode=[<code>] ErrorDescription=["<the library's message>"]".
FString FormatLibRtcResult(int32 LibRtcResult);
// The name of an audio status value in log lines ("AudioEnabled"...); "Unknown" above 4.
const TCHAR* RTCAudioStatusName(int32 Status);
} // namespace Zelk::Farlink
