// The migration's log lines: core category, "[MIGRATION]" texts as the callers give them.
#pragma once

#include "Logging/LibRtcLog.h"

#include <utility>

namespace LibRtc
{
template <typename... TArgs>
void LogMigration(ELogLevel Level, const TCHAR* Pattern, TArgs&&... Args)
{
	LogFormatted(GetLog(), Level, ELogCategory::Core, Pattern, std::forward<TArgs>(Args)...);
}
} // namespace LibRtc
