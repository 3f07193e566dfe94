// Opens every LibRtc category and LogQNVRTC to VeryVerbose for a test and restores them after.
#pragma once

#include "Logging/LibRtcLog.h"
#include "Logging/CoreLogChannels.h"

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
