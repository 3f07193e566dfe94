/*
 * Writes log text to standard error as UTF-8, one prefixed line per call; the formatted variant
 * expands its pattern and hands the result on. Prefix, text and line break are joined in one
 * buffer first, so that they normally leave in a single write.
 */
#include "HAL/SystemConsole.h"

#include "Logging/FormattedLine.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
constexpr char LinePrefix[] = "[QD4] ";

void WriteAll(const char* Bytes, SIZE_T Count)
{
	while (Count > 0)
	{
		const ssize_t Written = write(STDERR_FILENO, Bytes, Count);
		if (Written < 0)
		{
			// A signal that interrupts the write loses nothing, so the same bytes are tried again.
			if (errno == EINTR)
			{
				continue;
			}
			return;
		}
		Bytes += Written;
		Count -= static_cast<SIZE_T>(Written);
	}
}
} // namespace

void LogToSystemConsole(const TCHAR* Text)
{
	const FWideToUtf8 Utf8(Text ? Text : u"");
	const SIZE_T TextBytes = static_cast<SIZE_T>(Utf8.Length());
	const bool bAddBreak = TextBytes == 0 || Utf8.Get()[TextBytes - 1] != '\n';
	// sizeof counts the terminating zero, hence the minus one: "abc" needs 6 + 3 + 1 = 10 bytes.
	const SIZE_T Total = sizeof(LinePrefix) - 1 + TextBytes + (bAddBreak ? 1 : 0);

	char StackLine[1024];
	char* Line = Total <= sizeof(StackLine) ? StackLine : static_cast<char*>(std::malloc(Total));
	if (!Line)
	{
		return;
	}
	std::memcpy(Line, LinePrefix, sizeof(LinePrefix) - 1);
	std::memcpy(Line + sizeof(LinePrefix) - 1, Utf8.Get(), TextBytes);
	if (bAddBreak)
	{
		Line[Total - 1] = '\n';
	}
	WriteAll(Line, Total);
	if (Line != StackLine)
	{
		std::free(Line);
	}
}

void LogToSystemConsoleFormatted(const TCHAR* Pattern, ...)
{
	va_list Args;
	va_start(Args, Pattern);
	const FFormattedLine Line(Pattern, Args);
	va_end(Args);
	if (Line.Get())
	{
		LogToSystemConsole(Line.Get());
	}
}
