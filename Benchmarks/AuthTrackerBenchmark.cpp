// The authentication tracker's tick over 1 to 1,000 tracked accounts, per account, against the
// anchor of a plain walk over a std::unordered_map of the same records doing the same work: three
// subtractions, the state test and the refresh and verification decisions. No record is due, so
// neither starts a request: what is measured is the walk itself.
#include "AuthenticationTracker.h"
#include "Misc/AccountIdRegistry.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

using namespace Zelk::Farlink;

namespace
{
// Lifetimes no tick of the run brings near the refresh threshold or the verification.
constexpr double LongLifetime = 1.0e12;
constexpr float Delta = 0.016f;

QNV_ZelkAccountId BenchAccount(int64 Index)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const std::string Text = "bench-account-" + std::to_string(Index);
	return ZelkAccountIdFromString(Utf8ToFString(Text.c_str()));
}

FTrackedUserAuth BenchRecord(QNV_ZelkAccountId Account)
{
	FTrackedUserAuth Record;
	Record.AccountId = Account;
	Record.State = EUserAuthState::Valid;
	Record.AccessSecondsLeft = LongLifetime;
	Record.RefreshSecondsLeft = LongLifetime;
	Record.VerifySecondsLeft = LongLifetime;
	Record.Token.AccessToken = FString(u"access");
	Record.Token.RefreshToken = FString(u"refresh");
	return Record;
}

void BM_TrackerTick(benchmark::State& State)
{
	TStrongPtr<FAuthenticationTracker> Tracker = MakeStrong<FAuthenticationTracker>();
	Tracker->SetSelf(Tracker);
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		Tracker->UpdateUserToken(BenchRecord(BenchAccount(Index)));
	}
	for (auto _ : State)
	{
		Tracker->Tick(Delta);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_TrackerTick)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

// The same records in a std::unordered_map walked with the same decisions.
struct FAnchorRecord
{
	double AccessSecondsLeft = LongLifetime;
	double RefreshSecondsLeft = LongLifetime;
	double VerifySecondsLeft = LongLifetime;
	EUserAuthState State = EUserAuthState::Valid;
	bool bHasAccessToken = true;
	bool bHasRefreshToken = true;
};

void BM_Anchor_UnorderedMapWalk(benchmark::State& State)
{
	std::unordered_map<QNV_ZelkAccountId, std::shared_ptr<FAnchorRecord>> Records;
	for (int64 Index = 0; Index < State.range(0); ++Index)
	{
		Records.emplace(BenchAccount(Index), std::make_shared<FAnchorRecord>());
	}
	const float Threshold = FAuthenticationTracker::GetRefreshTokenThreshold();
	int64 Due = 0;
	for (auto _ : State)
	{
		for (auto& Entry : Records)
		{
			FAnchorRecord& Record = *Entry.second;
			if (Record.State != EUserAuthState::Valid && Record.State != EUserAuthState::Verify_InProgress &&
				Record.State != EUserAuthState::Refresh_InProgress)
			{
				continue;
			}
			Record.AccessSecondsLeft -= Delta;
			Record.RefreshSecondsLeft -= Delta;
			Record.VerifySecondsLeft -= Delta;
			if (Record.State != EUserAuthState::Valid)
			{
				continue;
			}
			const bool bNoRefresh = !Record.bHasRefreshToken || Record.RefreshSecondsLeft <= 0.0;
			const bool bAccessGone = !Record.bHasAccessToken || Record.AccessSecondsLeft <= 0.0;
			if (Record.AccessSecondsLeft < Threshold || (bAccessGone && bNoRefresh) || Record.VerifySecondsLeft <= 0.0)
			{
				++Due;
			}
		}
		benchmark::DoNotOptimize(Due);
	}
	State.SetItemsProcessed(State.iterations() * State.range(0));
}
BENCHMARK(BM_Anchor_UnorderedMapWalk)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
} // namespace
