#include "SslLog.h"

#include <openssl/err.h>

#include <cstdarg>
#include <cstdio>

namespace
{
const ANSICHAR* CategoryName(ESslLogCategory Category)
{
	return Category == ESslLogCategory::LogHttp ? "LogHttp" : "LogSsl";
}

ESslLogVerbosity DefaultVerbosity(ESslLogCategory Category)
{
	return Category == ESslLogCategory::LogHttp ? ESslLogVerbosity::Display : ESslLogVerbosity::Warning;
}

const ANSICHAR* VerbosityName(ESslLogVerbosity Verbosity)
{
	switch (Verbosity)
	{
	case ESslLogVerbosity::Error:
		return "Error";
	case ESslLogVerbosity::Warning:
		return "Warning";
	case ESslLogVerbosity::Display:
		return "Display";
	case ESslLogVerbosity::Log:
		return "Log";
	case ESslLogVerbosity::Verbose:
		return "Verbose";
	case ESslLogVerbosity::VeryVerbose:
		return "VeryVerbose";
	}
	return "Log";
}
} // namespace

bool IsSslLogActive(ESslLogCategory Category, ESslLogVerbosity Verbosity)
{
	return Verbosity <= DefaultVerbosity(Category);
}

void SslLog(ESslLogCategory Category, ESslLogVerbosity Verbosity, const ANSICHAR* Format, ...)
{
	if (!IsSslLogActive(Category, Verbosity))
	{
		return;
	}
	ANSICHAR Line[1024];
	va_list Arguments;
	va_start(Arguments, Format);
	std::vsnprintf(Line, sizeof(Line), Format, Arguments);
	va_end(Arguments);
	std::fprintf(stderr, "%s: %s: %s\n", CategoryName(Category), VerbosityName(Verbosity), Line);
}

const ANSICHAR* TakeOpenSslErrorText(ANSICHAR (&Buffer)[256])
{
	Buffer[0] = 0;
	const unsigned long Error = ERR_peek_last_error();
	if (Error != 0)
	{
		ERR_error_string_n(Error, Buffer, sizeof(Buffer));
	}
	ERR_clear_error();
	return Buffer;
}
