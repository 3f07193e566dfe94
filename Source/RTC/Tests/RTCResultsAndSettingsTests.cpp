// The translation of library results, the settings with their sharing and copy-on-write, the
// log-level settings as the library's logger receives them, and the routing of library lines into
// the SDK log.
#include "CapturedLogLines.h"
#include "FakeLibRtc.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "RTCPlatform.h"
#include "RTCResults.h"
#include "RTCSettings.h"
#include "TestText.h"

#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// GInstall is constructed during static initialization, so the plain TEST cases below find the
// fake in place without installing it themselves. The fixture calls InstallFakeLibRtc again and
// reads recorded levels through a later call, so repeated calls have to hand back the same fake.
struct FFakeLibRtcInstall
{
	FFakeLibRtcInstall() { LibRtc::InstallFakeLibRtc(); }
} GInstall;

TEST(RTCResultsTest, EveryLibraryCodeMapsToItsInterfaceResult)
{
	struct FCase
	{
		int32 Code;
		QNV_EResult Expected;
	};
	// Many codes share one result, so the mapping cannot be inverted: 6, 1000, 4007 and 6008 all
	// become QNV_NoConnection. Neighbours may differ too, as 4009 does between 4008 and 4010. The
	// last two rows are extreme values, which must give QNV_UnexpectedError rather than success.
	const FCase Cases[] = {
		{0, QNV_Success},
		{1, QNV_InvalidState},
		{2, QNV_UnexpectedError},
		{3, QNV_UnexpectedError},
		{4, QNV_InvalidParameters},
		{5, QNV_ServiceFailure},
		{6, QNV_NoConnection},
		{7, QNV_InvalidAuth},
		{8, QNV_UnexpectedError},
		{9, QNV_RTC_ShutdownInvoked},
		{10, QNV_UnexpectedError},
		{1000, QNV_NoConnection},
		{1003, QNV_UnexpectedError},
		{1004, QNV_UnexpectedError},
		{1005, QNV_UnexpectedError},
		{4006, QNV_RTC_RoomAlreadyExists},
		{4007, QNV_NoConnection},
		{4008, QNV_ServiceFailure},
		{4009, QNV_UnexpectedError},
		{4010, QNV_NoConnection},
		{4011, QNV_RTC_ReconnectionTimegateExpired},
		{4012, QNV_NoConnection},
		{4013, QNV_NoConnection},
		{4014, QNV_NoConnection},
		{4015, QNV_NoConnection},
		{4016, QNV_NoConnection},
		{4017, QNV_NoConnection},
		{4018, QNV_NoConnection},
		{5001, QNV_NotFound},
		{5005, QNV_UnexpectedError},
		{5006, QNV_UnexpectedError},
		{5007, QNV_UnexpectedError},
		{5008, QNV_UnexpectedError},
		{6001, QNV_NotFound},
		{6002, QNV_UnexpectedError},
		{6003, QNV_RTC_UserKicked},
		{6004, QNV_ServiceFailure},
		{6005, QNV_RTC_TooManyParticipants},
		{6006, QNV_RTC_UserBanned},
		{6007, QNV_NoConnection},
		{6008, QNV_NoConnection},
		{7001, QNV_NotFound},
		{7002, QNV_NoChange},
		{7004, QNV_UnexpectedError},
		{8003, QNV_UnexpectedError},
		{9001, QNV_UnexpectedError},
		{9002, QNV_UnexpectedError},
		{0x7FFFFFFF, QNV_UnexpectedError},
		{-1, QNV_UnexpectedError},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(MapLibRtcResult(Case.Code), Case.Expected) << "code " << Case.Code;
	}
}

// Formatting keeps what the mapping loses: codes 3 and 1004 both map to QNV_UnexpectedError, yet
// here each shows its own number and text. The description is wrapped in literal double quotes
// inside the brackets.
TEST(RTCResultsTest, FormatQuotesTheLibraryMessage)
{
	EXPECT_EQ(Utf8Of(FormatLibRtcResult(1004)),
		"ErrorCode=[1004] ErrorDescription=[\"The current thread is wrong, this API must be used only from game thread\"]");
	EXPECT_EQ(Utf8Of(FormatLibRtcResult(6001)), "ErrorCode=[6001] ErrorDescription=[\"The unknown conference context is provided\"]");
	EXPECT_EQ(Utf8Of(FormatLibRtcResult(3)), "ErrorCode=[3] ErrorDescription=[\"Unknown error\"]");
}

// Every test starts from a reset platform and an empty list of recorded levels, because the fake
// outlives each test and its logger would otherwise still hold levels set by the one before.
class RTCSettingsTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		LibRtc::FFakeLibRtc& Fake = LibRtc::InstallFakeLibRtc();
		Fake.Platform->Reset();
		Fake.Logger->TakeLevels();
	}
	QNV_EResult Set(FRTCSettings& Block, const char16_t* Name, const char16_t* Value) { return SetSettings(Block, FString(Name), FString(Value)); }
	// Taking also empties the record, so each call returns only the levels set since the previous
	// one, in the order they were set.
	std::vector<std::pair<int32, int32>> TakeLevels() { return LibRtc::InstallFakeLibRtc().Logger->TakeLevels(); }
};

TEST_F(RTCSettingsTest, NamesAndValuesAsTheClientAndARoomTakeThem)
{
	struct FCase
	{
		const char* Trace;
		bool bRoom;
		const char16_t* Name;
		const char16_t* Value;
		QNV_EResult Expected;
	};
	// A name the block does not accept gives QNV_NotFound whatever its value, while a known name
	// with an unreadable level gives QNV_InvalidParameters. Names must match exactly in case, but
	// the value phased is accepted in lower case.
	const FCase Cases[] = {
		{"client migration", false, u"MigrationMode", u"phased", QNV_Success},
		{"room refuses client-only", true, u"MigrationMode", u"Phased", QNV_NotFound},
		{"room refuses video size", true, u"VideoWidth", u"640", QNV_NotFound},
		{"room takes dtx", true, u"DisableDtx", u"yes", QNV_Success},
		{"names are case-sensitive", false, u"disabledtx", u"true", QNV_NotFound},
		{"deprecated", false, u"MigrationDisabled", u"true", QNV_NotFound},
		{"unknown", false, u"Bitrate", u"1", QNV_NotFound},
		{"unknown level", false, u"RtcLogLevelAll", u"loud", QNV_InvalidParameters},
		{"room refuses levels", true, u"RtcLogLevelCore", u"Info", QNV_NotFound},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Trace);
		FRTCSettings Client;
		// A room's block is two copies away from the client's, by way of the user's. Both blocks
		// are made anew for each case, so no value carries over from an earlier row.
		FRTCSettings Room = Client.MakeCopy().MakeCopy();
		EXPECT_EQ(Set(Case.bRoom ? Room : Client, Case.Name, Case.Value), Case.Expected);
	}
}

TEST_F(RTCSettingsTest, ValuesAreReadAsTheirTypes)
{
	FRTCSettings Client;
	EXPECT_EQ(Set(Client, u"MigrationMode", u"phased"), QNV_Success);
	EXPECT_EQ(Utf8Of(*Client.MigrationMode), "phased") << "stored unchanged";
	EXPECT_EQ(Set(Client, u"VideoWidth", u"wide"), QNV_Success);
	EXPECT_EQ(*Client.VideoWidth, 0) << "a text that is no number reads as 0";
	// Reading skips the leading spaces, takes the sign and digits and stops at the p, giving -720.
	// The negative size is stored as it is, with no range check.
	EXPECT_EQ(Set(Client, u"VideoHeight", u"  -720px"), QNV_Success);
	EXPECT_EQ(*Client.VideoHeight, -720);
	EXPECT_EQ(Set(Client, u"DisableDtx", u"On"), QNV_Success);
	EXPECT_TRUE(*Client.DisableDtx);
	EXPECT_EQ(Set(Client, u"DisableDtx", u"0"), QNV_Success);
	EXPECT_FALSE(*Client.DisableDtx);
	EXPECT_EQ(Set(Client, u"ReservedAudioStreamsMaxPoolSize", u"12"), QNV_Success);
	// There are two layers here: the setting's box, and the optional value inside it. That lets a
	// cleared pool size be told apart from a size of 0.
	ASSERT_TRUE(Client.ReservedAudioStreamsMaxPoolSize->HasValue());
	EXPECT_EQ(Client.ReservedAudioStreamsMaxPoolSize->Get(), 12);
	EXPECT_EQ(Set(Client, u"ReservedAudioStreamsMaxPoolSize", u"Empty"), QNV_Success);
	EXPECT_FALSE(Client.ReservedAudioStreamsMaxPoolSize->HasValue());
	// In lower case the word is read as a number like any other text, and having no digits it
	// gives 0, just as wide does above.
	EXPECT_EQ(Set(Client, u"ReservedAudioStreamsMaxPoolSize", u"empty"), QNV_Success);
	ASSERT_TRUE(Client.ReservedAudioStreamsMaxPoolSize->HasValue()) << "only the exact word clears";
	EXPECT_EQ(Client.ReservedAudioStreamsMaxPoolSize->Get(), 0);
}

TEST_F(RTCSettingsTest, AClientValueReachesEveryRoomButOneThatSetItsOwn)
{
	FRTCSettings Client;
	FRTCSettings User = Client.MakeCopy();
	FRTCSettings RoomA = User.MakeCopy();
	FRTCSettings RoomB = User.MakeCopy();
	// The copies were made before this write, so the rooms can see it only if they share the
	// client's box instead of holding a value copied earlier.
	EXPECT_EQ(Set(Client, u"DisableDtx", u"true"), QNV_Success);
	EXPECT_TRUE(*RoomA.DisableDtx);
	EXPECT_TRUE(*RoomB.DisableDtx);

	EXPECT_EQ(Set(RoomA, u"DisableDtx", u"false"), QNV_Success);
	EXPECT_FALSE(*RoomA.DisableDtx);
	EXPECT_TRUE(*RoomB.DisableDtx) << "a room's own value stays its own";
	EXPECT_TRUE(*Client.DisableDtx);

	// Two writes are needed: after the first the client and room A are both false, which would
	// look the same if A still followed the client. The second makes them differ.
	EXPECT_EQ(Set(Client, u"DisableDtx", u"false"), QNV_Success);
	EXPECT_EQ(Set(Client, u"DisableDtx", u"true"), QNV_Success);
	EXPECT_TRUE(*RoomB.DisableDtx);
	EXPECT_FALSE(*RoomA.DisableDtx) << "A keeps its value from its first own setting on";

	// A second write of the room's own box is in place: the box stays the same one.
	const bool* OwnBox = RoomA.DisableDtx.Get();
	EXPECT_EQ(Set(RoomA, u"DisableDtx", u"true"), QNV_Success);
	EXPECT_EQ(RoomA.DisableDtx.Get(), OwnBox);
}

TEST_F(RTCSettingsTest, LogLevelSettingsSetTheLibraryCategoriesInOrder)
{
	FRTCSettings Client;
	EXPECT_EQ(Set(Client, u"RtcLogLevelAll", u"verbose"), QNV_Success);
	// The comparison is ordered: category 5 comes last, after 6 and 7, and category 4 is not set
	// at all.
	EXPECT_EQ(TakeLevels(), (std::vector<std::pair<int32, int32>>{{0, 500}, {1, 500}, {2, 500}, {3, 500}, {6, 500}, {7, 500}, {5, 500}}));
	struct FCase
	{
		const char16_t* Name;
		const char16_t* Value;
		int32 Category;
		int32 Level;
	};
	// Level words are read without regard to case, and each name reaches exactly one category.
	// Levels rise in steps of 100 from Off at 0 to VeryVerbose at 600.
	const FCase Cases[] = {
		{u"RtcLogLevelRTCP", u"Off", 0, 0},
		{u"RtcLogLevelMediaService", u"FATAL", 1, 100},
		{u"RtcLogLevelCore", u"error", 2, 200},
		{u"RtcLogLevelAudio", u"Warning", 3, 300},
		{u"RtcLogLevelWebRTC", u"info", 5, 400},
		{u"RtcLogLevelVideo", u"VeryVerbose", 6, 600},
		{u"RtcLogLevelVideoCodec", u"Verbose", 7, 500},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(Set(Client, Case.Name, Case.Value), QNV_Success);
		EXPECT_EQ(TakeLevels(), (std::vector<std::pair<int32, int32>>{{Case.Category, Case.Level}})) << Utf8Of(FString(Case.Name));
	}
	// The word must match as a whole, so beginning with verbose is not enough. It is checked
	// before the first category is touched, which leaves no partial change.
	EXPECT_EQ(Set(Client, u"RtcLogLevelAll", u"verbosely"), QNV_InvalidParameters);
	EXPECT_TRUE(TakeLevels().empty()) << "an unknown level sets nothing";
}

TEST_F(RTCSettingsTest, LevelsAreLeftAloneWhileTheLibraryShutsDown)
{
	LibRtc::InstallFakeLibRtc().Platform->bShutdownInProgress = true;
	FRTCSettings Client;
	// The setting still reports success during shutdown; only the call to the library's logger is
	// left out.
	EXPECT_EQ(Set(Client, u"RtcLogLevelAll", u"Info"), QNV_Success);
	EXPECT_TRUE(TakeLevels().empty());
	// The flag lives on the shared fake, so it is cleared here to keep later tests from seeing a
	// shutdown.
	LibRtc::InstallFakeLibRtc().Platform->bShutdownInProgress = false;
}

TEST_F(RTCSettingsTest, RefusalsAreLoggedWithTheirResult)
{
	FCapturedLogLines Log;
	FRTCSettings Client;
	EXPECT_EQ(Set(Client, u"MigrationDisabled", u"true"), QNV_NotFound);
	// The whole list is compared, so these three lines must come in this order with nothing
	// between them: the request, the deprecation notice, then the refusal with its result.
	EXPECT_EQ(Log.Lines(), (std::vector<std::string>{
								 "LogQNVRTC: Log: RTCSettings SetSettings. Name=[MigrationDisabled] Value=[true]",
								 "LogQNVRTC: Warning: 'MigrationDisabled' setting is deprecated. Use 'MigrationMode' with values 'Disabled', "
								 "'Smooth' and 'Phased'",
								 "LogQNVRTC: Warning: RTCSettings Failed to SetSettings. Name=[MigrationDisabled] Value=[true] Result=[QNV_NotFound]",
							 }));
}

TEST(RTCLogRoutingTest, LibraryLinesReachTheLogUnderTheirCategoryAndLevel)
{
	struct FCase
	{
		int32 Category;
		int32 Level;
		const char* Expected;
	};
	// Category 5 is logged as Common, like 4 and the unknown 42, although the settings reach it as
	// RtcLogLevelWebRTC. A null Expected means no line: 450 lies between two levels and is not
	// rounded to either, and 0 is Off.
	const FCase Cases[] = {
		{0, 400, "LogQNVRTC: Log: LibRTCRTCP: line"},
		{1, 300, "LogQNVRTC: Warning: LibRTCMediaService: line"},
		{2, 200, "LogQNVRTC: Error: LibRTCCore: line"},
		{3, 400, "LogQNVRTC: Log: LibRTCAudio: line"},
		{4, 400, "LogQNVRTC: Log: LibRTCCommon: line"},
		{5, 400, "LogQNVRTC: Log: LibRTCCommon: line"},
		{6, 500, "LogQNVRTC: Verbose: LibRTCVideo: line"},
		{7, 600, "LogQNVRTC: VeryVerbose: LibRTCVideoCodec: line"},
		{42, 400, "LogQNVRTC: Log: LibRTCCommon: line"},
		{2, 450, nullptr},
		{2, 0, nullptr},
	};
	const uint8 Saved = LogQNVRTC.GetVerbosity();
	// Raised to the most detailed level so that the Verbose and VeryVerbose rows are not filtered
	// out before they can be captured.
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		RTCClientImpl::RouteLibRtcLine(Case.Category, Case.Level, FString(u"line"));
		if (Case.Expected)
		{
			EXPECT_EQ(Log.Lines(), (std::vector<std::string>{Case.Expected})) << Case.Category << " " << Case.Level;
		}
		else
		{
			EXPECT_TRUE(Log.Lines().empty()) << Case.Category << " " << Case.Level;
		}
	}
	// Level 500 was logged as Verbose in the table above, and with the channel lowered to Log the
	// same level must now be dropped.
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Log));
	{
		FCapturedLogLines Log;
		RTCClientImpl::RouteLibRtcLine(2, 500, FString(u"line"));
		EXPECT_TRUE(Log.Lines().empty()) << "the category's level holds";
	}
	// The channel is global, so its earlier verbosity is put back for the tests that follow.
	LogQNVRTC.SetVerbosity(Saved);
}
} // namespace
