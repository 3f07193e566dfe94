// The RTC component on platforms of the tests, against the fake real-time library: a fixture that
// registers the component, creates platforms with RTC options and releases them at its end.
#pragma once

#include "FakeLibRtc.h"
#include "Misc/CommandLine.h"
#include "Misc/AccountIdRegistry.h"
#include "Platform/ApiUsageMetric.h"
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
		Fake->Connections->Reset();
		Fake->Conferences->Reset();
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
	static QNV_HRTCAudio AudioInterface(const TStrongPtr<FZelkGamesPlatform>& Platform)
	{
		return QNV_RTC_GetAudioInterface(static_cast<QNV_HRTC>(Platform->GetRTCInterface()));
	}
	// The invalid-usage outcomes the platform's usage metrics hold for Api under "RTCClient".
	static uint32 InvalidUsage(const TStrongPtr<FZelkGamesPlatform>& Platform, const char16_t* Api)
	{
		const IAnalyticsComponent* Analytics = dynamic_cast<const IAnalyticsComponent*>(Platform->GetAnalytics().Get());
		const FApiUsageMetric* Usage = Analytics ? FApiUsageMetric::FindIn(Analytics, EApiUsageOwner::RTC) : nullptr;
		return Usage ? Usage->Count(FString(u"RTCClient"), FString(Api), EApiUsageKind::InvalidUsage) : 0;
	}
	std::vector<std::string> Calls() { return Fake->Platform->TakeCalls(); }

	// Runs Event with the joined conference inside the next library tick (nothing when it is gone).
	template <typename FEvent>
	void OnNextTick(uint64 ConferenceId, FEvent Event)
	{
		LibRtc::FFakeConnectionManager* Connections = Fake->Connections.Get();
		Fake->Platform->OnNextTick(TCallable<void()>([Connections, ConferenceId, Event] {
			const auto Found = Connections->Conferences.find(ConferenceId);
			if (Found != Connections->Conferences.end())
			{
				// A copy: the event may end the conference, which forgets the entry.
				LibRtc::FFakeConnectionManager::FJoined Joined = Found->second;
				Event(Joined, ConferenceId);
			}
		}));
	}
	// The conference connects at the next library tick.
	void ConnectOnNextTick(uint64 ConferenceId)
	{
		OnNextTick(ConferenceId, [](LibRtc::FFakeConnectionManager::FJoined& Joined, uint64 Id) {
			Joined.Description.NotifyConnectionEstablished.Invoke(Joined.SessionId, Id);
		});
	}
	// The conference ends at the next library tick: terminated (LibRtcResult 0) or with that error,
	// and leaves the library's store as the library's end does.
	void EndOnNextTick(uint64 ConferenceId, int32 LibRtcResult = 0, const char16_t* Details = u"")
	{
		LibRtc::FFakeConnectionManager* Connections = Fake->Connections.Get();
		OnNextTick(ConferenceId, [Connections, LibRtcResult, Details](LibRtc::FFakeConnectionManager::FJoined& Joined, uint64 Id) {
			Connections->Forget(Id);
			if (LibRtcResult == 0)
			{
				Joined.Description.NotifyConnectionTerminated.Invoke(Joined.SessionId, Id);
			}
			else
			{
				Joined.Description.NotifyError.Invoke(Joined.SessionId, Id, LibRtcResult, FString(Details));
			}
		});
	}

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
