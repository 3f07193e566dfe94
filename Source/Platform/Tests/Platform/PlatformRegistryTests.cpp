// The two registries: the notify lists of subscriptions and the broker of internal events, which
// the core's PublishListenerEvent reaches through the platform.
#include "PlatformTestSupport.h"

#include "Async/PostedCompletions.h"
#include "Platform/NotifyRegistry.h"
#include "Platform/SubscriptionBroker.h"

#include <string>
#include <vector>

using namespace PlatformTest;

namespace
{
// The broker keys listeners by event type, so two unrelated types are needed to show that one
// type's event does not reach the other's listeners. Locale carries a value through, which shows
// the payload arrives and not just the call.
struct FLocaleChanged
{
	std::string Locale;
};
struct FOtherEvent
{
};
} // namespace

TEST(NotifyRegistry, IdsAreNeverZeroAndRemovalIsExact)
{
	FNotifyRegistry<int> Registry;
	std::vector<int> Calls;
	const FNotificationId First = Registry.Add([&Calls](int Value) { Calls.push_back(Value); });
	// Multiplying by 10 marks the caller: for a broadcast of 1 the first listener records 1 and
	// this one 10, so Calls shows both who ran and in what order.
	const FNotificationId Second = Registry.Add([&Calls](int Value) { Calls.push_back(Value * 10); });
	EXPECT_NE(First, 0u);
	EXPECT_LT(First, Second);
	// Neither 0 nor an id past the last one given out belongs to a listener, so both removals must
	// leave the two listeners in place.
	Registry.Remove(0);
	Registry.Remove(Second + 1000);
	Registry.Broadcast(1);
	EXPECT_EQ(Calls, (std::vector<int>{1, 10}));
	Registry.Remove(First);
	// Removing the same id twice must not take another listener with it: the second one still
	// turns the broadcast of 2 into 20.
	Registry.Remove(First);
	Registry.Broadcast(2);
	EXPECT_EQ(Calls, (std::vector<int>{1, 10, 20}));
}

TEST(NotifyRegistry, ASubscriptionAddedDuringABroadcastCountsFromTheNext)
{
	FNotifyRegistry<> Registry;
	int Added = 0;
	bool bAddedOnce = false;
	Registry.Add([&] {
		// The guard keeps the outer listener from adding another counter on each broadcast, so
		// exactly one added listener is waiting when the second broadcast starts.
		if (!bAddedOnce)
		{
			bAddedOnce = true;
			Registry.Add([&Added] { ++Added; });
		}
	});
	Registry.Broadcast();
	EXPECT_EQ(Added, 0);
	Registry.Broadcast();
	EXPECT_EQ(Added, 1);
}

// Removing a subscription during a broadcast counts from the next one; ending them all (the
// platform released inside a notification) ends the running broadcast too, even when the registry
// itself is destroyed by the call.
TEST(NotifyRegistry, ARemovalCountsFromTheNextBroadcastAndTheRegistrysEndStopsTheRunningOne)
{
	enum class EEnd
	{
		RemoveOther,
		RemoveAll,
		Destroy,
	};
	const struct
	{
		const char* What;
		EEnd End;
		std::vector<std::string> FirstBroadcast;
	} Rows[] = {
		{"the later subscription removed", EEnd::RemoveOther, {"a", "b"}},
		{"every subscription ended", EEnd::RemoveAll, {"a"}},
		{"the registry destroyed", EEnd::Destroy, {"a"}},
	};
	for (const auto& Row : Rows)
	{
		SCOPED_TRACE(Row.What);
		// A raw pointer lets the Destroy row delete the registry from inside its own broadcast.
		// The listener captures the pointer by reference, so setting it to null there is what
		// tells the code after Broadcast to skip the second round and the final delete.
		auto* Registry = new FNotifyRegistry<>();
		std::vector<std::string> Calls;
		FNotificationId Later = 0;
		bool bEnded = false;
		Registry->Add([&] {
			Calls.push_back("a");
			// The first listener ends things once only. In the RemoveOther row it is called again
			// by the second broadcast and must then just record "a".
			if (bEnded)
			{
				return;
			}
			bEnded = true;
			switch (Row.End)
			{
			case EEnd::RemoveOther:
				Registry->Remove(Later);
				break;
			case EEnd::RemoveAll:
				Registry->RemoveAll();
				break;
			case EEnd::Destroy:
				delete Registry;
				Registry = nullptr;
				break;
			}
		});
		Later = Registry->Add([&Calls] { Calls.push_back("b"); });
		Registry->Broadcast();
		EXPECT_EQ(Calls, Row.FirstBroadcast);
		if (Registry)
		{
			Calls.clear();
			Registry->Broadcast();
			// Only the RemoveOther row keeps the first listener, so its second broadcast gives "a"
			// without "b"; after RemoveAll nothing is left to call.
			EXPECT_EQ(Calls, Row.End == EEnd::RemoveOther ? std::vector<std::string>{"a"} : std::vector<std::string>{});
			delete Registry;
		}
	}
}

TEST(SubscriptionBroker, ListenersAreCalledInOrderAndCounted)
{
	FSubscriptionBroker Broker;
	// Broadcast returns how many listeners it called, which is 0 while none are registered.
	EXPECT_EQ(Broker.Broadcast(FLocaleChanged{"fr"}), 0u);
	std::vector<std::string> Calls;
	Broker.AddListener<FLocaleChanged>([&Calls](const FLocaleChanged& Event) { Calls.push_back("a:" + Event.Locale); });
	Broker.AddListener<FLocaleChanged>([&Calls](const FLocaleChanged& Event) { Calls.push_back("b:" + Event.Locale); });
	EXPECT_EQ(Broker.Broadcast(FLocaleChanged{"de"}), 2u);
	EXPECT_EQ(Calls, (std::vector<std::string>{"a:de", "b:de"}));
	EXPECT_EQ(Broker.Broadcast(FOtherEvent{}), 0u);
	EXPECT_EQ(GetListenerEventTypeId<FLocaleChanged>(), GetListenerEventTypeId<FLocaleChanged>());
	EXPECT_NE(GetListenerEventTypeId<FLocaleChanged>(), GetListenerEventTypeId<FOtherEvent>());
}

TEST(SubscriptionBroker, SelfRemovalAndAdditionsDuringABroadcastTakeEffectAfterIt)
{
	FSubscriptionBroker Broker;
	int SelfRemoving = 0;
	int Late = 0;
	int Third = 0;
	FSubscriptionId SelfId;
	FSubscriptionId ThirdId;
	// SelfId is captured by reference because it is assigned only once AddListener has returned.
	// The listener reads it during the broadcast, when it is already filled in.
	SelfId = Broker.AddListener<FOtherEvent>([&](const FOtherEvent&) {
		++SelfRemoving;
		EXPECT_TRUE(Broker.RemoveListener(SelfId));
		EXPECT_FALSE(SelfId.IsValid());
		Broker.AddListener<FOtherEvent>([&Late](const FOtherEvent&) { ++Late; });
		// A listener further down, removed before its turn, is skipped at once.
		EXPECT_TRUE(Broker.RemoveListener(ThirdId));
	});
	ThirdId = Broker.AddListener<FOtherEvent>([&Third](const FOtherEvent&) { ++Third; });
	// Only the self-removing listener counts: the third is removed before its turn and the late
	// one was added too late for this round.
	EXPECT_EQ(Broker.Broadcast(FOtherEvent{}), 1u);
	EXPECT_EQ(SelfRemoving, 1);
	EXPECT_EQ(Late, 0);
	EXPECT_EQ(Third, 0);
	// By now the late listener is the only one left, so the count is again 1 but comes from a
	// different listener.
	EXPECT_EQ(Broker.Broadcast(FOtherEvent{}), 1u);
	EXPECT_EQ(SelfRemoving, 1);
	EXPECT_EQ(Late, 1);

	// The event type is right but the listener number was not given out here. A failed removal
	// leaves the id as it was, unlike a successful one, which makes it invalid.
	FSubscriptionId Unknown{GetListenerEventTypeId<FOtherEvent>(), 999999};
	EXPECT_FALSE(Broker.RemoveListener(Unknown));
	EXPECT_EQ(Unknown.ListenerId, 999999u);
}

TEST(SubscriptionBroker, AListenerAddedAndRemovedDuringOneBroadcastIsNeverCalled)
{
	FSubscriptionBroker Broker;
	int Transient = 0;
	Broker.AddListener<FOtherEvent>([&](const FOtherEvent&) {
		FSubscriptionId Id = Broker.AddListener<FOtherEvent>([&Transient](const FOtherEvent&) { ++Transient; });
		EXPECT_TRUE(Broker.RemoveListener(Id));
	});
	Broker.Broadcast(FOtherEvent{});
	// The second broadcast proves that the removed listener was not merely postponed to the next
	// round.
	Broker.Broadcast(FOtherEvent{});
	EXPECT_EQ(Transient, 0);
}

TEST(SubscriptionBroker, PublishedEventsReachThePlatformsBroker)
{
	FScopedTestConfig Config{NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform = Create(ValidPlatformOptions());
	ASSERT_TRUE(Platform);
	std::string Seen;
	Platform->GetSubscriptionBroker()->AddListener<FLocaleChanged>([&Seen](const FLocaleChanged& Event) { Seen = Event.Locale; });
	// The weak reference does not keep the platform alive, so it can be used again after the
	// release, where publishing reaches nobody, returns 0 and leaves Seen at "ja".
	const TWeakRef<IPlatformFrame> Frame = TStrongPtr<IPlatformFrame>(Platform);
	EXPECT_EQ(PublishListenerEvent(Frame, FLocaleChanged{"ja"}), 1);
	EXPECT_EQ(Seen, "ja");
	ReleasePlatform(Platform);
	EXPECT_EQ(PublishListenerEvent(Frame, FLocaleChanged{"ko"}), 0);
	EXPECT_EQ(Seen, "ja");
}
