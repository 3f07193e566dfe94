// Opens every LibRtc category and LogQNVRTC to VeryVerbose for a test and restores them after; and
// the captured lines that hold a text.
#pragma once

#include "Logging/LibRtcLog.h"
#include "Logging/CoreLogChannels.h"

#include "CapturedLogLines.h"

#include <string>
#include <vector>

// The lines of the log that hold Needle, in order.
inline std::vector<std::string> LinesWith(const FCapturedLogLines& Log, const std::string& Needle)
{
	std::vector<std::string> Result;
	for (const std::string& Line : Log.Lines())
	{
		if (Line.find(Needle) != std::string::npos)
		{
			Result.push_back(Line);
		}
	}
	return Result;
}

struct FRtcpLogLevels
{
	FRtcpLogLevels()
		: Engine(LogQNVRTC.GetVerbosity())
	{
		for (int32 Index = 0; Index < LibRtc::FLogState::CategoryCount; ++Index)
		{
			Levels[Index] = LibRtc::GetLog().GetLevel(static_cast<LibRtc::ELogCategory>(Index));
			LibRtc::GetLog().SetLevel(static_cast<LibRtc::ELogCategory>(Index), 600);
		}
		LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	}
	~FRtcpLogLevels()
	{
		for (int32 Index = 0; Index < LibRtc::FLogState::CategoryCount; ++Index)
		{
			LibRtc::GetLog().SetLevel(static_cast<LibRtc::ELogCategory>(Index), Levels[Index]);
		}
		LogQNVRTC.SetVerbosity(Engine);
	}
	uint8 Engine;
	int32 Levels[LibRtc::FLogState::CategoryCount] = {};
};
