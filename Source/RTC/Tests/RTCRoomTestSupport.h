// Rooms on the fake real-time library through the C interface: a platform with the RTC component,
// the recording analytics client, the library's own audio channel with its publishes recorded
// (the statistics are the fake conference manager's, answered when the test says) and its audio channel
// manager with its echo switch recorded, with helpers that join a room, fire its conference's
// events and read what the application was told.
#pragma once

#include "CapturedLogLines.h"
#include "ChannelManagers/AudioChannelManager.h"
#include "Channels/ChannelServices.h"
#include "Conferences/StatisticsReport.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "Protocols/Rtcp/RtcpStatsReport.h"
#include "RTCRoomLibRtc.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "qnv_rtc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace RTCTest
{
using namespace Zelk::Farlink;

// A statistics gathering whose WebRTC views the test sets.
class FScriptedStatsReport final : public LibRtc::FRtcpStatsReport
{
public:
	FScriptedStatsReport()
		: LibRtc::FRtcpStatsReport(TStrongPtr<const LibRtc::RTCStatsReport>())
	{
	}
	LibRtc::FDataChannelStats GetDataChannelStats() override { return Data; }
	THashMap<FString, LibRtc::FMediaStreamStats> GetMediaStats() override { return Media; }
	LibRtc::FLocalCandidateStats GetLocalCandidateStats() override { return Local; }

	LibRtc::FDataChannelStats Data;
	THashMap<FString, LibRtc::FMediaStreamStats> Media;
	LibRtc::FLocalCandidateStats Local;
};

// The library's audio channel service: each own publish recorded (the conference it names and its
// mute) and answered inside the call with Answer; each participant subscription recorded.
class FFakeOwnAudioChannel final : public LibRtc::FAudioChannel
{
public:
	FFakeOwnAudioChannel()
		: LibRtc::FAudioChannel(nullptr, nullptr, nullptr, nullptr)
	{
	}
	void OpenOwnChannel(LibRtc::FChannelCompletion OnCompleted, uint64 SessionId, uint64 ConferenceId, const bool& bMuted) override
	{
		Opened.push_back(FOpened{SessionId, ConferenceId, bMuted});
		OnCompleted.Invoke(Answer);
	}
	// Each participant subscription recorded as "sub <id>" or "unsub <id>"; answered inside the call
	// with SubscribeAnswer, or kept in Held for the test to answer when bHold.
	void SubscribeToParticipantChannel(LibRtc::FChannelCompletion OnCompleted, uint64, uint64, const FString& ParticipantId) override
	{
		Request("sub ", ParticipantId, std::move(OnCompleted));
	}
	void UnsubscribeFromParticipantChannel(LibRtc::FChannelCompletion OnCompleted, uint64, uint64, const FString& ParticipantId) override
	{
		Request("unsub ", ParticipantId, std::move(OnCompleted));
	}
	void AnswerHeld(LibRtc::EResultCode Result)
	{
		std::vector<LibRtc::FChannelCompletion> Answers = std::move(Held);
		Held.clear();
		for (LibRtc::FChannelCompletion& Answer : Answers)
		{
			Answer.Invoke(Result);
		}
	}
	void Reset()
	{
		Opened.clear();
		Answer = LibRtc::EResultCode::Success;
		Subscriptions.clear();
		SubscribeAnswer = LibRtc::EResultCode::Success;
		bHold = false;
		Held.clear();
	}

	struct FOpened
	{
		uint64 SessionId = 0;
		uint64 ConferenceId = 0;
		bool bMuted = false;
	};
	std::vector<FOpened> Opened;
	LibRtc::EResultCode Answer = LibRtc::EResultCode::Success;
	std::vector<std::string> Subscriptions;
	LibRtc::EResultCode SubscribeAnswer = LibRtc::EResultCode::Success;
	bool bHold = false;
	std::vector<LibRtc::FChannelCompletion> Held;

private:
	void Request(const char* Kind, const FString& ParticipantId, LibRtc::FChannelCompletion OnCompleted)
	{
		Subscriptions.push_back(Kind + Utf8Of(ParticipantId));
		if (bHold)
		{
			Held.push_back(std::move(OnCompleted));
			return;
		}
		OnCompleted.Invoke(SubscribeAnswer);
	}
};

// The library's audio channel manager with its echo-cancellation switch recorded (the conference
// it names, then the switch) and answered with Answer, and its own mute changes recorded.
class FFakeAudioChannelManager final : public LibRtc::FAudioChannelManager
{
public:
	FFakeAudioChannelManager()
		: LibRtc::FAudioChannelManager(nullptr, nullptr, nullptr)
	{
	}
	LibRtc::EResultCode UpdateAEC(uint64 SessionId, uint64 ConferenceId, bool bEnabled) override
	{
		AecSwitches.push_back(FAecSwitch{SessionId, ConferenceId, bEnabled});
		return Answer;
	}
	// Each own mute change recorded as "mute <reason>" or "unmute"; answered inside the call with
	// MuteAnswer, or kept in HeldMutes when bHoldMutes.
	void ChangeAudioMuteState(LibRtc::FOnCompleted OnCompleted, uint64, uint64, bool bMute, TMaybe<int32> Reason) override
	{
		Mutes.push_back(bMute ? "mute " + (Reason.HasValue() ? std::to_string(Reason.Get()) : std::string("-")) : std::string("unmute"));
		if (bHoldMutes)
		{
			HeldMutes.push_back(std::move(OnCompleted));
			return;
		}
		OnCompleted.Invoke(MuteAnswer);
	}
	void Reset()
	{
		AecSwitches.clear();
		Answer = LibRtc::EResultCode::Success;
		Mutes.clear();
		MuteAnswer = LibRtc::EResultCode::Success;
		bHoldMutes = false;
		HeldMutes.clear();
	}

	struct FAecSwitch
	{
		uint64 SessionId = 0;
		uint64 ConferenceId = 0;
		bool bEnabled = false;
	};
	std::vector<FAecSwitch> AecSwitches;
	LibRtc::EResultCode Answer = LibRtc::EResultCode::Success;
	std::vector<std::string> Mutes;
	LibRtc::EResultCode MuteAnswer = LibRtc::EResultCode::Success;
	bool bHoldMutes = false;
	std::vector<LibRtc::FOnCompleted> HeldMutes;
};

// Installed in the library's slots while the test program starts, before any room asks for them.
inline FFakeOwnAudioChannel& OwnAudio()
{
	static TStrongPtr<FFakeOwnAudioChannel> Installed = [] {
		TStrongPtr<FFakeOwnAudioChannel> Made = MakeStrong<FFakeOwnAudioChannel>();
		LibRtc::InstallServiceForTesting<LibRtc::FAudioChannel>(Made);
		return Made;
	}();
	return *Installed;
}
inline FFakeAudioChannelManager& AudioChannels()
{
	static TStrongPtr<FFakeAudioChannelManager> Installed = [] {
		TStrongPtr<FFakeAudioChannelManager> Made = MakeStrong<FFakeAudioChannelManager>();
		LibRtc::InstallServiceForTesting<LibRtc::FAudioChannelManager>(Made);
		return Made;
	}();
	return *Installed;
}
inline const bool GRoomConferencesInstalled = (OwnAudio(), AudioChannels(), true);

// The block query's answers, in order (false when none is scripted), and the platform types asked.
struct FBlockQueries
{
	std::vector<bool> Answers;
	std::vector<int32> PlatformTypes;
};
inline FBlockQueries GBlockQueries;
inline void ScriptedBlockQuery(
	const TStrongPtr<IPlatformInterface>&, QNV_ZelkAccountId, QNV_ProductUserId, int32 PlatformType, TCallable<void(bool)>&& Completion)
{
	GBlockQueries.PlatformTypes.push_back(PlatformType);
	bool bBlocked = false;
	if (!GBlockQueries.Answers.empty())
	{
		bBlocked = GBlockQueries.Answers.front();
		GBlockQueries.Answers.erase(GBlockQueries.Answers.begin());
	}
	Completion.Invoke(bBlocked);
}

inline double GRoomNow = 1000.0;
inline double ReadRoomNow()
{
	return GRoomNow;
}

// What the application was told, one line each, in order.
struct FTold
{
	std::vector<std::string> Lines;
};

inline std::string MetadataText(const QNV_RTC_ParticipantStatusChangedCallbackInfo& Info)
{
	std::string Out;
	for (uint32_t Index = 0; Index < Info.ParticipantMetadataCount; ++Index)
	{
		Out += std::string(" ") + Info.ParticipantMetadata[Index].Key + "=" + Info.ParticipantMetadata[Index].Value;
	}
	return Out;
}

class FRTCRoomFixture : public FRTCPlatformFixture
{
protected:
	void SetUp() override
	{
		FRTCPlatformFixture::SetUp();
		ASSERT_TRUE(GRoomConferencesInstalled);
		ASSERT_EQ(LibRtc::GetService<LibRtc::FAudioChannel>().Get(), &OwnAudio());
		ASSERT_EQ(LibRtc::GetService<LibRtc::FAudioChannelManager>().Get(), &AudioChannels());
		OwnAudio().Reset();
		AudioChannels().Reset();
		Current = this;
		GBlockQueries = FBlockQueries();
		GRoomNow = 1000.0;
		Platform = PlatformTest::Create(
			[this] {
				QNV_Platform_Options Options = ValidPlatformOptions();
				Options.RTCOptions = &RtcOptions;
				return Options;
			}(),
			std::make_unique<PlatformFakes::FFakeComponentFactory>());
		ASSERT_TRUE(Platform);
		Platforms.push_back(Platform);
		Analytics = dynamic_cast<PlatformFakes::FRecordingAnalytics*>(Platform->GetAnalytics().Get());
		ASSERT_NE(Analytics, nullptr);
		Rtc = static_cast<QNV_HRTC>(Platform->GetRTCInterface());
		ASSERT_NE(Rtc, nullptr);
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		Remote = ProductUserIdFromString(FString(u"fedcba9876543210fedcba9876543210"));
		Third = ProductUserIdFromString(FString(u"00112233445566778899aabbccddeeff"));
	}

	// The room of the local user, made (with a participant-status subscription when Subscribe) so
	// that a test can set its fields before the join.
	TStrongPtr<FRTCRoomGuardian> MakeRoom(const char* Name = "R", bool bSubscribe = true)
	{
		if (bSubscribe)
		{
			const QNV_RTC_AddNotifyParticipantStatusChangedOptions Options{1, User, Name};
			StatusId = QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Options, &Told, &OnStatus);
			const QNV_RTC_AddNotifyDisconnectedOptions Disconnected{1, User, Name};
			DisconnectedId = QNV_RTC_AddNotifyDisconnected(Rtc, &Disconnected, &Told, &OnDisconnected);
		}
		const TStrongPtr<FRTCRoomGuardian> Guardian = Client(Platform)->GetOrCreateLocalUser(User)->GetOrCreateRoom(
			Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Name)));
		Guardian->Analytics->Now = &ReadRoomNow;
		Guardian->Room->BlockStatusQuery = &ScriptedBlockQuery;
		return Guardian;
	}
	void JoinRoom(const char* Name = "R", QNV_ProductUserId ParticipantId = nullptr, uint32_t Flags = 0, void* ClientData = nullptr)
	{
		const QNV_RTC_JoinRoomOptions Options{1, User, Name, "wss://media.test/room?x=1", "ticket-secret", ParticipantId, Flags, QNV_FALSE,
			QNV_FALSE};
		QNV_RTC_JoinRoom(Rtc, &Options, ClientData ? ClientData : &Told, &OnJoined);
	}
	// Makes, joins and connects room R (events fired directly: the test thread is the game thread).
	TStrongPtr<FRTCRoomGuardian> Connected(const char* Name = "R")
	{
		const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom(Name);
		JoinRoom(Name);
		Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);
		return Guardian;
	}
	LibRtc::FFakeConnectionManager::FJoined& Conference(const FRTCRoomGuardian& Guardian)
	{
		return Fake->Connections->Conferences.at(Guardian.Context->ConferenceId);
	}
	// Participants join with the given metadata (one map for all).
	void Arrive(const FRTCRoomGuardian& Guardian, std::vector<QNV_ProductUserId> Ids, THashMap<FString, FString> Metadata = {})
	{
		TArray<LibRtc::FJoinedParticipant> Joined;
		for (QNV_ProductUserId Id : Ids)
		{
			Joined.Add(LibRtc::FJoinedParticipant{ProductUserIdToString(Id), Metadata});
		}
		Conference(Guardian).Description.NotifyParticipantsJoined.Invoke(Guardian.Context->SessionId, Guardian.Context->ConferenceId, Joined);
	}
	std::vector<std::string> Events() const
	{
		std::vector<std::string> Out;
		for (const auto& Event : Analytics->Events)
		{
			Out.push_back(Utf8Of(Event.Name));
		}
		return Out;
	}
	std::string Attribute(const char* Event, const char* Name) const
	{
		for (auto Found = Analytics->Events.rbegin(); Found != Analytics->Events.rend(); ++Found)
		{
			if (Utf8Of(Found->Name) == Event)
			{
				for (const FEventAttribute& Attribute : Found->Attributes)
				{
					if (Utf8Of(Attribute.Name) == Name)
					{
						return Utf8Of(Attribute.Value);
					}
				}
			}
		}
		return "<absent>";
	}
	std::string Who(QNV_ProductUserId Id) const { return Id == User ? "self" : Id == Remote ? "remote" : Id == Third ? "third" : "other"; }

	static void QNV_CALL OnJoined(const QNV_RTC_JoinRoomCallbackInfo* Info)
	{
		static_cast<FTold*>(Info->ClientData)->Lines.push_back("join " + std::to_string(Info->ResultCode));
	}
	static void QNV_CALL OnLeft(const QNV_RTC_LeaveRoomCallbackInfo* Info)
	{
		static_cast<FTold*>(Info->ClientData)->Lines.push_back("leave " + std::to_string(Info->ResultCode));
	}
	static void QNV_CALL OnDisconnected(const QNV_RTC_DisconnectedCallbackInfo* Info)
	{
		static_cast<FTold*>(Info->ClientData)->Lines.push_back("disconnected " + std::to_string(Info->ResultCode));
	}
	static void QNV_CALL OnBlocked(const QNV_RTC_BlockParticipantCallbackInfo* Info)
	{
		static_cast<FTold*>(Info->ClientData)->Lines.push_back("block " + std::to_string(Info->ResultCode));
	}
	static void QNV_CALL OnStatus(const QNV_RTC_ParticipantStatusChangedCallbackInfo* Info);

	TStrongPtr<FZelkGamesPlatform> Platform;
	PlatformFakes::FRecordingAnalytics* Analytics = nullptr;
	QNV_HRTC Rtc = nullptr;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId Remote = nullptr;
	QNV_ProductUserId Third = nullptr;
	uint64 StatusId = 0;
	uint64 DisconnectedId = 0;
	FTold Told;
	static inline FRTCRoomFixture* Current = nullptr;
};

inline void QNV_CALL FRTCRoomFixture::OnStatus(const QNV_RTC_ParticipantStatusChangedCallbackInfo* Info)
{
	static_cast<FTold*>(Info->ClientData)
		->Lines.push_back("status " + Current->Who(Info->ParticipantId) + " " + std::to_string(Info->ParticipantStatus) +
						  (Info->bParticipantInBlocklist ? " listed" : " free") + MetadataText(*Info));
}
} // namespace RTCTest
