// The RTC component on platforms of the tests, against the fake real-time library: a fixture that
// registers the component, creates platforms with RTC options and releases them at its end.
#pragma once

#include "FakeLibRtc.h"
#include "Misc/CommandLine.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ComponentFactory.h"
#include "PlatformTestSupport.h"
#include "RTCClient.h"
#include "TestPlatformOptions.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace RTCTest
{
using namespace Zelk::Farlink;

inline TStrongPtr<IComponent> MakeClient(const TStrongPtr<IPlatformInterface>&)
{
	return MakeStrong<FRTCClient>();
}

class FRTCPlatformFixture : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		// The library sets the command line while it initialises; these platforms are made without it.
		if (!FProcessCommandLine::IsInitialized())
		{
			FProcessCommandLine::Set(u"");
		}
		Fake = &LibRtc::InstallFakeLibRtc();
		Fake->Platform->Reset();
		Fake->Logger->TakeLevels();
	}
	void TearDown() override
	{
		for (TStrongPtr<FZelkGamesPlatform>& Platform : Platforms)
		{
			if (Platform)
			{
				ReleasePlatform(Platform);
			}
		}
		Platforms.clear();
		Fake->Platform->Reset();
	}
	TStrongPtr<FZelkGamesPlatform> Create(bool bWithRtc = true)
	{
		QNV_Platform_Options Options = ValidPlatformOptions();
		Options.RTCOptions = bWithRtc ? &RtcOptions : nullptr;
		TStrongPtr<FZelkGamesPlatform> Platform = PlatformTest::Create(Options);
		if (Platform)
		{
			Platforms.push_back(Platform);
		}
		return Platform;
	}
	void Release(TStrongPtr<FZelkGamesPlatform>& Platform)
	{
		for (TStrongPtr<FZelkGamesPlatform>& Held : Platforms)
		{
			if (Held.Get() == Platform.Get())
			{
				Held.Reset();
			}
		}
		ReleasePlatform(Platform);
	}
	static TStrongPtr<FRTCClient> Client(const TStrongPtr<FZelkGamesPlatform>& Platform) { return FRTCClientOf(*Platform); }
	std::vector<std::string> Calls() { return Fake->Platform->TakeCalls(); }

	struct FRegistration
	{
		FRegistration()
			: Real(EFactoryComponent::RTC, &MakeClient)
		{
		}
		~FRegistration() { const FComponentFactoryRegistration None(EFactoryComponent::RTC, nullptr); }
		FComponentFactoryRegistration Real;
	} Registration;
	PlatformTest::FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	QNV_Platform_RTCOptions RtcOptions{1};
	LibRtc::FFakeLibRtc* Fake = nullptr;
	std::vector<TStrongPtr<FZelkGamesPlatform>> Platforms;
};

} // namespace RTCTest
