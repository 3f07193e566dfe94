// Keeps the log settings a test changes (LibRtc levels, the seven engine categories, LogQNVRTC, the
// WebRTC sink's level and the logger) and puts them back when the test ends.
#pragma once

#include "Logging/CoreLogChannels.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"

#include <mutex>
#include <string>
#include <tuple>
#include <vector>

struct FLogSettingsRestorer
{
	FLogSettingsRestorer()
		: Engine(LogQNVRTC.GetVerbosity())
		, SinkLevel(LibRtc::GetWebRtcLogSink().Level.load())
	{
		for (int32 Index = 0; Index < LibRtc::LogCategoryCount; ++Index)
		{
			const auto Category = static_cast<LibRtc::ELogCategory>(Index);
			Levels[Index] = LibRtc::GetLog().GetLevel(Category);
			const FLogChannel* Channel = LibRtc::EngineChannelOf(Category);
			Channels[Index] = Channel ? Channel->GetVerbosity() : 0;
		}
	}
	~FLogSettingsRestorer()
	{
		for (int32 Index = 0; Index < LibRtc::LogCategoryCount; ++Index)
		{
			const auto Category = static_cast<LibRtc::ELogCategory>(Index);
			LibRtc::GetLog().SetLevel(Category, Levels[Index]);
			if (FLogChannel* Channel = LibRtc::EngineChannelOf(Category))
			{
				Channel->SetVerbosity(Channels[Index]);
			}
		}
		LogQNVRTC.SetVerbosity(Engine);
		LibRtc::GetWebRtcLogSink().Level.store(SinkLevel);
		LibRtc::GetService<LibRtc::FLogger>()->ResetLogger();
	}
	uint8 Engine;
	int32 SinkLevel;
	int32 Levels[LibRtc::LogCategoryCount] = {};
	uint8 Channels[LibRtc::LogCategoryCount] = {};
};

// A registered logger's lines whose text contains a marker, from any thread.
struct FLoggerLines
{
	using FLine = std::tuple<int32, int32, std::string>;

	std::vector<FLine> Taken()
	{
		std::lock_guard Lock(Mutex);
		return Lines;
	}
	void Take(int32 Category, int32 Level, const std::string& Text)
	{
		std::lock_guard Lock(Mutex);
		Lines.emplace_back(Category, Level, Text);
	}

	std::mutex Mutex;
	std::vector<FLine> Lines;
};
