#include "Misc/ConfigLog.h"

#include "HAL/Heap.h"
#include "Misc/CoreLogLines.h"
#include "String/FString.h"
#include "String/GenericWidePlatformString.h"

#include <cstdarg>

namespace
{
// The level every engine category starts at.
constexpr EConfigLogLevel DefaultCategoryLevel = EConfigLogLevel::Log;

const ANSICHAR* LevelName(EConfigLogLevel Level)
{
	switch (Level)
	{
	case EConfigLogLevel::Warning:
		return "Warning";
	case EConfigLogLevel::Log:
		return "Log";
	case EConfigLogLevel::Verbose:
		return "Verbose";
	}
	return "Log";
}
} // namespace

void WriteConfigLogLine(const ANSICHAR* Category, EConfigLogLevel Level, const TCHAR* Pattern, ...)
{
	if (static_cast<uint8>(Level) > static_cast<uint8>(DefaultCategoryLevel))
	{
		return;
	}
	TCHAR Buffer[1024];
	va_list Args;
	va_start(Args, Pattern);
	const TCHAR* PatternCursor = Pattern;
	// A line too long for the buffer is written cut, as the buffer holds it.
	FGenericWidePlatformString::GetVarArgs(Buffer, 1024, PatternCursor, Args);
	va_end(Args);
	UTF8CHAR* Text = ToUtf8CString(FString(Buffer));
	WriteCoreLogLine(Category, LevelName(Level), Text);
	FHeap::Free(Text);
}
