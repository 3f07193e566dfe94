// The migration's frame gate: which (conference key, participant id) pairs it matches, and its
// hand-over while media threads look participants up and the game thread marks them.
#include "Migration/MigrationFrameGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace LibRtc;

TEST(MigrationFrameGate, MatchesTheConferenceExactlyAndTheParticipantIgnoringCase)
{
	struct FCase
	{
		const char* Name;
		uint64 SessionId;
		uint64 ConferenceId;
		const char16_t* Id;
		bool bDelivered;
	};
	const FCase Cases[] = {
		{"same key", 1, 7, u"Bob", true},
		{"other letter case", 1, 7, u"bOB", true},
		{"other session", 2, 7, u"Bob", false},
		{"other conference", 1, 8, u"Bob", false},
		{"longer id", 1, 7, u"Bobby", false},
		{"empty id matches the empty entry", 1, 7, u"", true},
		{"never added", 1, 7, u"carol", false},
		{"added, not marked", 1, 7, u"dave", false},
	};
	FMigrationFrameGate Gate;
	Gate.Add(1, 7, u"bob");
	Gate.Add(1, 7, FString());
	Gate.Add(1, 7, u"dave");
	// Adding again keeps the flag.
	EXPECT_TRUE(Gate.MarkDelivered(1, 7, u"BOB"));
	Gate.Add(1, 7, u"Bob");
	EXPECT_TRUE(Gate.MarkDelivered(1, 7, u""));
	EXPECT_FALSE(Gate.MarkDelivered(1, 7, u"carol"));
	EXPECT_EQ(Gate.Num(), 3);
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		const FString Id(Case.Id);
		EXPECT_EQ(Gate.IsDelivered(Case.SessionId, Case.ConferenceId, FStringView(*Id, Id.Len())), Case.bDelivered);
	}
}

// Three media threads look participants up for every frame while the game thread marks them one
// by one: a participant once seen delivered stays delivered, and every one ends delivered.
TEST(MigrationFrameGateConcurrency, AParticipantOnceHandedOverStaysHandedOver)
{
	constexpr int32 Participants = 64;
	FMigrationFrameGate Gate;
	std::vector<FString> Ids;
	for (int32 Index = 0; Index < Participants; ++Index)
	{
		Ids.push_back(FString(std::u16string(u"participant-" + std::u16string(1, static_cast<char16_t>(u'A' + Index))).c_str()));
		Gate.Add(1, 7, Ids.back());
	}
	std::atomic<bool> bDone{false};
	std::atomic<int32> Regressions{0};
	std::vector<std::thread> Readers;
	for (int32 Reader = 0; Reader < 3; ++Reader)
	{
		Readers.emplace_back([&] {
			std::vector<bool> Seen(Participants, false);
			while (!bDone.load())
			{
				for (int32 Index = 0; Index < Participants; ++Index)
				{
					const bool bNow = Gate.IsDelivered(1, 7, FStringView(*Ids[Index], Ids[Index].Len()));
					if (Seen[Index] && !bNow)
					{
						Regressions.fetch_add(1);
					}
					Seen[Index] = Seen[Index] || bNow;
				}
			}
		});
	}
	for (const FString& Id : Ids)
	{
		EXPECT_TRUE(Gate.MarkDelivered(1, 7, Id));
		std::this_thread::yield();
	}
	bDone.store(true);
	for (std::thread& Reader : Readers)
	{
		Reader.join();
	}
	EXPECT_EQ(Regressions.load(), 0);
	for (const FString& Id : Ids)
	{
		EXPECT_TRUE(Gate.IsDelivered(1, 7, FStringView(*Id, Id.Len())));
	}
}
