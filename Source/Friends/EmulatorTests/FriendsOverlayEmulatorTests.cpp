// The invite actions with a test social overlay whose "platform-requests" feature the test factory
// enables: without a listener the request is refused with its Error line; with one, the overlay's
// outcome decides, a success updating the cache (and notifying) before the application hears, a
// failure reaching the application with the cache unchanged, a second call of the completion
// doing nothing.
#include "Friends/FriendClient.h"
#include "MessagingEmulatorSupport.h"
#include "Platform/StubComponents.h"
#include "Platform/SubscriptionBroker.h"
#include "qnv_friends.h"

#include <string>
#include <vector>

using namespace MessagingEmulatorSupport;

namespace
{
// A UI component whose social overlay has the features of EnabledFeatures enabled.
class FTestOverlayUI final : public FUIStubClient
{
public:
	// Indexes outside the array count as disabled, so a default-constructed UI with an empty array
	// has no feature enabled and a negative index cannot read out of bounds.
	bool IsSocialOverlayFeatureEnabled(int32 Feature) const override
	{
		return Feature >= 0 && Feature < EnabledFeatures.Num() && EnabledFeatures[Feature];
	}
	// Indexed by feature number; the factory below fills it.
	TArray<bool> EnabledFeatures;
};

// Overrides nothing but the creation of the UI component.
class FOverlayFactory final : public IComponentFactory
{
public:
	bool CreateUI(const TStrongPtr<IPlatformInterface>&, TStrongPtr<IComponent>& Out) override
	{
		TStrongPtr<FTestOverlayUI> UI = MakeStrong<FTestOverlayUI>();
		// Seven entries with only index 6 true. The client's PlatformRequestsFeature has to land
		// on that index; otherwise RunAction would skip the broadcast and neither the Error line
		// nor a request would appear.
		UI->EnabledFeatures = TArray<bool>({false, false, false, false, false, false, true});
		Out = UI;
		// Has to follow the assignment, since the component is handed the shared pointer that owns
		// it.
		Out->SetSelf(Out);
		return true;
	}
};

std::unique_ptr<IComponentFactory> MakeOverlayFactory()
{
	return std::make_unique<FOverlayFactory>();
}

// Passed as ClientData to the notification and to the completions alike, so that Events shows the
// order in which they ran relative to each other.
struct FRecord
{
	std::vector<std::string> Events;
	std::vector<QNV_EResult> Results;
};

void QNV_CALL OnChange(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
{
	// The statuses are written as numbers: an incoming invite (2) turning into a friendship (3)
	// gives "notify 2->3".
	static_cast<FRecord*>(Info->ClientData)->Events.push_back("notify " + std::to_string(Info->PreviousStatus) + "->" + std::to_string(Info->CurrentStatus));
}

void QNV_CALL OnAccept(const QNV_Friends_AcceptInviteCallbackInfo* Info)
{
	FRecord& Into = *static_cast<FRecord*>(Info->ClientData);
	Into.Events.push_back("callback");
	Into.Results.push_back(Info->ResultCode);
}

void QNV_CALL OnSend(const QNV_Friends_SendInviteCallbackInfo* Info)
{
	FRecord& Into = *static_cast<FRecord*>(Info->ClientData);
	Into.Events.push_back("callback");
	Into.Results.push_back(Info->ResultCode);
}

TEST(FriendsOverlayAgainstEmulator, TheOverlaysOutcomeDecidesAndIsHeardOnce)
{
	EXPECT_SCENARIO([] {
		UsePrivateDataHome();
		EmulatorControl("service/qnvauth/reset");
		EmulatorControl("service/friend/reset");
		FEmulatorPlatform Running = StartPlatform({"AccountsZelkId", "FriendZelkId=/friend"}, std::string(), false, &MakeOverlayFactory);
		ASSERT_TRUE(WaitForSdkConfig(Running));
		const QNV_HFriends Friends = QNV_Platform_GetFriendsInterface(Running.Handle);
		FLoginRecorder RecorderA;
		FLoginRecorder RecorderB;
		const std::string TextA = LogInScopedAccount(Running, RecorderA, "overlay-a");
		const std::string TextB = LogInScopedAccount(Running, RecorderB, "overlay-b");
		const QNV_ZelkAccountId A = QNV_ZelkAccountId_FromString(TextA.c_str());
		const QNV_ZelkAccountId B = QNV_ZelkAccountId_FromString(TextB.c_str());
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return !ConnectionIdOf(Running, A).empty() && !ConnectionIdOf(Running, B).empty(); }));
		// The invite is made directly at the service, so the client's cache learns of it only
		// while the platform ticks; hence the wait below, seen from B's side.
		ServiceCall(Running, "friend/invite", "{\"from\": \"" + TextA + "\", \"to\": \"" + TextB + "\"}");
		const QNV_Friends_GetStatusOptions StatusBA{QNV_FRIENDS_GETSTATUS_API_LATEST, B, A};
		ASSERT_TRUE(TickUntil(Running.Handle, [&] { return QNV_Friends_GetStatus(Friends, &StatusBA) == QNV_FS_IncomingInvite; }));

		FRecord Record;
		const QNV_Friends_AddNotifyFriendsUpdateOptions NotifyOptions{QNV_FRIENDS_ADDNOTIFYFRIENDSUPDATE_API_LATEST};
		QNV_Friends_AddNotifyFriendsUpdate(Friends, &NotifyOptions, &Record, &OnChange);
		const QNV_Friends_AcceptInviteOptions Accept{QNV_FRIENDS_ACCEPTINVITE_API_LATEST, B, A};

		// Enabled, but nobody listens.
		{
			FCapturedLogLines Log;
			// Both this refusal and its callback happen inside the call, which is why the results
			// are checked without ticking.
			QNV_Friends_AcceptInvite(Friends, &Accept, &Record, &OnAccept);
			EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{QNV_NotConfigured});
			EXPECT_TRUE(Log.Contains("LogQNVFriends: Error: Social Overlay friends feature in unexpected disabled state.")) << Log.Text();
		}

		std::vector<FPlatformRequestCompletion> Taken;
		std::vector<EPlatformRequestAction> Actions;
		Running.Platform->GetSubscriptionBroker()->AddListener<FPlatformRequestEvent>(
			TCallable<void(const FPlatformRequestEvent&)>([&](const FPlatformRequestEvent& Event) {
				Actions.push_back(Event.Action);
				// Moving the completion out empties the one RunAction holds, which tells it that
				// the request was taken. A listener that left it set and unanswered would make
				// RunAction finish at once with QNV_NotConfigured.
				Taken.push_back(std::move(Event.Completion));
			}));

		// Clears the contents but keeps the address, which the notification registered above still
		// uses as its ClientData.
		Record = FRecord();
		QNV_Friends_AcceptInvite(Friends, &Accept, &Record, &OnAccept);
		ASSERT_EQ(Taken.size(), 1u);
		EXPECT_EQ(Actions[0], EPlatformRequestAction::AcceptInvite);
		// The request is pending: neither a notification nor a callback may come before the
		// overlay answers.
		EXPECT_TRUE(Record.Events.empty());
		Taken[0].Invoke(QNV_Success);
		// The order matters: an application that reads the status from its callback must already
		// find the new one.
		EXPECT_EQ(Record.Events, (std::vector<std::string>{"notify 2->3", "callback"}));
		Taken[0].Invoke(QNV_Success);
		EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{QNV_Success}) << "a second call does nothing";
		EXPECT_EQ(QNV_Friends_GetStatus(Friends, &StatusBA), QNV_FS_Friends);

		// A failure reaches the application; the cache stays.
		Record = FRecord();
		// An id without a cache entry reads as QNV_FS_NotFriends, the status that sending an
		// invite requires.
		const QNV_ZelkAccountId Other = QNV_ZelkAccountId_FromString("overlay-other-account");
		const QNV_Friends_SendInviteOptions Send{QNV_FRIENDS_SENDINVITE_API_LATEST, A, Other};
		QNV_Friends_SendInvite(Friends, &Send, &Record, &OnSend);
		ASSERT_EQ(Taken.size(), 2u);
		EXPECT_EQ(Actions[1], EPlatformRequestAction::SendInvite);
		// The code reaches the callback unchanged, and the missing "notify" event shows that no
		// status was written; a success would have made it QNV_FS_OutgoingInvite.
		Taken[1].Invoke(QNV_Friends_TargetUserTooManyInvites);
		EXPECT_EQ(Record.Events, std::vector<std::string>{"callback"});
		EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{QNV_Friends_TargetUserTooManyInvites});
		const QNV_Friends_GetStatusOptions StatusAOther{QNV_FRIENDS_GETSTATUS_API_LATEST, A, Other};
		EXPECT_EQ(QNV_Friends_GetStatus(Friends, &StatusAOther), QNV_FS_NotFriends);

		// A refusal never reaches the overlay.
		Record = FRecord();
		// B and A are friends since the first accept, so the row's refusal for status 3 applies
		// before any broadcast and Taken stays at two.
		QNV_Friends_AcceptInvite(Friends, &Accept, &Record, &OnAccept);
		EXPECT_EQ(Taken.size(), 2u);
		EXPECT_EQ(Record.Results, std::vector<QNV_EResult>{QNV_Friends_NoInvitation});
		Taken.clear();
		StopPlatform(Running);
	});
}
} // namespace
