// A room's video part on the fake real-time library: every outgoing frame is released exactly once
// (before SendVideo returns when the library does not keep it), the refusals, the frame-format
// operations the library has no formats for, and received frames, which only the room's
// participants' reach the subscribers and which are released in every case; the sending and
// receiving wishes, kept without a request to the library, and the participants' video events with
// the participant-updated subscribers they reach.
#include "RTCRoomTestSupport.h"

#include "ChannelManagers/VideoChannelManager.h"
#include "Events/ReceivedVideoFrame.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoom.h"
#include "RTCSubClients.h"

#include <functional>

using namespace RTCTest;

namespace
{
// The library's video entry point as it treats a room without an own video channel: a frame type
// it does not know is refused (4) before it takes the frame; any other frame is taken and let go at
// once (its release runs) for want of a channel (6001).
class FFakeVideoChannelManager final : public LibRtc::FVideoChannelManager
{
public:
	// The base gets null for all four of its arguments. The overrides below work only from their
	// own arguments and Requests, so they need none of these.
	FFakeVideoChannelManager()
		: LibRtc::FVideoChannelManager(nullptr, nullptr, nullptr, nullptr)
	{
	}
	// Ignores both ids and never answers Success, so the frame type alone decides whether the
	// frame is taken. Callers see one of two errors, and only the second means that the release
	// has already run.
	LibRtc::EResultCode PushVideo(uint64, uint64, const LibRtc::FVideoBuffer& Buffer) override
	{
		// The check must come before the release. For type 7 the fake returns with the frame
		// untouched, so the one release the test expects has to come from the caller.
		if (Buffer.FrameType < 1 || Buffer.FrameType > 3)
		{
			return LibRtc::EResultCode::InvalidParameters;
		}
		// Runs inside the call although an error follows. A caller that released on every error
		// would let this frame go twice, and its name would stand twice in Released.
		Buffer.Release(Buffer.ReleaseClientData);
		return LibRtc::EResultCode::UnknownConference;
	}
	// The requests a room with video on would make: recorded, so that a test sees none is made.
	void ChangeVideoMuteState(LibRtc::FOnCompleted OnCompleted, uint64, uint64, bool bMute) override
	{
		// The completion runs inside the call, so a test can look at the list straight away
		// without a tick.
		Requests.push_back(bMute ? "mute" : "unmute");
		OnCompleted.Invoke(LibRtc::EResultCode::Success);
	}
	void UpdatePreferredQuality(LibRtc::FOnCompleted OnCompleted, uint64, uint64, const FString&, int32 Width, int32 Height, int32 FrameRate) override
	{
		// A request for 640 by 480 at 30 is recorded as "quality 640x480@30".
		Requests.push_back("quality " + std::to_string(Width) + "x" + std::to_string(Height) + "@" + std::to_string(FrameRate));
		OnCompleted.Invoke(LibRtc::EResultCode::Success);
	}
	// Lives as long as the one installed manager, across the tests of the process, so entries stay
	// until a test clears them.
	std::vector<std::string> Requests;
};
// Builds and installs the fake on the first call and returns that same instance on later ones, so
// tests and library look at one request list.
FFakeVideoChannelManager& VideoChannels()
{
	// The static strong pointer keeps the manager alive to the end of the process, which keeps the
	// returned reference valid.
	static const TStrongPtr<FFakeVideoChannelManager> Installed = [] {
		TStrongPtr<FFakeVideoChannelManager> Made = MakeStrong<FFakeVideoChannelManager>();
		// Installed under the base type, the one the library's code asks for, while the pointer
		// kept here has the derived type that exposes Requests.
		LibRtc::InstallServiceForTesting<LibRtc::FVideoChannelManager>(Made);
		return Made;
	}();
	return *Installed;
}
// The comma expression runs the installation for its effect and yields true, so the fake is put in
// place by this file's static initialisation and not by whichever test first calls
// VideoChannels().
const bool GVideoManagerInstalled = (VideoChannels(), true);

class RTCRoomVideoTest : public FRTCRoomFixture
{
protected:
	// The interface handle is the address of a strong pointer to the client. The first dereference
	// gives that pointer and the second the client, so tests call its methods directly.
	FRTCVideoClient& Video() { return **static_cast<TStrongPtr<FRTCVideoClient>*>(Client(Platform)->GetVideoInterface()); }

	// A plain function pointer cannot carry the fixture, so it comes back through the ClientData
	// given at registration, while ReleaseClientData identifies the frame.
	static void QNV_CALL OnReleased(const QNV_RTCVideo_VideoReleaseInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		// Relies on Buffer() having stored a null-terminated name in the frame; any other release
		// data would be misread as text here.
		Test.Released.push_back(static_cast<const char*>(Info->ReleaseClientData));
	}
	static void QNV_CALL OnFrame(const QNV_RTCVideo_VideoReceivedCallbackInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		// Width is in the low 32 bits of the second description word and height in the high 32
		// bits, so a 640 by 480 frame in record version 2 from Remote reads "remote v2 640x480".
		Test.Frames.push_back(Test.Who(Info->ParticipantId) + " v" + std::to_string(Info->Frame->ApiVersion) + " " +
							  std::to_string(Info->Frame->PictureDescription[1] & 0xFFFFFFFFu) + "x" +
							  std::to_string(Info->Frame->PictureDescription[1] >> 32));
	}

	// The frame only borrows the fixture's picture and the caller's name, so both must outlive the
	// send. The defaults give a frame that the fake takes.
	QNV_RTCVideo_VideoBuffer Buffer(const char* Name, int32 Version = 1, int32 Type = 1) const
	{
		// Value-initialised, so the fields not set below are zero and not left over from the
		// stack.
		QNV_RTCVideo_VideoBuffer Frame{};
		Frame.ApiVersion = Version;
		Frame.FrameType = Type;
		// The first word carries the address of the plane record as a 64-bit number. Zero there
		// stands for a frame without a picture, which one test row uses.
		Frame.PictureDescription[0] = static_cast<uint64>(reinterpret_cast<uintptr_t>(&Planes));
		// Packs height above width, the layout that OnFrame takes apart. The height must be
		// widened before the shift, because shifting a 32-bit value by 32 is undefined.
		Frame.PictureDescription[1] = (uint64(240) << 32) | 320u;
		// The field is not const, hence the cast; OnReleased only reads the text.
		Frame.ReleaseClientData = const_cast<char*>(Name);
		return Frame;
	}

	// Records who, video status, screencast state and room, so "remote 3 0 R" is Remote with
	// status 3 and screencast state 0 in room R.
	static void QNV_CALL OnParticipantUpdated(const QNV_RTCVideo_ParticipantUpdatedCallbackInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		Test.Updates.push_back(Test.Who(Info->ParticipantId) + " " + std::to_string(Info->VideoStatus) + " " +
							   std::to_string(Info->ScreencastState) + " " + Info->RoomName);
	}
	// Records result code, requested status and room; "sending 0 2 R" is an accepted wish for
	// disabled video.
	static void QNV_CALL OnSending(const QNV_RTCVideo_UpdateSendingCallbackInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		Test.Completed.push_back("sending " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->VideoStatus) + " " + Info->RoomName);
	}
	// A null participant means the wish is for the whole room. It is written as "all", and Who()
	// is not asked about it.
	static void QNV_CALL OnReceiving(const QNV_RTCVideo_UpdateReceivingCallbackInfo* Info)
	{
		RTCRoomVideoTest& Test = *static_cast<RTCRoomVideoTest*>(Info->ClientData);
		Test.Completed.push_back("receiving " + std::to_string(Info->ResultCode) + " " +
								 (Info->ParticipantId ? Test.Who(Info->ParticipantId) : std::string("all")) + " " +
								 std::to_string(Info->bVideoEnabled));
	}

	// Holds one name per release in the order they ran, so comparing it with a one-element list
	// catches a missing release as well as a double one.
	std::vector<std::string> Released;
	std::vector<std::string> Frames;
	std::vector<std::string> Updates;
	// Shared by the sending and receiving callbacks; the first word of each entry tells them
	// apart.
	std::vector<std::string> Completed;
	// A 320x240 I420 picture.
	std::vector<uint8> Luma = std::vector<uint8>(320 * 240, 16);
	// Each chroma plane has half the width and half the height, 160 by 120. The same buffer serves
	// as both, since the content does not matter here.
	std::vector<uint8> Chroma = std::vector<uint8>(160 * 120, 128);
	// Must be declared after Luma and Chroma: members are initialised in declaration order, and
	// this one takes their data pointers. The numbers equal the row lengths of the three planes.
	LibRtc::FVideoFramePlanes Planes{Luma.data(), Chroma.data(), Chroma.data(), 320, 160, 160};
};

// Each row sends one frame; its release has run before SendVideo returned, once.
TEST_F(RTCRoomVideoTest, EveryFrameIsReleasedOnceWhateverTheResult)
{
	// The results expected below include the fake's own answers, so the test is meaningless
	// without it.
	ASSERT_TRUE(GVideoManagerInstalled);
	Connected();
	// The fixture passed here is what OnReleased gets back as ClientData.
	ASSERT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{1, &OnReleased}, this), QNV_Success);
	// A refused registration must leave the earlier one alone. Had it cleared the callback, every
	// row below would find Released empty.
	EXPECT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{2, nullptr}, this), QNV_IncompatibleVersion);
	struct FCase
	{
		// Also the frame's release name, so a row compares Released with its own label.
		const char* Label;
		// The version of the send options; the frame's version sits in Frame.ApiVersion and is
		// refused separately.
		int32 Version;
		QNV_RTCVideo_VideoBuffer Frame;
		const char* Room;
		QNV_EResult Expected;
	};
	// Buffer() always sets a picture, so this frame has its plane address taken out afterwards.
	QNV_RTCVideo_VideoBuffer NoPicture = Buffer("no picture");
	NoPicture.PictureDescription[0] = 0;
	// In the joined room NotFound is the fake's UnknownConference passed on, so it is the normal
	// outcome for a good frame. Frame versions 1 and 2 get that far and 3 does not, while for the
	// options version 2 is already refused.
	const FCase Cases[] = {
		{"joined room", 1, Buffer("joined room"), "R", QNV_NotFound},
		{"frame type 7", 1, Buffer("frame type 7", 1, 7), "R", QNV_InvalidParameters},
		{"frame version 3", 1, Buffer("frame version 3", 3), "R", QNV_IncompatibleVersion},
		{"frame version 2", 1, Buffer("frame version 2", 2), "R", QNV_NotFound},
		{"options version 2", 2, Buffer("options version 2"), "R", QNV_IncompatibleVersion},
		{"no picture", 1, NoPicture, "R", QNV_InvalidParameters},
		{"no room name", 1, Buffer("no room name"), "", QNV_InvalidParameters},
		{"another room", 1, Buffer("another room"), "S", QNV_NotFound},
	};
	for (const FCase& Case : Cases)
	{
		Released.clear();
		const QNV_RTCVideo_SendVideoOptions Options{Case.Version, User, Case.Room, &Case.Frame};
		EXPECT_EQ(Video().SendVideo(Options), Case.Expected) << Case.Label;
		// Compared with no tick in between, which proves that the release ran before SendVideo
		// returned, whoever made it.
		EXPECT_EQ(Released, std::vector<std::string>({Case.Label})) << Case.Label;
	}
	Released.clear();
	// Without a buffer there is no release data to hand back, so the callback must stay silent.
	const QNV_RTCVideo_SendVideoOptions NoBuffer{1, User, "R", nullptr};
	EXPECT_EQ(Video().SendVideo(NoBuffer), QNV_InvalidParameters);
	EXPECT_TRUE(Released.empty());

	// Without a release callback a frame is let go without a call (and without a leak).
	ASSERT_EQ(Video().SetVideoReleaseCallback(QNV_RTCVideo_SetVideoReleaseCallbackOptions{1, nullptr}, nullptr), QNV_Success);
	const QNV_RTCVideo_VideoBuffer Quiet = Buffer("quiet");
	const QNV_RTCVideo_SendVideoOptions Options{1, User, "R", &Quiet};
	// The same result as for the joined room: the missing callback changes only who hears of the
	// release.
	EXPECT_EQ(Video().SendVideo(Options), QNV_NotFound);
	EXPECT_TRUE(Released.empty());
}

TEST_F(RTCRoomVideoTest, TheFrameFormatOperationsHaveNoFormatsHere)
{
	Connected();
	for (const int32 Version : {1, 2})
	{
		const QNV_RTCVideo_FrameFormatOptions Options{Version, nullptr};
		// The version is checked before the contents: both versions carry the same null, yet
		// version 2 is refused for its number.
		const QNV_EResult Expected = Version == 1 ? QNV_InvalidParameters : QNV_IncompatibleVersion;
		EXPECT_EQ(Video().CreateOutgoingVideoFrameFormat(Options), Expected);
		EXPECT_EQ(Video().SetAdaptVideoFrameCallback(Options), Expected);
		EXPECT_EQ(Video().SetVideoAllocationCallback(Options, this), Expected);
	}
}

// A participant's frame reaches the subscribers as a version-2 record; a stranger's does not; both
// are released.
TEST_F(RTCRoomVideoTest, ReceivedFramesOfStrangersAreReleasedWithoutACallback)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	// Only Remote joins the room, which leaves Third as the stranger.
	Arrive(*Guardian, {Remote});
	const QNV_RTCVideo_AddNotifyVideoReceivedOptions Options{1, User, "R"};
	// A registration id is never 0; 0 is the refusal, as for the version-2 options below.
	ASSERT_NE(Video().AddNotifyVideoReceived(Options, this, &OnFrame), 0u);
	const QNV_RTCVideo_AddNotifyVideoReceivedOptions Old{2, User, "R"};
	EXPECT_EQ(Video().AddNotifyVideoReceived(Old, this, &OnFrame), 0u);
	int Releases = 0;
	// The stranger goes first, and both frames are alike but for the sender, so only membership
	// can decide which one is heard.
	for (const QNV_ProductUserId From : {Third, Remote})
	{
		LibRtc::FReceivedVideoFrame Frame(nullptr);
		Frame.Width = 640;
		Frame.Height = 480;
		Frame.Release = [&Releases] { ++Releases; };
		// Fires the delegate the room bound when it joined. The zero session and conference ids do
		// not keep Remote's frame from arriving.
		Conference(*Guardian).Description.NotifyVideoFrameReceived.Invoke(0, 0, ProductUserIdToString(From), Frame);
	}
	EXPECT_EQ(Frames, std::vector<std::string>({"remote v2 640x480"}));
	EXPECT_EQ(Releases, 2);
}

// The sending and receiving wishes: each call completes inside it; the refusals of the options count
// as invalid usage; the wishes are kept, and nothing is asked of the library (video stays off).
TEST_F(RTCRoomVideoTest, UpdatesKeepTheWishesAndAskTheLibraryNothing)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	// Remote gets a wish of its own below, while Third is reached only by the room-wide one.
	Arrive(*Guardian, {Remote, Third});
	// The fake is shared between tests, so requests recorded earlier must not count here.
	VideoChannels().Requests.clear();
	FCapturedLogLines Log;
	// A made-up handle that belongs to no registered id, which is why Who() calls it "other".
	const QNV_ProductUserId NotAnId = reinterpret_cast<QNV_ProductUserId>(static_cast<UPTRINT>(0x5151));
	struct FCase
	{
		const char* Label;
		std::function<void()> Call;
		std::string Expected;
		// Null when the row makes no check of the invalid-usage count.
		const char16_t* InvalidUsage;
	};
	// Expected starts with the result code: 13 for a wrong version, 10 for an unusable room name
	// or participant id, 18 for an unknown room or participant. Refusals still echo the value
	// asked for, so "sending 13 1 R" does not mean that status 1 was kept.
	const FCase Cases[] = {
		{"sending disabled",
			[&] { Video().UpdateSending(QNV_RTCVideo_UpdateSendingOptions{1, User, "R", QNV_RTCVS_VideoDisabled}, this, &OnSending); },
			"sending 0 2 R", nullptr},
		{"sending version 2",
			[&] { Video().UpdateSending(QNV_RTCVideo_UpdateSendingOptions{2, User, "R", QNV_RTCVS_VideoEnabled}, this, &OnSending); },
			"sending 13 1 R", u"QNV_RTCVideo_UpdateSending"},
		{"sending without room name",
			[&] { Video().UpdateSending(QNV_RTCVideo_UpdateSendingOptions{1, User, "", QNV_RTCVS_VideoEnabled}, this, &OnSending); },
			"sending 10 1 ", u"QNV_RTCVideo_UpdateSending"},
		{"sending in another room",
			[&] { Video().UpdateSending(QNV_RTCVideo_UpdateSendingOptions{1, User, "S", QNV_RTCVS_VideoEnabled}, this, &OnSending); },
			"sending 18 1 S", nullptr},
		{"receiving one at 640x480 30",
			[&] { Video().UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{1, User, "R", Remote, 0, 640, 480, 30}, this, &OnReceiving); },
			"receiving 0 remote 0", nullptr},
		{"receiving a stranger",
			[&] { Video().UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{1, User, "R", User, 1, 0, 0, 0}, this, &OnReceiving); },
			"receiving 18 self 1", nullptr},
		{"receiving a participant that is no id",
			[&] { Video().UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{1, User, "R", NotAnId, 1, 0, 0, 0}, this, &OnReceiving); },
			"receiving 10 other 1", u"QNV_RTCVideo_UpdateReceiving"},
		{"receiving version 0",
			[&] { Video().UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{0, User, "R", nullptr, 1, 0, 0, 0}, this, &OnReceiving); },
			"receiving 13 all 1", u"QNV_RTCVideo_UpdateReceiving"},
		{"receiving nobody else",
			[&] { Video().UpdateReceiving(QNV_RTCVideo_UpdateReceivingOptions{1, User, "R", nullptr, 0, 1280, 720, 60}, this, &OnReceiving); },
			"receiving 0 all 0", nullptr},
	};
	for (const FCase& Case : Cases)
	{
		Completed.clear();
		// The count only grows and several rows share an API name, so each row compares with its
		// own starting value.
		const uint32 Before = Case.InvalidUsage ? InvalidUsage(Platform, Case.InvalidUsage) : 0;
		Case.Call();
		EXPECT_EQ(Completed, std::vector<std::string>({Case.Expected})) << Case.Label << ": completes inside the call, once";
		if (Case.InvalidUsage)
		{
			EXPECT_EQ(InvalidUsage(Platform, Case.InvalidUsage), Before + 1) << Case.Label;
		}
	}
	EXPECT_TRUE(VideoChannels().Requests.empty()) << "no mute and no preferred quality with video off";
	// Comes from the row that names User, who is not among the arrived participants; one capture
	// spans all rows.
	EXPECT_TRUE(Log.HasLineStartingWith("LogQNVRTC: Warning: RTCVideo Updated Participant not found. ParticipantId=[")) << Log.Text();

	FRTCVideo& Part = *Guardian->Video;
	const FRTCRoomContext& Room = *Guardian->Context;
	// The accepted row asked for disabled and the three refused ones for enabled, so this also
	// shows that refused wishes are dropped.
	EXPECT_EQ(Part.SendingStatus, QNV_RTCVS_VideoDisabled);
	EXPECT_FALSE(Part.bReceivingEnabled);
	EXPECT_FALSE(Part.bVideoEnabled);
	for (const QNV_ProductUserId Id : {Remote, Third})
	{
		// Find gives a pointer to the stored strong pointer, hence two dereferences; the
		// participant must be there.
		const FRTCParticipant& Participant = **Room.Participants.Find(Id);
		EXPECT_FALSE(Participant.bVideoWanted) << Who(Id);
		EXPECT_FALSE(Participant.bVideoSubscribed) << Who(Id);
	}
	// A participant who joins later starts with the room-wide wish.
	const QNV_ProductUserId Late = ProductUserIdFromString(FString(u"aaaabbbbccccddddeeeeffff00001111"));
	Arrive(*Guardian, {Late});
	EXPECT_FALSE((*Room.Participants.Find(Late))->bVideoWanted);
}

// The participants' video events, one row each, in order on one room: what the record became and
// what the participant-updated subscribers heard (the own record on connect, each arrival).
TEST_F(RTCRoomVideoTest, ParticipantVideoEventsUpdateTheRecordsAndTellTheSubscribers)
{
	// The room is made but not joined, so that the subscription below exists in time to hear the
	// own record's update on connect.
	const TStrongPtr<FRTCRoomGuardian> Guardian = MakeRoom();
	const QNV_RTCVideo_AddNotifyParticipantUpdatedOptions Options{1, User, "R"};
	const uint64 Id = Video().AddNotifyParticipantUpdated(Options, this, &OnParticipantUpdated);
	ASSERT_NE(Id, 0u);
	EXPECT_EQ(Video().AddNotifyParticipantUpdated(QNV_RTCVideo_AddNotifyParticipantUpdatedOptions{2, User, "R"}, this, &OnParticipantUpdated), 0u);
	EXPECT_EQ(Video().AddNotifyParticipantUpdated(QNV_RTCVideo_AddNotifyParticipantUpdatedOptions{1, User, ""}, this, &OnParticipantUpdated), 0u);
	JoinRoom();
	Conference(*Guardian).Description.NotifyConnectionEstablished.Invoke(Guardian->Context->SessionId, Guardian->Context->ConferenceId);
	Arrive(*Guardian, {Remote});
	// Read from the record, so the test does not fix what the own screencast state starts as.
	const std::string OwnScreencast = std::to_string(Guardian->Context->OwnParticipant->ScreencastState);
	EXPECT_EQ(Updates, std::vector<std::string>({"self 2 " + OwnScreencast + " R", "remote 2 0 R"}));

	LibRtc::FJoinConferenceOptions& Bound = Conference(*Guardian).Description;
	const FString RemoteText = ProductUserIdToString(Remote);
	const FString StrangerText = ProductUserIdToString(Third);
	// A reference to the live record, which the rows change in place and the checks after the loop
	// read.
	const FRTCParticipant& Record = **Guardian->Context->Participants.Find(Remote);
	struct FRow
	{
		const char* Label;
		std::function<void()> Fire;
		std::vector<std::string> Heard;
		// Empty means that no warning at all may be logged during the row.
		std::string Warning;
	};
	// State carries from row to row, so their order matters. Remote's status goes from 2 to 3,
	// stays silent on the repeat, then becomes 1 on unmuting although 4 was passed. Only changes
	// are heard, and the channel rows tell the subscribers nothing.
	const FRow Rows[] = {
		{"muted for the network", [&] { Bound.NotifyParticipantVideoMuteChanged.Invoke(0, 0, RemoteText, true, 3); }, {"remote 3 0 R"}, ""},
		{"muted again the same", [&] { Bound.NotifyParticipantVideoMuteChanged.Invoke(0, 0, RemoteText, true, 3); }, {}, ""},
		{"unmuted whatever the status", [&] { Bound.NotifyParticipantVideoMuteChanged.Invoke(0, 0, RemoteText, false, 4); }, {"remote 1 0 R"}, ""},
		{"screencast on", [&] { Bound.NotifyParticipantScreencastChanged.Invoke(0, 0, RemoteText, true); }, {"remote 1 1 R"}, ""},
		{"screencast on again", [&] { Bound.NotifyParticipantScreencastChanged.Invoke(0, 0, RemoteText, true); }, {}, ""},
		{"opened", [&] { Bound.NotifyParticipantVideoChannelOpened.Invoke(0, 0, RemoteText); }, {}, ""},
		{"closed", [&] { Bound.NotifyParticipantVideoChannelClosed.Invoke(0, 0, RemoteText); }, {}, ""},
		{"failed", [&] { Bound.NotifyParticipantVideoChannelFailed.Invoke(0, 0, RemoteText, 7001); }, {}, ""},
		{"a stranger muted", [&] { Bound.NotifyParticipantVideoMuteChanged.Invoke(0, 0, StrangerText, true, 2); }, {},
			"LogQNVRTC: Warning: RTCVideo Participant not found for video mute change. ParticipantId=["},
		{"a stranger's screencast", [&] { Bound.NotifyParticipantScreencastChanged.Invoke(0, 0, StrangerText, false); }, {},
			"LogQNVRTC: Warning: RTCVideo Participant not found for video screencast changed to default. ParticipantId=["},
		{"a stranger's channel opened", [&] { Bound.NotifyParticipantVideoChannelOpened.Invoke(0, 0, StrangerText); }, {},
			"LogQNVRTC: Warning: RTCVideo Participant not found for video opened. ParticipantId=["},
	};
	for (const FRow& Row : Rows)
	{
		Updates.clear();
		// A new capture for each row, so a warning of an earlier row cannot satisfy or spoil this
		// one.
		FCapturedLogLines Log;
		Row.Fire();
		EXPECT_EQ(Updates, Row.Heard) << Row.Label;
		if (!Row.Warning.empty())
		{
			EXPECT_TRUE(Log.HasLineStartingWith(Row.Warning)) << Row.Label << "\n" << Log.Text();
		}
		else
		{
			EXPECT_FALSE(Log.HasLineContaining("Warning")) << Row.Label << "\n" << Log.Text();
		}
	}
	EXPECT_EQ(Record.VideoStatus, QNV_RTCVS_VideoEnabled);
	EXPECT_EQ(Record.ScreencastState, 1);
	// The closed and failed rows came after the opened one and left this flag set.
	EXPECT_TRUE(Record.bVideoAvailable) << "the channel opened";
	EXPECT_FALSE(Record.bVideoSubscribed) << "but video is off: no subscription";
	EXPECT_TRUE(VideoChannels().Requests.empty());

	// Removed, the subscriber hears nothing more; the room it alone kept goes with it.
	Video().RemoveNotifyParticipantUpdated(Id);
	Updates.clear();
	// Status 2 differs from the record's current 1, so a subscriber still registered would have
	// heard it.
	Bound.NotifyParticipantVideoMuteChanged.Invoke(0, 0, RemoteText, true, 2);
	EXPECT_TRUE(Updates.empty());
	// Room Q is never joined; registrations alone bring it into being and hold it.
	const QNV_RTCVideo_AddNotifyParticipantUpdatedOptions InQ{1, User, "Q"};
	const uint64 First = Video().AddNotifyParticipantUpdated(InQ, this, &OnParticipantUpdated);
	ASSERT_NE(First, 0u);
	const uint64 Alone = Video().AddNotifyParticipantUpdated(InQ, this, &OnParticipantUpdated);
	const TStrongPtr<FRTCLocalUser> Local = Client(Platform)->FindLocalUser(User);
	ASSERT_TRUE(Local);
	Video().RemoveNotifyParticipantUpdated(Alone);
	EXPECT_TRUE(Local->FindRoom(FString(u"Q"))) << "one registration still keeps it";
	Video().RemoveNotifyParticipantUpdated(First);
	EXPECT_FALSE(Local->FindRoom(FString(u"Q"))) << "an idle room is dropped";
}
} // namespace
