// The friends cache's merge of a summary against reading the same summary's body into its model,
// for summaries of 1,000, 5,000 and 20,000 friends: each iteration merges a first summary into an
// empty account (filling silently) and then one with a tenth of the friends gone (each removal
// notifying a subscriber); the anchor reads both bodies into their models.
#include "BenchRatioReporter.h"
#include "Backend/BackendOperation.h"
#include "Backend/FriendOperations.h"
#include "Friends/FriendClient.h"
#include "Misc/AccountIdRegistry.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Writes Count friends, leaving out those whose index is a multiple of Skip; 0 keeps everyone.
// With a Count of 1000 and a Skip of 10, indexes 0, 10, 20 and so on are missing and 900 remain.
std::string SummaryJson(int Count, int Skip)
{
	std::string Text = "{\"friends\":[";
	bool bFirst = true;
	for (int Index = 0; Index < Count; ++Index)
	{
		// Skip is tested first because a remainder by zero is undefined.
		if (Skip && Index % Skip == 0)
		{
			continue;
		}
		// The comma depends on what has been written rather than on Index, since with a Skip of 10
		// the first friend written is index 1.
		Text += bFirst ? "" : ",";
		bFirst = false;
		Text += "{\"accountId\":\"friend-" + std::to_string(Index) + "-0123456789abcdef\",\"nickname\":\"Friend " + std::to_string(Index)
			+ "\",\"created\":\"2026-01-02T03:04:05.000Z\",\"favorite\":false}";
	}
	return Text + "],\"incoming\":[],\"outgoing\":[],\"blockList\":[]}";
}

TArray<uint8> Bytes(const std::string& Text)
{
	TArray<uint8> Out;
	Out.Append(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
	return Out;
}

// Reads one field so that each notification does a little work the compiler cannot drop.
void QNV_CALL Ignore(const QNV_Friends_FriendsUpdateCallbackInfo* Info)
{
	benchmark::DoNotOptimize(Info->CurrentStatus);
}

void BM_Anchor_ReadSummaryModels(benchmark::State& State)
{
	const TArray<uint8> First = Bytes(SummaryJson(static_cast<int>(State.range(0)), 0));
	const TArray<uint8> Second = Bytes(SummaryJson(static_cast<int>(State.range(0)), 10));
	for (auto _ : State)
	{
		// Fresh models in each iteration, so neither read starts from a model that is already
		// filled.
		Friend::Schema::FGetSummaryExtractedResult200 A;
		Friend::Schema::FGetSummaryExtractedResult200 B;
		benchmark::DoNotOptimize(ReadBackendModel(First, A));
		benchmark::DoNotOptimize(ReadBackendModel(Second, B));
	}
}

void BM_Friends_MergeSummaries(benchmark::State& State)
{
	// The library calls this function several times, for each size and while it settles the
	// iteration count, so the registry is created only when there is none yet.
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	Friend::Schema::FGetSummaryExtractedResult200 First;
	Friend::Schema::FGetSummaryExtractedResult200 Second;
	// Both bodies are read before the loop, so the timing covers merging and not the reading that
	// the anchor measures.
	ReadBackendModel(Bytes(SummaryJson(static_cast<int>(State.range(0)), 0)), First);
	ReadBackendModel(Bytes(SummaryJson(static_cast<int>(State.range(0)), 10)), Second);
	const QueryFriendsTask::FResult FirstResult(TOneOfIndex<0>{}, First);
	const QueryFriendsTask::FResult SecondResult(TOneOfIndex<0>{}, Second);
	const QNV_ZelkAccountId Local = ZelkAccountIdFromString(FString(u"bench-local-account"));
	const FFriendsResultCompletion Done([](QNV_EResult Code) { benchmark::DoNotOptimize(Code); });
	for (auto _ : State)
	{
		// A new client per iteration gives the first summary an account without friends. Creating
		// and setting it up is part of the measured time.
		TStrongPtr<FFriendClient> Client = MakeStrong<FFriendClient>();
		TStrongPtr<IComponent> Shared = Client;
		Client->SetSelf(Shared);
		Client->Init(TStrongPtr<IPlatformInterface>());
		const QNV_Friends_AddNotifyFriendsUpdateOptions Options{1};
		// Subscribed before either merge, so the removals of the second have a listener: 100 of
		// them at 1,000 friends and 2,000 at 20,000.
		Client->AddNotifyFriendsUpdate(Options, nullptr, &Ignore);
		Client->FindOrAddFriendsUserState(Local);
		Client->OnQueryFriendsComplete(Local, FirstResult, Done);
		// The order matters: the shorter summary must come second, or the merge would add friends
		// instead of removing them.
		Client->OnQueryFriendsComplete(Local, SecondResult, Done);
		benchmark::DoNotOptimize(Client->GetFriendEntryCount(Local));
	}
}

BENCHMARK(BM_Anchor_ReadSummaryModels)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Friends_MergeSummaries)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char** argv)
{
	std::vector<FBenchRatioPair> Pairs;
	// These names must match the registered ones, including the size after the slash, so a size
	// added to the registrations above has to be added here too.
	for (const char* Count : {"1000", "5000", "20000"})
	{
		Pairs.push_back({std::string("BM_Friends_MergeSummaries/") + Count, std::string("BM_Anchor_ReadSummaryModels/") + Count, ""});
	}
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
