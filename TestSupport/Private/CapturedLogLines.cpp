/*
 * Records log lines through a device that stays registered with the hub for the lifetime of an
 * FCapturedLogLines, and searches them. Each search rebuilds the list through Lines(), so it sees
 * what was recorded up to that call. Two helpers drop waiting lines and read lockout times.
 */
#include "CapturedLogLines.h"

#include "Logging/OutputDeviceHub.h"
#include "String/CharConversion.h"
#include "String/FString.h"

#include <algorithm>
#include <cstdlib>

namespace
{
std::string ToUtf8(const TCHAR* Text)
{
	const FWideToUtf8 Converted(Text);
	return std::string(reinterpret_cast<const char*>(Converted.Get()));
}
} // namespace

FCapturedLogLines::FCapturedLogLines()
{
	FOutputDeviceHub::Get().AddOutputDevice(&Device);
}

FCapturedLogLines::~FCapturedLogLines()
{
	// The hub was given the address of a member, so it has to let go of it before the member is
	// destroyed.
	FOutputDeviceHub::Get().RemoveOutputDevice(&Device);
}

std::vector<std::string> FCapturedLogLines::Lines() const
{
	std::vector<std::string> Result;
	for (const FRecordingOutputDevice::FLine& Line : Device.Lines())
	{
		const FString Category = Line.Category.ToString();
		// The searches compare against this composed form, so a prefix has to start with the
		// category, as in "LogHttp: Warning: ".
		Result.push_back(ToUtf8(*Category) + ": " + ToUtf8(GetVerbosityName(Line.Verbosity)) + ": " + ToUtf8(Line.Text.c_str()));
	}
	return Result;
}

bool FCapturedLogLines::Contains(const std::string& Line) const
{
	const std::vector<std::string> Captured = Lines();
	return std::find(Captured.begin(), Captured.end(), Line) != Captured.end();
}

bool FCapturedLogLines::HasLineContaining(const std::string& Text) const
{
	const std::vector<std::string> Captured = Lines();
	return std::any_of(Captured.begin(), Captured.end(),
		[&Text](const std::string& Line) { return Line.find(Text) != std::string::npos; });
}

bool FCapturedLogLines::HasLineStartingWith(const std::string& Prefix) const
{
	const std::vector<std::string> Captured = Lines();
	return std::any_of(Captured.begin(), Captured.end(),
		[&Prefix](const std::string& Line) { return Line.compare(0, Prefix.size(), Prefix) == 0; });
}

std::vector<std::string> FCapturedLogLines::LinesStartingWith(const std::string& Prefix) const
{
	std::vector<std::string> Kept;
	for (const std::string& Line : Lines())
	{
		if (Line.compare(0, Prefix.size(), Prefix) == 0)
		{
			Kept.push_back(Line);
		}
	}
	return Kept;
}

std::string FCapturedLogLines::Text() const
{
	std::string Result;
	for (const std::string& Line : Lines())
	{
		Result += Line;
		Result += '\n';
	}
	return Result;
}

void DiscardPendingLogLines()
{
	FOutputDeviceHub& Hub = FOutputDeviceHub::Get();
	// The sink gives the flush a device to deliver waiting lines to. It is a local, so it must be
	// removed before the function returns.
	FRecordingOutputDevice Sink;
	Hub.AddOutputDevice(&Sink);
	Hub.FlushThreadedLogs();
	Hub.RemoveOutputDevice(&Sink);
}

std::vector<double> AnnouncedLockouts(const FCapturedLogLines& Log)
{
	const std::string Prefix = "LogHttp: Warning: Lockout of ";
	std::vector<double> Seconds;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.rfind(Prefix, 0) == 0)
		{
			// strtod stops at the first character that cannot belong to the number, so "Lockout of
			// 2.5 s" would give 2.5.
			Seconds.push_back(std::strtod(Line.c_str() + Prefix.size(), nullptr));
		}
	}
	return Seconds;
}
