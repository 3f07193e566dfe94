/*
 * Filters, formats and writes the module's log lines, and turns OpenSSL's error queue into text
 * for them.
 */
#include "SslLog.h"

#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <openssl/err.h>

#include <cstdarg>
#include <cstdio>

namespace
{
FLogChannel& Channel(ESslLogCategory Category)
{
	return Category == ESslLogCategory::LogHttp ? LogHttp : LogSsl;
}
} // namespace

bool IsSslLogActive(ESslLogCategory Category, ESslLogVerbosity Verbosity)
{
	return Channel(Category).Allows(static_cast<EVerbosity>(Verbosity));
}

void SslLog(ESslLogCategory Category, ESslLogVerbosity Verbosity, const ANSICHAR* Format, ...)
{
	// Tested first so that a suppressed line costs no formatting.
	if (!IsSslLogActive(Category, Verbosity))
	{
		return;
	}
	// The texts are 8-bit, with host names and OpenSSL's error texts in them; longer lines are cut.
	ANSICHAR Line[1024];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);
	const FUtf8ToWide WideLine(Line);
	// The finished line goes through "%s" because a percent sign in a host name or error text must
	// not be read as a format.
	LogMessage(nullptr, 0, Channel(Category).GetName(), static_cast<EVerbosity>(Verbosity), u"%s", WideLine.Get());
}

const ANSICHAR* TakeOpenSslErrorText(ANSICHAR (&Buffer)[256])
{
	Buffer[0] = 0;
	// Peeks at the newest error; the clear below then drops it together with older ones.
	const unsigned long Error = ERR_peek_last_error();
	if (Error != 0)
	{
		ERR_error_string_n(Error, Buffer, sizeof(Buffer));
	}
	ERR_clear_error();
	return Buffer;
}
