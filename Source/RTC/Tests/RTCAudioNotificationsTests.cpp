// The audio notifications through the C interface on the fake real-time library: the adds of the
// six kinds with their refusals and log lines, the room an add makes, removal by kind (the unmixed
// before-render list after the mixed ones), and what each subscriber fills in when it fires.
#include "CapturedLogLines.h"
#include "RTCAudioRecorder.h"
#include "RTCAudioRenderer.h"
#include "RTCRoomNotify.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "qnv_rtc_audio.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Passed to the adds as client data, so it has to outlive every call of its registration. Two of
// these let a test see which registration was called.
struct FCalls
{
	std::vector<std::string> Lines;
};

// Serves every room kind whose structure has ClientData, LocalUserId and RoomName. It writes "user
// room" when a user is filled in and "- room" when none is. ClientData is used without a check, so
// registrations made with null client data must not fire.
template <typename FInfo>
void QNV_CALL RecordRoom(const FInfo* Info)
{
	static_cast<FCalls*>(Info->ClientData)->Lines.push_back(std::string(Info->LocalUserId ? "user " : "- ") + Info->RoomName);
}
// The devices-changed event belongs to no room, so a fixed word marks the call.
void QNV_CALL RecordDevices(const QNV_RTCAudio_AudioDevicesChangedCallbackInfo* Info)
{
	static_cast<FCalls*>(Info->ClientData)->Lines.push_back("devices");
}

class RTCAudioNotificationsTest : public RTCTest::FRTCPlatformFixture
{
protected:
	void SetUp() override
	{
		FRTCPlatformFixture::SetUp();
		Platform = Create();
		ASSERT_TRUE(Platform);
		Audio = QNV_RTC_GetAudioInterface(static_cast<QNV_HRTC>(Platform->GetRTCInterface()));
		ASSERT_NE(Audio, nullptr);
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		// The text that ends the log lines of the room named "room". It holds the abbreviated user
		// id, as the log does not print the full one.
		Context = "LocalProductUserId=[" + Utf8Of(AbbreviateProductUserId(User)) + "] RoomName=[room]";
	}
	// Answers null when either the user or the room is missing, so a test can call it before any
	// add has made the user.
	TStrongPtr<FRTCRoomGuardian> Room(const char16_t* Name = u"room") const
	{
		const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
		return Local ? Local->FindRoom(FString(Name)) : TStrongPtr<FRTCRoomGuardian>();
	}

	// One room kind: its add (version, room name, unmixed flag), its remove, its structure's name.
	struct FKind
	{
		const char* Info;
		// Client data may be null here, since the tests of adds and removals do not fire the
		// callbacks.
		std::function<uint64(RTCAudioNotificationsTest&, int32 Version, const char* RoomName, FCalls*)> Add;
		std::function<void(QNV_HRTCAudio, uint64)> Remove;
		bool bUnmixed = false;
	};
	// Deduces the options and callback types from the two function pointers, so a single lambda
	// fits every kind. bUnmixed is -1 for kinds without such a flag, 0 for mixed audio and 1 for
	// unmixed.
	template <typename FOptions, typename FInfo>
	static FKind Kind(const char* Info, uint64 (*Add)(QNV_HRTCAudio, const FOptions*, void*, void (*)(const FInfo*)),
		void (*Remove)(QNV_HRTCAudio, uint64), int32 bUnmixed = -1)
	{
		return FKind{Info,
			[Add, bUnmixed](RTCAudioNotificationsTest& Test, int32 Version, const char* RoomName, FCalls* Calls) {
				FOptions Options{};
				Options.ApiVersion = Version;
				Options.LocalUserId = Test.User;
				Options.RoomName = RoomName;
				// Decided at compile time by whether the options have the field, so the assignment
				// is not compiled for kinds that lack it.
				if constexpr (requires { Options.bUnmixedAudio; })
				{
					Options.bUnmixedAudio = bUnmixed > 0 ? 1 : 0;
				}
				else
				{
					(void)bUnmixed;
				}
				return Add(Test.Audio, &Options, Calls, &RecordRoom<FInfo>);
			},
			Remove, bUnmixed > 0};
	}
	// The order matters: AddFunctions is read by the same index, and the crossed removal below
	// pairs entries by their distance. Before-render comes twice, mixed and then unmixed, with the
	// same add and remove functions.
	static std::vector<FKind> Kinds()
	{
		return {
			Kind("QNV_RTCAudio_ParticipantUpdatedCallbackInfo", &QNV_RTCAudio_AddNotifyParticipantUpdated, &QNV_RTCAudio_RemoveNotifyParticipantUpdated),
			Kind("QNV_RTCAudio_AudioInputStateCallbackInfo", &QNV_RTCAudio_AddNotifyAudioInputState, &QNV_RTCAudio_RemoveNotifyAudioInputState),
			Kind("QNV_RTCAudio_AudioOutputStateCallbackInfo", &QNV_RTCAudio_AddNotifyAudioOutputState, &QNV_RTCAudio_RemoveNotifyAudioOutputState),
			Kind("QNV_RTCAudio_AudioBeforeSendCallbackInfo", &QNV_RTCAudio_AddNotifyAudioBeforeSend, &QNV_RTCAudio_RemoveNotifyAudioBeforeSend),
			Kind("QNV_RTCAudio_AudioBeforeRenderCallbackInfo", &QNV_RTCAudio_AddNotifyAudioBeforeRender, &QNV_RTCAudio_RemoveNotifyAudioBeforeRender, 0),
			Kind("QNV_RTCAudio_AudioBeforeRenderCallbackInfo", &QNV_RTCAudio_AddNotifyAudioBeforeRender, &QNV_RTCAudio_RemoveNotifyAudioBeforeRender, 1),
		};
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	QNV_HRTCAudio Audio = nullptr;
	QNV_ProductUserId User = nullptr;
	std::string Context;
};

// Parallel to Kinds(), entry by entry; a kind added or moved there has to be added or moved here.
// These are the names that the version error quotes.
const char* const AddFunctions[] = {"QNV_RTCAudio_AddNotifyParticipantUpdated", "QNV_RTCAudio_AddNotifyAudioInputState",
	"QNV_RTCAudio_AddNotifyAudioOutputState", "QNV_RTCAudio_AddNotifyAudioBeforeSend", "QNV_RTCAudio_AddNotifyAudioBeforeRender",
	"QNV_RTCAudio_AddNotifyAudioBeforeRender"};

TEST_F(RTCAudioNotificationsTest, RoomAddsRefuseBadOptionsAndMakeTheRoomTheyName)
{
	const std::vector<FKind> All = Kinds();
	for (size_t At = 0; At < All.size(); ++At)
	{
		const FKind& Kind = All[At];
		SCOPED_TRACE(std::string(Kind.Info) + (Kind.bUnmixed ? " unmixed" : ""));
		{
			FCapturedLogLines Log;
			// The room name is valid, so the version alone causes the refusal, and "other" must
			// not exist afterwards.
			EXPECT_EQ(Kind.Add(*this, 2, "other", nullptr), 0u);
			EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC:"), (std::vector<std::string>{std::string("LogQNVRTC: Error: Incompatible ") + AddFunctions[At] +
																  " version specified (2), expected range (1 to 1)"}));
		}
		EXPECT_EQ(Kind.Add(*this, 1, "", nullptr), 0u);
		EXPECT_EQ(Kind.Add(*this, 1, nullptr, nullptr), 0u);
		EXPECT_FALSE(Room(u"other")) << "a refused add makes nothing";

		FCapturedLogLines Log;
		const uint64 Id = Kind.Add(*this, 1, "room", nullptr);
		// Stops the test on failure, because the room is dereferenced from here on.
		ASSERT_NE(Id, 0u);
		ASSERT_TRUE(Room()) << "the add made the user's unjoined room";
		EXPECT_TRUE(dynamic_cast<FTolvaneAudioRecorder*>(Room()->Audio->Recorder->Recorder.Get())) << "with the device-driven pair";
		EXPECT_TRUE(dynamic_cast<FTolvaneAudioRenderer*>(Room()->Audio->Renderer->Renderer.Get()));
		// The closing quote belongs to the name, since the unmixed mark stands outside it:
		// 'QNV_RTCAudio_AudioBeforeRenderCallbackInfo' [Unmixed] is added.
		const std::string Name = std::string(Kind.Info) + "'" + (Kind.bUnmixed ? " [Unmixed]" : "");
		EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC:"), (std::vector<std::string>{"LogQNVRTC: Log: RTCRoom Notification '" + Name + " is added. NotificationId=[" +
														  std::to_string(Id) + "] " + Context}));

		// Another kind's removal does not find it; its own does.
		const FKind& Other = All[(At + 2) % All.size()];
		{
			// The distance of 2 keeps the two before-render kinds apart: entry 4 is paired with 0
			// and entry 5 with 1. They share one remove function, so a distance of 1 would pair 4
			// with 5, and the removal meant to fail would succeed.
			FCapturedLogLines Crossed;
			Other.Remove(Audio, Id);
			EXPECT_EQ(Crossed.Lines(),
				(std::vector<std::string>{"LogQNVRTC: Warning: Failed to remove notification. NotificationId=[" + std::to_string(Id) + "]"}));
		}
		FCapturedLogLines Removed;
		Kind.Remove(Audio, Id);
		// The order is part of the check: the removal is logged first, then the closing of the
		// room it leaves empty. This also shows that the crossed removal left the registration in
		// place.
		EXPECT_EQ(Removed.LinesStartingWith("LogQNVRTC:"),
			(std::vector<std::string>{"LogQNVRTC: Log: RTCRoom Notification '" + Name + " is removed. NotificationId=[" + std::to_string(Id) + "] " +
					Context,
				"LogQNVRTC: Log: RTCRoom Close. " + Context}));
		EXPECT_FALSE(Room()) << "the unjoined room goes with its last notification";
	}
}

TEST_F(RTCAudioNotificationsTest, RemovalsOfIdZeroOrOfNoRegistrationOnlyWarn)
{
	struct FCase
	{
		std::function<void()> Remove;
		std::vector<std::string> Lines;
	};
	// Id 0 warns for both sorts of removal. An id that was not registered warns for the room kinds
	// but passes silently for devices-changed. A null handle is silent whatever the id.
	const FCase Cases[] = {
		{[this] { QNV_RTCAudio_RemoveNotifyAudioInputState(Audio, 0); },
			{"LogQNVRTC: Warning: Attempted to remove a handler with an invalid notification id."}},
		{[this] { QNV_RTCAudio_RemoveNotifyAudioBeforeRender(Audio, 777777); },
			{"LogQNVRTC: Warning: Failed to remove notification. NotificationId=[777777]"}},
		{[this] { QNV_RTCAudio_RemoveNotifyAudioDevicesChanged(Audio, 0); },
			{"LogQNVRTC: Warning: Attempted to remove a handler with an invalid notification id."}},
		{[this] { QNV_RTCAudio_RemoveNotifyAudioDevicesChanged(Audio, 777777); }, {}},
		{[] { QNV_RTCAudio_RemoveNotifyAudioBeforeSend(nullptr, 5); }, {}},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		Case.Remove();
		// A devices-changed removal also brings the device layer up, whose lines are not RTC's.
		EXPECT_EQ(Log.LinesStartingWith("LogQNVRTC:"), Case.Lines);
	}
}

TEST_F(RTCAudioNotificationsTest, NullArgumentsAnswerZero)
{
	// Valid as a whole, so each call below fails through the one argument that it nulls.
	const QNV_RTCAudio_AddNotifyAudioInputStateOptions Options{1, User, "room"};
	EXPECT_EQ(QNV_RTCAudio_AddNotifyAudioInputState(nullptr, &Options, nullptr, &RecordRoom<QNV_RTCAudio_AudioInputStateCallbackInfo>), 0u);
	EXPECT_EQ(QNV_RTCAudio_AddNotifyAudioInputState(Audio, nullptr, nullptr, &RecordRoom<QNV_RTCAudio_AudioInputStateCallbackInfo>), 0u);
	EXPECT_EQ(QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Options, nullptr, nullptr), 0u);
	// Devices-changed is checked for its version like the room kinds, though it names neither user
	// nor room.
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{2};
	EXPECT_EQ(QNV_RTCAudio_AddNotifyAudioDevicesChanged(Audio, &Devices, nullptr, &RecordDevices), 0u);
	EXPECT_FALSE(Room());
}

TEST_F(RTCAudioNotificationsTest, EachRegistrationIsCalledWithItsClientDataUserAndRoom)
{
	FCalls First;
	FCalls Second;
	const QNV_RTCAudio_AddNotifyAudioInputStateOptions Input{1, User, "room"};
	// The same callback, client data and room as the next add. The two are not merged: each gets
	// its own id and its own call.
	const uint64 A = QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Input, &First, &RecordRoom<QNV_RTCAudio_AudioInputStateCallbackInfo>);
	const uint64 B = QNV_RTCAudio_AddNotifyAudioInputState(Audio, &Input, &First, &RecordRoom<QNV_RTCAudio_AudioInputStateCallbackInfo>);
	const QNV_RTCAudio_AddNotifyAudioBeforeRenderOptions Render{1, User, "room", 1};
	const uint64 C = QNV_RTCAudio_AddNotifyAudioBeforeRender(Audio, &Render, &Second, &RecordRoom<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>);
	const QNV_RTCAudio_AddNotifyAudioDevicesChangedOptions Devices{1};
	const uint64 D = QNV_RTCAudio_AddNotifyAudioDevicesChanged(Audio, &Devices, &Second, &RecordDevices);
	const std::vector<uint64> Ids{A, B, C, D};
	// The four ids come from three kinds of adds, one of them tied to no room, so strict growth
	// shows that they share one sequence.
	for (size_t At = 1; At < Ids.size(); ++At)
	{
		EXPECT_GT(Ids[At], Ids[At - 1]) << "ids are unique, growing, never 0";
	}

	// The this-> is needed because the new variable hides the method of the same name. The
	// reference stays good after the temporary pointer is gone, as the registrations hold the
	// room.
	FRTCRoomContext& Room = *this->Room()->Context;
	for (const auto& Subscriber : TRoomSubscriberList<QNV_RTCAudio_AudioInputStateCallbackInfo>(Room.AudioInputStateSubscribers))
	{
		// Left empty on purpose: the client data, the user and the room name that RecordRoom reads
		// must all be filled in by the subscriber.
		QNV_RTCAudio_AudioInputStateCallbackInfo Info{};
		Subscriber.Notify.Invoke(Info);
	}
	EXPECT_EQ(First.Lines, (std::vector<std::string>{"user room", "user room"})) << "the same callback twice: called twice";
	QNV_RTCAudio_AudioBeforeRenderCallbackInfo RenderInfo{};
	// Handed to both notifies below as their working list.
	TArray<TAudioSubscriber<QNV_RTCAudio_AudioBeforeRenderCallbackInfo>> Scratch;
	Room.AudioBeforeRenderSubscribers.Notify(RenderInfo, Scratch);
	EXPECT_TRUE(Second.Lines.empty()) << "the unmixed registration is not in the mixed list";
	Room.AudioBeforeRenderUnmixedSubscribers.Notify(RenderInfo, Scratch);
	static_cast<FRTCAudioClient*>(Client(Platform)->GetAudioClient().Get())->NotifyAudioDevicesChanged();
	// One call from the unmixed list and one from the devices event, in the order they were fired;
	// the mixed notify added nothing.
	EXPECT_EQ(Second.Lines, (std::vector<std::string>{"user room", "devices"}));

	QNV_RTCAudio_RemoveNotifyAudioDevicesChanged(Audio, D);
	// Fires the same event again, so a count still at 2 can only mean that the removal took
	// effect.
	static_cast<FRTCAudioClient*>(Client(Platform)->GetAudioClient().Get())->NotifyAudioDevicesChanged();
	EXPECT_EQ(Second.Lines.size(), 2u) << "a removed registration is not called";
}
} // namespace
