// The two free texts of a behaviour report as the game hands them in (UTF-8), made ready to send.
// Pure functions; each logs its warnings to LogQNVReports. Any thread.
#pragma once

#include "String/FString.h"
#include "Templates/Maybe.h"

namespace Zelk::Farlink
{
inline constexpr int32 ReportMessageMaxLength = 512;
inline constexpr int32 ReportContextMaxLength = 4096;

// The context trimmed of whitespace, unset for null or empty input; false (with the warning) for a
// context longer than ReportContextMaxLength UTF-16 code units, not parsed then, or one that is not
// JSON text.
bool ReadReportContext(const char* Utf8, TMaybe<FString>& Out);

// The message without one double quote at its start and one at its end, trimmed, and cut after
// ReportMessageMaxLength UTF-16 code units, never between the halves of a surrogate pair (a cut
// there would leave a lone high surrogate, which no UTF-8 body can carry); unset when nothing is
// left. A message longer than the limit is logged with its length.
TMaybe<FString> ReadReportMessage(const char* Utf8);
} // namespace Zelk::Farlink
