// The C interface of the RTC component on the fake real-time library: the checks of every
// operation's options with their results, fields, Error lines and usage metrics, the rooms the
// operations make, the managed rooms, the settings through the exports, and the removal of
// notifications by id.
#include "Platform/ComponentFactory.h"
#include "CapturedLogLines.h"
#include "Platform/ApiUsageMetric.h"
#include "RTCTestPlatform.h"
#include "TestText.h"
#include "qnv_rtc.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// What a completion received, as "<result> <user set> <room or ->".
struct FSeen
{
	std::vector<std::string> Lines;
};

// Serves the completions of join, leave and block alike, as their infos share these field names.
// ClientData must point to an FSeen. A null user or room becomes a dash, so result 13 with a user
// and no room reads "13 user -", and the tests can tell which fields an answer filled.
template <typename FInfo>
void QNV_CALL Record(const FInfo* Info)
{
	static_cast<FSeen*>(Info->ClientData)
		->Lines.push_back(std::to_string(Info->ResultCode) + (Info->LocalUserId ? " user " : " - ") + (Info->RoomName ? Info->RoomName : "-"));
}

// Does nothing: the tests that register it look at the returned id and the subscriber count, not
// at a delivered notification.
void QNV_CALL IgnoreDisconnected(const QNV_RTC_DisconnectedCallbackInfo*)
{
}
void QNV_CALL IgnoreStatus(const QNV_RTC_ParticipantStatusChangedCallbackInfo*)
{
}

class RTCInterfaceTest : public RTCTest::FRTCPlatformFixture
{
protected:
	// A failed ASSERT here keeps the test body from running, so the tests may use Platform and Rtc
	// without checking them again.
	void SetUp() override
	{
		FRTCPlatformFixture::SetUp();
		Platform = Create();
		ASSERT_TRUE(Platform);
		Rtc = static_cast<QNV_HRTC>(Platform->GetRTCInterface());
		ASSERT_NE(Rtc, nullptr);
		User = ProductUserIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
		Other = ProductUserIdFromString(FString(u"fedcba9876543210fedcba9876543210"));
		// Makes voice a managed room for every test of this fixture. The tests ask for it as VOICE
		// or Voice, so they also check that the refusal ignores case.
		Client(Platform)->AddInternallyManagedRoom(FString(u"voice"));
	}
	// Reads the running count of refused calls for one export on this platform. It is not reset by
	// reading, so the expected numbers add up over a test.
	uint32 InvalidUsage(const char16_t* Api) const { return FRTCPlatformFixture::InvalidUsage(Platform, Api); }
	// Options that are accepted as they stand. A refusal case changes a single field of them, so
	// the answer can be traced to that field.
	QNV_RTC_JoinRoomOptions Join(const char* Room = "room") const
	{
		return QNV_RTC_JoinRoomOptions{1, User, Room, "wss://media.test/room", "token-secret", nullptr, 0, QNV_FALSE, QNV_FALSE};
	}

	TStrongPtr<FZelkGamesPlatform> Platform;
	// A plain handle into the component that Platform owns; it keeps nothing alive by itself.
	QNV_HRTC Rtc = nullptr;
	QNV_ProductUserId User = nullptr;
	QNV_ProductUserId Other = nullptr;
	FSeen Seen;
};

// A refused join answers before the export returns, so no Tick() is needed, unlike an accepted
// one. Each refusal is counted as invalid usage and must leave no user behind.
TEST_F(RTCInterfaceTest, JoinRefusalsCompleteInsideTheCall)
{
	struct FCase
	{
		const char* Trace;
		QNV_RTC_JoinRoomOptions Options;
		const char* Expected;
		// Null where the case checks no Error line.
		const char* ErrorLine;
	};
	QNV_RTC_JoinRoomOptions Version = Join();
	Version.ApiVersion = 2;
	QNV_RTC_JoinRoomOptions EmptyToken = Join();
	EmptyToken.ParticipantToken = "";
	QNV_RTC_JoinRoomOptions NoUrl = Join();
	NoUrl.ClientBaseUrl = nullptr;
	QNV_RTC_JoinRoomOptions NoUser = Join();
	NoUser.LocalUserId = nullptr;
	QNV_RTC_JoinRoomOptions EmptyRoom = Join("");
	// Three results are told apart: 13 for the version, 10 for a missing or empty field, and 5 for
	// a managed room. The version answer alone still carries the user.
	const FCase Cases[] = {
		{"version 2", Version, "13 user -", "LogQNVRTC: Error: Incompatible QNV_RTC_JoinRoom version specified (2), expected range (1 to 1)"},
		{"empty token", EmptyToken, "10 - -", nullptr},
		{"no client base url", NoUrl, "10 - -", nullptr},
		{"no user", NoUser, "10 - -", nullptr},
		{"empty room", EmptyRoom, "10 - -", nullptr},
		{"managed room in another case", Join("VOICE"), "5 - -", "LogQNVRTC: Error: Attempted to call QNV_RTC_JoinRoom on an internally managed room."},
	};
	uint32 Refused = 0;
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		FCapturedLogLines Log;
		Seen.Lines.clear();
		QNV_RTC_JoinRoom(Rtc, &Case.Options, &Seen, &Record<QNV_RTC_JoinRoomCallbackInfo>);
		EXPECT_EQ(Seen.Lines, (std::vector<std::string>{Case.Expected}));
		if (Case.ErrorLine)
		{
			EXPECT_TRUE(Log.Contains(Case.ErrorLine)) << Log.Text();
		}
		// The count grows by one per case and reaches 6, so a refusal that is counted twice or not
		// at all fails at its own case.
		EXPECT_EQ(InvalidUsage(u"QNV_RTC_JoinRoom"), ++Refused);
	}
	EXPECT_FALSE(Client(Platform)->FindLocalUser(User)) << "a refused join makes nothing";
}

TEST_F(RTCInterfaceTest, AnAcceptedJoinCompletesOnALaterTickWithoutTheToken)
{
	// The verbosity belongs to the category, which outlives the test, so the old value is kept and
	// put back at the end. The checks in between are EXPECTs; an ASSERT that failed would return
	// early and leave the category at its loudest.
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	FCapturedLogLines Log;
	const QNV_RTC_JoinRoomOptions Options = Join();
	QNV_RTC_JoinRoom(Rtc, &Options, &Seen, &Record<QNV_RTC_JoinRoomCallbackInfo>);
	EXPECT_TRUE(Seen.Lines.empty());
	ConnectOnNextTick(Fake->Connections->LastJoined);
	Platform->Tick();
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"0 user room"}));
	// Searched at the highest verbosity, so detailed lines about the join options are covered as
	// well.
	EXPECT_EQ(Log.Text().find("token-secret"), std::string::npos) << "no line holds the participant token";
	LogQNVRTC.SetVerbosity(Saved);
}

TEST_F(RTCInterfaceTest, LeaveAndBlockAnswers)
{
	// The one struct is changed step by step and the changes add up. The last call has both a null
	// room and version 2 and answers 13, not 10, so the version is checked before the fields.
	QNV_RTC_LeaveRoomOptions Leave{1, User, "room"};
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Seen, &Record<QNV_RTC_LeaveRoomCallbackInfo>);
	Leave.RoomName = "VOICE";
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Seen, &Record<QNV_RTC_LeaveRoomCallbackInfo>);
	Leave.RoomName = nullptr;
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Seen, &Record<QNV_RTC_LeaveRoomCallbackInfo>);
	Leave.ApiVersion = 2;
	QNV_RTC_LeaveRoom(Rtc, &Leave, &Seen, &Record<QNV_RTC_LeaveRoomCallbackInfo>);
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"18 - -", "5 - -", "10 - -", "13 user -"}));
	// Three of the four answers count. The 18 for a room that does not exist is a valid question
	// with a negative answer, so it is not invalid usage.
	EXPECT_EQ(InvalidUsage(u"QNV_RTC_LeaveRoom"), 3u);

	// A room that exists but neither joins nor is joined.
	const QNV_RTC_AddNotifyDisconnectedOptions Notify{1, User, "room"};
	// Registering a notification makes the room without joining it, which is the state that the
	// next leave needs.
	ASSERT_NE(QNV_RTC_AddNotifyDisconnected(Rtc, &Notify, nullptr, &IgnoreDisconnected), 0u);
	Seen.Lines.clear();
	const QNV_RTC_LeaveRoomOptions Idle{1, User, "ROOM"};
	QNV_RTC_LeaveRoom(Rtc, &Idle, &Seen, &Record<QNV_RTC_LeaveRoomCallbackInfo>);
	// The room is found although it was made as room, and the answer repeats the spelling of the
	// caller.
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"11 user ROOM"}));

	struct FBlockCase
	{
		QNV_RTC_BlockParticipantOptions Options;
		const char* Expected;
	};
	// The last three cases all answer 18, and the filled fields show how far the lookup came: an
	// unknown user gives "18 user -", a known user without that room "18 - -", and a known room
	// without the participant "18 user room".
	const FBlockCase Blocks[] = {
		{{2, User, "room", Other, QNV_TRUE}, "13 user -"},
		{{1, User, "room", nullptr, QNV_TRUE}, "10 - -"},
		{{1, Other, "room", User, QNV_TRUE}, "18 user -"},
		{{1, User, "elsewhere", Other, QNV_TRUE}, "18 - -"},
		{{1, User, "room", Other, QNV_TRUE}, "18 user room"},
	};
	FCapturedLogLines Log;
	for (const FBlockCase& Case : Blocks)
	{
		Seen.Lines.clear();
		QNV_RTC_BlockParticipant(Rtc, &Case.Options, &Seen, &Record<QNV_RTC_BlockParticipantCallbackInfo>);
		EXPECT_EQ(Seen.Lines, (std::vector<std::string>{Case.Expected}));
	}
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCRoom Failed to find participant to set block status. ParticipantId=["))
		<< Log.Text();
	// The wrong version and the null participant count; the three lookups that found nothing do
	// not.
	EXPECT_EQ(InvalidUsage(u"QNV_RTC_BlockParticipant"), 2u);
}

// A registration with a good id makes the user and an unjoined room, and a later join takes over
// that room with its subscribers. Refused registrations answer 0 and make nothing.
TEST_F(RTCInterfaceTest, NotificationsMakeTheRoomAndAreRemovedById)
{
	const QNV_RTC_AddNotifyDisconnectedOptions Managed{1, User, "Voice"};
	QNV_RTC_AddNotifyDisconnectedOptions Version{2, User, "room"};
	const QNV_RTC_AddNotifyDisconnectedOptions NoRoom{1, User, nullptr};
	{
		FCapturedLogLines Log;
		EXPECT_EQ(QNV_RTC_AddNotifyDisconnected(Rtc, &Managed, nullptr, &IgnoreDisconnected), 0u);
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: Attempted to call QNV_RTC_AddNotifyDisconnected on an internally managed room.")) << Log.Text();
	}
	EXPECT_EQ(QNV_RTC_AddNotifyDisconnected(Rtc, &Version, nullptr, &IgnoreDisconnected), 0u);
	EXPECT_EQ(QNV_RTC_AddNotifyDisconnected(Rtc, &NoRoom, nullptr, &IgnoreDisconnected), 0u);
	EXPECT_EQ(InvalidUsage(u"QNV_RTC_AddNotifyDisconnected"), 0u) << "registrations record no usage";
	EXPECT_FALSE(Client(Platform)->FindLocalUser(User));

	FCapturedLogLines Log;
	const QNV_RTC_AddNotifyParticipantStatusChangedOptions Status{1, User, "room"};
	const uint64 Id = QNV_RTC_AddNotifyParticipantStatusChanged(Rtc, &Status, nullptr, &IgnoreStatus);
	ASSERT_NE(Id, 0u);
	const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
	ASSERT_TRUE(Local) << "the registration made the user";
	const TStrongPtr<FRTCRoomGuardian> Room = Local->FindRoom(FString(u"room"));
	ASSERT_TRUE(Room) << "and an unjoined room";
	// The tail that the room adds to its log lines. It is built here once, for the lines of adding
	// and removing.
	const std::string Context = "LocalProductUserId=[" + Utf8Of(AbbreviateProductUserId(User)) + "] RoomName=[room]";
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: RTCRoom Notification 'QNV_RTC_ParticipantStatusChangedCallbackInfo' is added. NotificationId=[" +
		std::to_string(Id) + "] " + Context))
		<< Log.Text();

	const QNV_RTC_JoinRoomOptions Options = Join("ROOM");
	QNV_RTC_JoinRoom(Rtc, &Options, &Seen, &Record<QNV_RTC_JoinRoomCallbackInfo>);
	// Compares addresses: a second room object under the other spelling would leave the registered
	// subscriber behind on the old one.
	EXPECT_EQ(Local->FindRoom(FString(u"room")).Get(), Room.Get()) << "the join reuses the room";
	// A second room for the same user is allowed and merely logged.
	const QNV_RTC_JoinRoomOptions Second = Join("second");
	QNV_RTC_JoinRoom(Rtc, &Second, &Seen, &Record<QNV_RTC_JoinRoomCallbackInfo>);
	EXPECT_TRUE(Log.Contains("LogQNVRTC: Log: RTCLocalUser Creating more than one simultaneous room per account. LocalUser=[" +
		Utf8Of(AbbreviateProductUserId(User)) + "] RoomName=[second]"))
		<< Log.Text();

	struct FRemoval
	{
		uint64 Id;
		std::string Line;
	};
	// The order counts: the third entry removes the real id, and the fourth repeats it to show
	// that the id is spent. Zero has a warning of its own, apart from the one for an id that is
	// not found.
	const FRemoval Removals[] = {
		{0, "LogQNVRTC: Warning: Attempted to remove a handler with an invalid notification id."},
		{Id + 1000, "LogQNVRTC: Warning: Failed to remove notification. NotificationId=[" + std::to_string(Id + 1000) + "]"},
		{Id, "LogQNVRTC: Log: RTCRoom Notification 'QNV_RTC_ParticipantStatusChangedCallbackInfo' is removed. NotificationId=[" +
				 std::to_string(Id) + "] " + Context},
		{Id, "LogQNVRTC: Warning: Failed to remove notification. NotificationId=[" + std::to_string(Id) + "]"},
	};
	for (const FRemoval& Removal : Removals)
	{
		FCapturedLogLines Removed;
		QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, Removal.Id);
		// A fresh capture per removal and a comparison of the full list: a removal writes exactly
		// one line, whether it succeeds or not.
		EXPECT_EQ(Removed.Lines(), (std::vector<std::string>{Removal.Line}));
	}
	EXPECT_EQ(Room->Context->ParticipantStatusSubscribers.Num(), 0);

	// An id of another kind is not found by this kind's removal.
	const QNV_RTC_AddNotifyDisconnectedOptions Disconnected{1, User, "room"};
	const uint64 DisconnectedId = QNV_RTC_AddNotifyDisconnected(Rtc, &Disconnected, nullptr, &IgnoreDisconnected);
	FCapturedLogLines Crossed;
	QNV_RTC_RemoveNotifyParticipantStatusChanged(Rtc, DisconnectedId);
	EXPECT_TRUE(Crossed.HasLineContaining("Failed to remove notification.")) << Crossed.Text();
	// The subscriber is still there: the wrong removal fails without touching the list that does
	// hold the id.
	EXPECT_EQ(Room->Context->DisconnectedSubscribers.Num(), 1);
}

// Settings exist on two levels, the client's and the room's. A room has to exist before it can be
// set, takes fewer names than the client, and its value does not change the client's.
TEST_F(RTCInterfaceTest, SettingsThroughTheInterface)
{
	struct FCase
	{
		const char* Trace;
		QNV_RTC_SetSettingOptions Options;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"version", {2, "DisableDtx", "true"}, QNV_IncompatibleVersion},
		{"no value", {1, "DisableDtx", nullptr}, QNV_InvalidParameters},
		{"empty name", {1, "", "true"}, QNV_InvalidParameters},
		{"unknown", {1, "Volume", "1"}, QNV_NotFound},
		{"accepted", {1, "DisableDtx", "true"}, QNV_Success},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(QNV_RTC_SetSetting(Rtc, &Case.Options), Case.Expected) << Case.Trace;
	}
	// Version, null value and empty name count as invalid usage. The unknown name does not, though
	// it is refused too.
	EXPECT_EQ(InvalidUsage(u"QNV_RTC_SetSetting"), 3u);

	const QNV_RTC_SetRoomSettingOptions Unknown{1, User, "room", "DisableDtx", "false"};
	// Unlike a registration, setting a room that does not exist answers not found and does not
	// make it.
	EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Unknown), QNV_NotFound);
	EXPECT_FALSE(Client(Platform)->FindLocalUser(User)) << "nothing is created";

	const QNV_RTC_AddNotifyDisconnectedOptions Notify{1, User, "room"};
	ASSERT_NE(QNV_RTC_AddNotifyDisconnected(Rtc, &Notify, nullptr, &IgnoreDisconnected), 0u);
	const QNV_RTC_SetRoomSettingOptions Migration{1, User, "room", "MigrationMode", "Phased"};
	EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Migration), QNV_NotFound) << "a room takes only its stream settings";
	const QNV_RTC_SetRoomSettingOptions Own{1, User, "room", "DisableDtx", "false"};
	EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Own), QNV_Success);
	const QNV_RTC_SetRoomSettingOptions Version{2, User, "room", "DisableDtx", "false"};
	EXPECT_EQ(QNV_RTC_SetRoomSetting(Rtc, &Version), QNV_IncompatibleVersion);
	// Of the four calls just the wrong version counts; the missing room and the setting that a
	// room does not take are both plain not-found answers.
	EXPECT_EQ(InvalidUsage(u"QNV_RTC_SetRoomSetting"), 1u);
	const TStrongPtr<FRTCRoomGuardian> Room = Client(Platform)->FindLocalUser(User)->FindRoom(FString(u"room"));
	// DisableDtx was set to true on the client and then to false on the room. Reading both shows
	// that the room's value stands for itself and was not written back.
	EXPECT_FALSE(*Room->Room->Settings.DisableDtx);
	EXPECT_TRUE(*Client(Platform)->GetSettings().DisableDtx);
}

TEST_F(RTCInterfaceTest, TheAudioInterfaceIsTheComponentsAndNullHandlesAnswerFixedValues)
{
	EXPECT_NE(QNV_RTC_GetAudioInterface(Rtc), nullptr);
	EXPECT_EQ(QNV_RTC_GetAudioInterface(nullptr), nullptr);
	const QNV_RTC_SetSettingOptions Setting{1, "DisableDtx", "true"};
	// The options are valid here, so the refusal comes from the null handle alone.
	EXPECT_EQ(QNV_RTC_SetSetting(nullptr, &Setting), QNV_InvalidParameters);
	EXPECT_EQ(QNV_RTC_SetSetting(Rtc, nullptr), QNV_InvalidParameters);
	// Even without options the completion runs, inside the call and with the given ClientData.
	// There is nothing to read a user or a room from, so both are dashes.
	QNV_RTC_JoinRoom(Rtc, nullptr, &Seen, &Record<QNV_RTC_JoinRoomCallbackInfo>);
	EXPECT_EQ(Seen.Lines, (std::vector<std::string>{"10 - -"}));
}
} // namespace
