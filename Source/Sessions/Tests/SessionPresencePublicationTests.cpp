// What a presence listener hears of a session: one publication per user the session is advertised
// for, carrying the session id and the join status its settings and state give, or neither value
// once the session is gone.
#include "Platform/SubscriptionBroker.h"
#include "Presence/PresenceFeatureTypes.h"
#include "SessionsTestSupport.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace SessionsTest;

namespace
{
// One publication as a listener saw it: the user's id text, then "-" for an unset value.
struct FPublicationSeen
{
	std::string User;
	std::string SessionId;
	// -1 stands for a publication without a status, as "-" does for the id.
	int32 Joinable = -1;

	// Lets a test compare whole vectors of publications, which checks their number, order and
	// values at once.
	bool operator==(const FPublicationSeen&) const = default;
};

// GoogleTest finds this by its name and argument type and uses it to print the values when a
// comparison fails.
void PrintTo(const FPublicationSeen& Seen, std::ostream* Out)
{
	*Out << Seen.User << " " << Seen.SessionId << " " << Seen.Joinable;
}

// Listens on the fixture's platform for as long as it lives.
class FPublicationListener
{
public:
	explicit FPublicationListener(FSessionsPlatform& Fixture)
		: Broker(Fixture.Platform->GetSubscriptionBroker())
	{
		// The lambda keeps this pointer, so the listener must stay at its address until it is
		// unsubscribed.
		Subscription = Broker->AddListener<FPresenceFeatureTypes::FUpdateSessionMessageType>(
			[this](const FPresenceFeatureTypes::FUpdateSessionMessageType& Event) {
				Seen.push_back({Utf8Of(ProductUserIdToString(Event.ProductUserId)), Event.Id.HasValue() ? Utf8Of(Event.Id.Get()) : "-",
					Event.Joinable.HasValue() ? static_cast<int32>(Event.Joinable.Get()) : -1});
			});
	}
	// Runs before the members are destroyed, so no event can reach Seen once it is gone.
	~FPublicationListener() { Broker->RemoveListener(Subscription); }
	// A copy would remove the same subscription a second time, while the lambda went on writing to
	// the first object.
	FPublicationListener(const FPublicationListener&) = delete;
	FPublicationListener& operator=(const FPublicationListener&) = delete;

	std::vector<FPublicationSeen> Seen;

private:
	// A strong reference, so that the broker is still there when the destructor unsubscribes.
	TStrongPtr<FSubscriptionBroker> Broker;
	FSubscriptionId Subscription;
};

struct FPublicationCase
{
	const char* Label;
	int32 PermissionLevel;
	bool bJoinInProgress;
	int32 State;
	uint32 OpenSlots;
	EPresenceJoinable Expected;
};

// The cases fix an order of precedence. A session closed by permission or state gives JoinDisabled
// even with 0 open slots; then 0 slots give GameIsFull; what remains is Joinable. Joining in
// progress matters once the session is starting or in progress: with 2 slots in progress it gives
// Joinable, while without it 3 slots still give JoinDisabled.
TEST(SessionPresencePublication, TheJoinStatusFollowsPermissionStateAndOpenSlots)
{
	constexpr EPresenceJoinable Joinable = EPresenceJoinable::Joinable;
	constexpr EPresenceJoinable Disabled = EPresenceJoinable::JoinDisabled;
	constexpr EPresenceJoinable Full = EPresenceJoinable::GameIsFull;
	const FPublicationCase Cases[] = {
		{"pending, public, room left", QNV_OSPF_PublicAdvertised, false, QNV_OSS_Pending, 3, Joinable},
		{"pending, through presence, room left", QNV_OSPF_JoinViaPresence, false, QNV_OSS_Pending, 1, Joinable},
		{"pending, no room", QNV_OSPF_PublicAdvertised, false, QNV_OSS_Pending, 0, Full},
		{"ended, no room", QNV_OSPF_PublicAdvertised, false, QNV_OSS_Ended, 0, Full},
		{"invite only", QNV_OSPF_InviteOnly, true, QNV_OSS_Pending, 3, Disabled},
		{"invite only outranks full", QNV_OSPF_InviteOnly, true, QNV_OSS_Pending, 0, Disabled},
		{"in progress without joining in progress", QNV_OSPF_PublicAdvertised, false, QNV_OSS_InProgress, 3, Disabled},
		{"starting without joining in progress", QNV_OSPF_PublicAdvertised, false, QNV_OSS_Starting, 3, Disabled},
		{"started and closed outranks full", QNV_OSPF_PublicAdvertised, false, QNV_OSS_InProgress, 0, Disabled},
		{"in progress, joining in progress", QNV_OSPF_PublicAdvertised, true, QNV_OSS_InProgress, 2, Joinable},
		{"in progress, joining in progress, no room", QNV_OSPF_PublicAdvertised, true, QNV_OSS_InProgress, 0, Full},
		{"being destroyed", QNV_OSPF_PublicAdvertised, true, QNV_OSS_Destroying, 3, Disabled},
		{"no session", QNV_OSPF_PublicAdvertised, true, QNV_OSS_NoSession, 3, Disabled},
	};
	for (const FPublicationCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Label);
		FSessionsPlatform Fixture;
		// Declared after the fixture and so destroyed before it, which unsubscribes while the
		// platform still exists.
		FPublicationListener Listener(Fixture);
		const TStrongPtr<FActiveSessionDetails> Record = Fixture.AddSession(u"Game", Case.State);
		Record->Details.SessionId = FString(u"game-1");
		Record->Details.Settings.PermissionLevel = Case.PermissionLevel;
		Record->Details.Settings.bAllowJoinInProgress = Case.bJoinInProgress;
		Record->Details.NumOpenPublicConnections = Case.OpenSlots;
		// Without a user here nothing would be published and the list would stay empty.
		Record->PresenceUsers.Add(Fixture.Local);
		Fixture.Client->PublishSessionPresence(*Record, false);
		const std::string Local = Utf8Of(ProductUserIdToString(Fixture.Local));
		// Comparing the whole list also shows that one user gets exactly one publication.
		EXPECT_EQ(Listener.Seen, (std::vector<FPublicationSeen>{{Local, "game-1", static_cast<int32>(Case.Expected)}}));
	}
}

TEST(SessionPresencePublication, OneForEachAdvertisedUserNoneWithoutAndNeitherValueOnceRemoved)
{
	FSessionsPlatform Fixture;
	FPublicationListener Listener(Fixture);
	const std::string Local = Utf8Of(ProductUserIdToString(Fixture.Local));
	const std::string Other = Utf8Of(ProductUserIdToString(Fixture.Other));

	// A session advertised for nobody is not published.
	const TStrongPtr<FActiveSessionDetails> Quiet = Fixture.AddSession(u"Quiet");
	Fixture.Client->PublishSessionPresence(*Quiet, false);
	// Removing it has to stay silent as well, since there is no user to withdraw it for.
	Fixture.Client->RemoveNamedSession(FString(u"Quiet"));
	EXPECT_TRUE(Listener.Seen.empty());

	const TStrongPtr<FActiveSessionDetails> Game = Fixture.AddSession(u"Game");
	Game->Details.SessionId = FString(u"game-2");
	// With room left and the fixture's other settings untouched, the status has to be Joinable.
	Game->Details.NumOpenPublicConnections = 2;
	Game->PresenceUsers.Add(Fixture.Local);
	Game->PresenceUsers.Add(Fixture.Other);
	Fixture.Client->PublishSessionPresence(*Game, false);
	const int32 Joinable = static_cast<int32>(EPresenceJoinable::Joinable);
	// Ends the test if the count is wrong, because the next line reads both entries.
	ASSERT_EQ(Listener.Seen.size(), 2u);
	// A set, so the test does not depend on which user is published first. One user published
	// twice would leave a single element and fail.
	EXPECT_EQ(std::set<std::string>({Listener.Seen.at(0).User, Listener.Seen.at(1).User}), (std::set<std::string>{Local, Other}));
	for (const FPublicationSeen& Seen : Listener.Seen)
	{
		EXPECT_EQ(Seen.SessionId, "game-2");
		EXPECT_EQ(Seen.Joinable, Joinable);
	}

	// Removing the session withdraws it for both users: no id, no status.
	Listener.Seen.clear();
	// The name in another case has to remove the same session.
	Fixture.Client->RemoveNamedSession(FString(u"GAME"));
	ASSERT_EQ(Listener.Seen.size(), 2u);
	for (const FPublicationSeen& Seen : Listener.Seen)
	{
		EXPECT_EQ(Seen.SessionId, "-");
		EXPECT_EQ(Seen.Joinable, -1);
	}
	// Two withdrawals for the same user would pass the checks above, so the users have to differ.
	EXPECT_NE(Listener.Seen[0].User, Listener.Seen[1].User);
}
} // namespace
