// The media-service client's log lines: the library log's MediaService category, with its
// placeholders ("{0}") filled from the arguments. Any thread, as the library log.
#pragma once

#include "Logging/LibRtcLog.h"

#include <utility>

namespace LibRtc
{
template <typename... TArgs>
void LogMs(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
{
	LogFormatted(GetLog(), Level, ELogCategory::MediaService, Pattern, std::forward<TArgs>(Args)...);
}
} // namespace LibRtc
