// A room's transcription part on the fake real-time library: the switch's refusals and the texts
// handed to the subscribers, only those of the room's participants.
#include "RTCRoomTestSupport.h"

#include "RTCClient.h"
#include "RTCLocalUser.h"
#include "RTCRoom.h"

using namespace RTCTest;

namespace
{
class RTCRoomTranscriptionTest : public FRTCRoomFixture
{
protected:
	static void QNV_CALL OnText(const FRTCTranscriptionInfo* Info)
	{
		RTCRoomTranscriptionTest& Test = *static_cast<RTCRoomTranscriptionTest*>(Info->ClientData);
		Test.Lines.push_back(Test.Who(Info->ParticipantId) + ": " + Info->Transcription + " in " + Info->RoomName);
	}
	static void QNV_CALL OnSwitched(const QNV_RTC_EnableTranscriptionCallbackInfo* Info)
	{
		RTCRoomTranscriptionTest& Test = *static_cast<RTCRoomTranscriptionTest*>(Info->ClientData);
		Test.Lines.push_back("switch " + std::to_string(Info->ResultCode) + " " + std::to_string(Info->bEnable));
	}
	std::vector<std::string> Lines;
};

TEST_F(RTCRoomTranscriptionTest, TheSwitchRefusesBadOptionsInsideTheCall)
{
	Connected();
	struct FCase
	{
		const char* Label;
		QNV_RTC_EnableTranscriptionOptions Options;
		std::string Expected;
	};
	const FCase Cases[] = {
		{"version 2", {2, User, "R", QNV_TRUE, nullptr}, "switch 13 1"},
		{"no user", {1, nullptr, "R", QNV_TRUE, nullptr}, "switch 10 1"},
		{"no room name", {1, User, "", QNV_FALSE, nullptr}, "switch 10 0"},
		{"another room", {1, User, "S", QNV_TRUE, nullptr}, "switch 18 1"},
		{"the value it has", {1, User, "R", QNV_FALSE, "en"}, "switch 0 0"},
	};
	for (const FCase& Case : Cases)
	{
		Lines.clear();
		Client(Platform)->EnableTranscription(Case.Options, this, &OnSwitched);
		EXPECT_EQ(Lines, std::vector<std::string>({Case.Expected})) << Case.Label;
	}
}

// Texts of the room's participants reach every subscriber; a speaker the room does not know is
// dropped.
TEST_F(RTCRoomTranscriptionTest, OnlyParticipantsTextsReachTheSubscribers)
{
	const TStrongPtr<FRTCRoomGuardian> Guardian = Connected();
	Arrive(*Guardian, {Remote});
	const QNV_RTC_AddNotifyTranscriptionReceivedOptions Options{1, User, "R"};
	EXPECT_NE(Client(Platform)->AddNotifyTranscriptionReceived(Options, this, &OnText), 0u);
	const QNV_RTC_AddNotifyTranscriptionReceivedOptions Old{0, User, "R"};
	EXPECT_EQ(Client(Platform)->AddNotifyTranscriptionReceived(Old, this, &OnText), 0u);
	auto& Description = Conference(*Guardian).Description;
	Description.NotifySttTextReceived.Invoke(0, 0, ProductUserIdToString(Third), FString(u"not here"));
	Description.NotifySttTextReceived.Invoke(0, 0, ProductUserIdToString(Remote), FString(u"gr\u00fc\u00dfe"));
	EXPECT_EQ(Lines, std::vector<std::string>({"remote: gr\xc3\xbc\xc3\x9f" "e in R"}));

	// A failed channel of a participant clears its subscription; of a stranger, nothing.
	(*Guardian->Context->Participants.Find(Remote))->bSttSubscribed = true;
	Description.NotifyParticipantSttChannelFailed.Invoke(0, 0, ProductUserIdToString(Third), 7001);
	Description.NotifyParticipantSttChannelFailed.Invoke(0, 0, ProductUserIdToString(Remote), 7001);
	EXPECT_FALSE((*Guardian->Context->Participants.Find(Remote))->bSttSubscribed);
}
} // namespace
