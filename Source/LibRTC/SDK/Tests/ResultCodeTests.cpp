// The result-code table: every code with its exact name and message, numbers outside the table
// answered by the "Unknown" row, and texts handed out by pointer rather than copied.
#include "Results/ResultCodes.h"

#include "TestText.h"

#include <gtest/gtest.h>

#include <set>

using namespace LibRtc;

namespace
{
// One expected row. The name "Unknown" doubles as a marker for a number that has no code of its
// own, which is how the counting test tells gap rows from real ones.
struct FCodeCase
{
	// Signed, so that rows can also hold -1 and the lowest int32.
	int32 Code;
	const char* Name;
	const char* Message;
};

// Two tests walk this array. A new code needs a row here and a higher total in the counting test.
// If its number is listed among the gaps, that row has to go, or the same number would be expected
// to give two different names.
const FCodeCase Codes[] = {
	{0, "Success", "Successful result"},
	{1, "WrongUsage", "The action cannot be performed in this state"},
	{2, "NotInitialized", "The SDK is not initialized"},
	{4, "InvalidParameters", "The parameter is invalid"},
	{5, "ServerInteractionFailure", "Some kind of error has occurred during interaction with the server"},
	{6, "ServerUnreachable", "The server is unreachable"},
	{7, "CredentialAccessDenied", "The media server has denied the access by the credential token"},
	{8, "Unsupported", "Unsupported functionality"},
	{9, "ShutdownInvoked", "The sdk is shutting down"},
	{10, "InvalidSession", "The provided session is invalid"},
	{1000, "RtcpFailure", "Failed to initialize/shutdown RTCP"},
	{1003, "AlreadyInitialized", "The SDK has been already initialized"},
	{1004, "NotGameThread", "The current thread is wrong, this API must be used only from game thread"},
	{1005, "AlreadyInProgress", "The action is already in progress"},
	{4006, "AlreadyConnected", "The user has already connected to the conference"},
	{4007, "NotConnected", "The user is not connected to the conference"},
	{4008, "Transferring", "The conference is being transferred to the other media server"},
	{4010, "RtcpReloading", "Reloading rtcp connection"},
	{4011, "ReconnectionTimegateExpired", "Reconnection started after a long timeout"},
	{4012, "WebSocketConnectionError", "Failed to initialize websocket connection"},
	{4013, "WebSocketClosingError", "Failed on websocket connection closing"},
	{4014, "ConnectionTimeoutError", "Failed to connect to conference by timeout"},
	{4015, "BrokenPingPong", "Connection failed due to broken Ping-Pong"},
	{4016, "SdpError", "Negotiation failed due to sdp error"},
	{4017, "IceConnectionFailed", "Failed to initialize ice-connection"},
	{4018, "NoSupportedVideoCodecs", "No supported video codecs"},
	{5001, "UnknownParticipant", "The provided participant is not declared or unknown"},
	{5005, "ChannelPublish", "The channel can not be published"},
	{5006, "ChannelUnpublish", "The channel can not be unpublished"},
	{5007, "ChannelSubscribe", "The channel can not be subscribed"},
	{5008, "ChannelsUnsubscribe", "Channels can not be unsubscribed"},
	{6001, "UnknownConference", "The unknown conference context is provided"},
	{6003, "KickedFromConference", "The user has been kicked from the conference"},
	{6004, "ServerUnavailable", "The server is being terminated"},
	{6005, "RoomFull", "The room is full"},
	{6006, "TokenBanned", "The user token is banned"},
	{6007, "ServerGenericError", "The server returned generic error"},
	{6008, "ServerUnsupportedApiVersion", "The server returned unsupported api version error"},
	{7001, "UnknownChannel", "The provided channel context is unknown"},
	{7002, "ChannelAlreadyApplied", "The channel is already in use"},
	{7004, "BrokenStreaming", "Some streaming error has been occurred"},
	{8003, "Muted", "The channel is muted"},
	{9001, "BufferIsFull", "The buffer for sending is full"},
	{9002, "MessageIsTooBig", "The message is too big to be sent"},
	{0x7FFFFFFF, "UnexpectedError", "Some other kind of error has occurred"},
	// The gaps of the numbering and numbers outside it.
	{3, "Unknown", "Unknown error"},
	{1001, "Unknown", "Unknown error"},
	{4009, "Unknown", "Unknown error"},
	{7003, "Unknown", "Unknown error"},
	{-1, "Unknown", "Unknown error"},
	{static_cast<int32>(0x80000000), "Unknown", "Unknown error"},
};
} // namespace

// Looks up each row by its plain number, so defined codes and gaps go through the same three
// calls.
TEST(LibRtcResultCodes, EveryCodeHasItsNameAndMessage)
{
	for (const FCodeCase& Case : Codes)
	{
		// Adds the code to a failure message, since the expectations below look alike for every
		// row.
		SCOPED_TRACE(Case.Code);
		EXPECT_EQ(Utf8Of(GetResultName(Case.Code)), Case.Name);
		EXPECT_EQ(Utf8Of(GetResultMessage(Case.Code)), Case.Message);
		// Compared without Utf8Of: the row and the name lookup must hand out the same pointer, not
		// merely equal text.
		EXPECT_EQ(GetResultInfo(Case.Code).Name, GetResultName(Case.Code));
	}
}

TEST(LibRtcResultCodes, TheTableHoldsFortyFiveDistinctCodes)
{
	// A set keeps a repeated number once, so a row that carries another row's code in place of its
	// own leaves 44 entries and fails the test.
	std::set<int32> Known;
	for (const FCodeCase& Case : Codes)
	{
		// The std::string makes this compare characters; two plain char pointers would compare
		// addresses.
		if (std::string(Case.Name) != "Unknown")
		{
			Known.insert(Case.Code);
		}
	}
	// The array has 51 rows, and 6 of them are "Unknown", which leaves 45.
	EXPECT_EQ(Known.size(), 45u);
	// The enum and the numbers agree.
	EXPECT_EQ(Utf8Of(GetResultName(EResultCode::Transferring)), "Transferring");
	// Passes the enumerator instead of a number, so one bound to the wrong value would bring back
	// another row's name.
	EXPECT_EQ(Utf8Of(GetResultName(EResultCode::UnexpectedError)), "UnexpectedError");
}

// These expectations compare addresses, so a lookup that built a new text on each call would fail
// even with equal characters.
TEST(LibRtcResultCodes, TextsAreHandedOutNotCopied)
{
	EXPECT_EQ(GetResultName(4008), GetResultName(4008));
	EXPECT_EQ(GetResultMessage(4008), GetResultMessage(4008));
	// Every unknown number shares the one fixed row.
	EXPECT_EQ(&GetResultInfo(3), &GetResultInfo(-1));
}
