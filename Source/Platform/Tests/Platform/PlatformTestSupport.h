// Shared pieces of the platform tests: options that pass every check (ValidPlatformOptions, from
// TestSupport), a configuration the test owns while it runs, a factory that records what the platform asks of it and can refuse a
// component, and small readers of captured log lines.
#pragma once

#include "CapturedLogLines.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/ConfigCache.h"
#include "Platform/ComponentFactory.h"
#include "Platform/ZelkGamesPlatform.h"
#include "String/CharConversion.h"
#include "TestPlatformOptions.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace PlatformTest
{
using namespace Zelk::Farlink;

inline std::vector<uint8_t> Bytes(const TArray<uint8>& Array)
{
	return std::vector<uint8_t>(Array.begin(), Array.end());
}

// For a test that releases its platform with requests still pending (to the unreachable addresses
// these tests use) and checks nothing of the shutdown wait: no wait, where the shipped 2 s would
// spin the releasing thread through all of it.
inline constexpr const char16_t* NoShutdownWaitConfig = u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[DEVERE]\nShutdownTimeoutSec=0\n";

// The configuration the platform reads, built from Text for the test and taken down after it.
// Leaves a configuration that something else made alone.
class FScopedTestConfig
{
public:
	explicit FScopedTestConfig(const char16_t* Text = u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n")
	{
		if (!GConfig)
		{
			bOwned = InitializeConfigCache(FString(Text));
		}
	}
	~FScopedTestConfig()
	{
		if (bOwned)
		{
			ShutdownConfigCache();
		}
	}
	FScopedTestConfig(const FScopedTestConfig&) = delete;
	FScopedTestConfig& operator=(const FScopedTestConfig&) = delete;

	bool IsOwned() const { return bOwned; }

private:
	bool bOwned = false;
};

// Records every create operation the platform asks for ("Analytics", "RateLimiter", ...), builds
// what the default factory builds, and refuses the component named FailCreate.
class FRecordingFactory final : public IComponentFactory
{
public:
	struct FLog
	{
		std::vector<std::string> Created;
	};

	explicit FRecordingFactory(std::shared_ptr<FLog> InLog, std::string InFailCreate = std::string())
		: Log(std::move(InLog))
		, FailCreate(std::move(InFailCreate))
	{
	}

#define QNV_RECORD_CREATE(Name)                                                                                       \
	bool Create##Name(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IComponent>& Out) override          \
	{                                                                                                                 \
		Log->Created.push_back(#Name);                                                                                \
		if (FailCreate == #Name)                                                                                      \
		{                                                                                                             \
			return false;                                                                                             \
		}                                                                                                             \
		return IComponentFactory::Create##Name(Platform, Out);                                                        \
	}
	QNV_PLATFORM_FACTORY_COMPONENTS(QNV_RECORD_CREATE)
#undef QNV_RECORD_CREATE

private:
	std::shared_ptr<FLog> Log;
	std::string FailCreate;
};

inline TStrongPtr<FZelkGamesPlatform> Create(const QNV_Platform_Options& Options,
	std::unique_ptr<IComponentFactory> Factory = MakeDefaultComponentFactory())
{
	return CreatePlatform(Options, FString(u"Platform Tests"), FString(u"2.0"), 0, std::move(Factory));
}

inline int CountLinesContaining(const FCapturedLogLines& Captured, const std::string& Text)
{
	int Count = 0;
	for (const std::string& Line : Captured.Lines())
	{
		Count += Line.find(Text) != std::string::npos ? 1 : 0;
	}
	return Count;
}

// Sets a category's level for the test's scope.
class FScopedVerbosity
{
public:
	FScopedVerbosity(FLogChannel& InChannel, EVerbosity Level)
		: Channel(InChannel)
		, Saved(InChannel.GetVerbosity())
	{
		Channel.SetVerbosity(static_cast<uint8>(Level));
	}
	~FScopedVerbosity() { Channel.SetVerbosity(Saved); }
	FScopedVerbosity(const FScopedVerbosity&) = delete;
	FScopedVerbosity& operator=(const FScopedVerbosity&) = delete;

private:
	FLogChannel& Channel;
	uint8 Saved;
};
} // namespace PlatformTest
