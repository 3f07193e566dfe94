// The tracker's records, its tick and status handling, its listener lists and settings. The request
// operations live in AuthenticationTrackerRequests.cpp.
#include "AuthenticationTracker.h"

#include "Async/PostedCompletions.h"
#include "Linux/WebAuthSession.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/TraceScope.h"
#include "Platform/PlatformInterface.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Shared by every tracker of the process: every Auth component's configuration sets them, possibly
// on several threads at once (platforms ticked on threads of their own); the last write wins.
std::atomic<float> GRefreshTokenThreshold{100.0f};
std::atomic<float> GVerifyTokenInterval{60.0f};

constexpr int32 NetworkDisabled = 0;

// The threshold is the deployment's margin before expiry, and it knows nothing of how long the
// tokens live. One at least as long as a token lives would put every fresh token inside it, and the
// upkeep would ask for another on every tick. So a refresh is not due before the token has lived a
// tenth of the life its grant states ("expires_in"): at most ten grants a token life, whatever the
// threshold. A threshold under nine tenths of the life, as any sane one is (the default 100 s
// against tokens of two minutes or more), keeps its timing to the tick. A grant that states no life
// leaves the threshold as it is.
double RefreshThresholdFor(const FTrackedUserAuth& Auth)
{
	constexpr double MaxShareOfLife = 0.9;
	const double Threshold = static_cast<double>(FAuthenticationTracker::GetRefreshTokenThreshold());
	const double Life = static_cast<double>(Auth.Token.ExpiresIn);
	return Life > 0.0 ? std::min(Threshold, MaxShareOfLife * Life) : Threshold;
}

bool TakesPartInTick(EUserAuthState State)
{
	return State == EUserAuthState::Valid || State == EUserAuthState::Verify_InProgress || State == EUserAuthState::Refresh_InProgress;
}

bool IsRequestInFlight(EUserAuthState State)
{
	return State == EUserAuthState::Verify_InProgress || State == EUserAuthState::Refresh_InProgress;
}

// The line's record description; the client id and account id abbreviated, never a token.
FString DescribeUserAuth(const FTrackedUserAuth& Record)
{
	const FString AccountPart = Record.Token.AccountId.HasValue()
		? FString::Printf(u" AccountId: %s", *AbbreviateId(Record.Token.AccountId.Get()))
		: FString();
	const int64 RefreshExpiresAt = Record.Token.RefreshExpiresAt.HasValue() ? Record.Token.RefreshExpiresAt.Get() : 0;
	const FString RefreshPart =
		FString::Printf(u"Refresh[Expires: %s Remaining: %0.2f]", *FCalendarTime(RefreshExpiresAt).ToIso8601(), Record.RefreshSecondsLeft);
	return FString::Printf(u"%s ClientId: %s%s Access[Expires: %s Remaining: %0.2f] %s State: %s", u"User",
		*AbbreviateId(Record.Token.ClientId), *AccountPart, *FCalendarTime(Record.Token.ExpiresAt).ToString(u"%Y.%m.%d-%H.%M.%S"),
		Record.AccessSecondsLeft, *RefreshPart, LexToString(Record.State));
}

void CallListeners(const FNotifyRegistry<QNV_ZelkAccountId>& Listeners, QNV_ZelkAccountId AccountId)
{
	// The registry calls a copy taken before the first call.
	Listeners.Broadcast(AccountId);
}
} // namespace

const TCHAR* LexToString(EUserAuthState State)
{
	switch (State)
	{
	case EUserAuthState::NotStarted:
		return u"NotStarted";
	case EUserAuthState::Valid:
		return u"Valid";
	case EUserAuthState::InProgress:
		return u"InProgress";
	case EUserAuthState::Verify_InProgress:
		return u"Verify_InProgress";
	case EUserAuthState::Refresh_InProgress:
		return u"Refresh_InProgress";
	case EUserAuthState::Failed:
		return u"Failed";
	}
	return u"Unknown";
}

float FAuthenticationTracker::GetRefreshTokenThreshold()
{
	return GRefreshTokenThreshold.load(std::memory_order_relaxed);
}

void FAuthenticationTracker::SetRefreshTokenThreshold(float Seconds)
{
	GRefreshTokenThreshold.store(Seconds, std::memory_order_relaxed);
}

float FAuthenticationTracker::GetVerifyTokenInterval()
{
	return GVerifyTokenInterval.load(std::memory_order_relaxed);
}

void FAuthenticationTracker::SetVerifyTokenInterval(float Seconds)
{
	GVerifyTokenInterval.store(Seconds, std::memory_order_relaxed);
}

FAuthenticationTracker::~FAuthenticationTracker() = default;

bool FAuthenticationTracker::Init(const TStrongPtr<IPlatformInterface>& InPlatform, int32 InFlags)
{
	Platform = InPlatform;
	Flags = InFlags;
	if (InPlatform)
	{
		ApplicationStatus = static_cast<int32>(InPlatform->GetApplicationStatus());
		NetworkStatus = static_cast<int32>(InPlatform->GetNetworkStatus());
	}
	WebAuthSession = FWebAuthSession::CreateDefault(InPlatform);
	return true;
}

void FAuthenticationTracker::Shutdown()
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	WebAuthSession.Reset();
	if ((Flags & RevokeAllOnShutdownFlag) != 0)
	{
		TArray<QNV_ZelkAccountId> Accounts;
		for (const auto& Entry : UserAuths)
		{
			Accounts.Add(Entry.Key);
		}
		for (QNV_ZelkAccountId AccountId : Accounts)
		{
			KillAuthByAccountId(AccountId, [](const FAuthFlagResult&) {});
		}
	}
	UserAuths.Clear();
	ServerUserAuths.Clear();
}

void FAuthenticationTracker::Tick(float DeltaSeconds)
{
	if (ApplicationStatus == QNV_AS_BackgroundSuspended)
	{
		return;
	}
	TickUserTokens(DeltaSeconds);
	TickIdTokens(DeltaSeconds);
}

void FAuthenticationTracker::TickUserTokens(float DeltaSeconds)
{
	const double Delta = DeltaSeconds;
	// The walk runs over the map itself: the requests it starts complete on a later tick, and the
	// one call that hands control to listeners (FailUserAuth) ends the pass.
	for (auto& Entry : UserAuths)
	{
		FTrackedUserAuth& Auth = *Entry.Value;
		if (!TakesPartInTick(Auth.State))
		{
			continue;
		}
		Auth.AccessSecondsLeft -= Delta;
		Auth.RefreshSecondsLeft -= Delta;
		Auth.VerifySecondsLeft -= Delta;
		if (IsRequestInFlight(Auth.State))
		{
			continue;
		}
		// Below the threshold, or an access token gone with no usable refresh token. Written to stop
		// at the first answer: a healthy record is decided by its first two tests.
		const bool bNeedsRefresh = Auth.AccessSecondsLeft < RefreshThresholdFor(Auth) ||
			((Auth.Token.AccessToken.IsEmpty() || Auth.AccessSecondsLeft <= 0.0) &&
				(!Auth.Token.RefreshToken.HasValue() || Auth.RefreshSecondsLeft <= 0.0));
		if (bNeedsRefresh)
		{
			const TStrongPtr<FTrackedUserAuth> Record = Entry.Value;
			if (NetworkStatus == NetworkDisabled)
			{
				QNV_LOG(LogQNVAuth, Warning, u"Refresh Failure NetworkDisconnected");
				FailUserAuth(Record);
				return;
			}
			RefreshAuth(Record, MakeTickRefreshCompletion(Record));
			continue;
		}
		if (Auth.VerifySecondsLeft <= 0.0)
		{
			if (NetworkStatus == NetworkDisabled)
			{
				if (!bVerifyDelayed)
				{
					bVerifyDelayed = true;
					QNV_LOG(LogQNVAuth, Warning, u"Verify Auth delayed due to the network in QNV_NS_Disabled state.");
				}
				return;
			}
			if (bVerifyDelayed)
			{
				bVerifyDelayed = false;
				QNV_LOG(LogQNVAuth, Log, u"Verify Auth no longer delayed because the network is no longer in QNV_NS_Disabled state.");
			}
			const TStrongPtr<FTrackedUserAuth> Record = Entry.Value;
			VerifyAuth(Record, MakeTickVerifyCompletion(Record));
		}
	}
}

FUserAuthResultCompletion FAuthenticationTracker::MakeTickRefreshCompletion(const TStrongPtr<FTrackedUserAuth>& Record)
{
	return [WeakSelf = Self, Record](const FUserAuthResult& Result) {
		const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
		if (!Tracker)
		{
			return;
		}
		if (const QNV_EResult* Code = Result.GetIf<1>())
		{
			if (*Code == QNV_Canceled)
			{
				// The account left (or logged in anew) while the grant ran: nothing of it to fail.
				return;
			}
			QNV_LOG(LogQNVAuth, Warning, u"Refresh Failure %d", static_cast<int32>(*Code));
			Tracker->FailUserAuth(Record);
			return;
		}
		QNV_LOG(LogQNVAuth, Verbose, u"Refresh auth success");
		Tracker->NotifyUserAuthRefreshed(Record);
	};
}

FUserAuthResultCompletion FAuthenticationTracker::MakeTickVerifyCompletion(const TStrongPtr<FTrackedUserAuth>& Record)
{
	return [WeakSelf = Self, Record](const FUserAuthResult& Result) {
		const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
		if (!Tracker)
		{
			return;
		}
		const QNV_EResult* Code = Result.GetIf<1>();
		if (!Code)
		{
			QNV_LOG(LogQNVAuth, Verbose, u"Verify Auth Success");
			return;
		}
		if (*Code != QNV_Auth_ParentalControls && *Code != QNV_Auth_InvalidToken)
		{
			// The verification's own completion has put the record back to Valid.
			return;
		}
		QNV_LOG(LogQNVAuth, Warning, u"Verify Auth Failure %d", static_cast<int32>(*Code));
		Tracker->RefreshAuth(Record, [WeakSelf, Record](const FUserAuthResult& RefreshResult) {
			const TStrongPtr<FAuthenticationTracker> Recovering = WeakSelf.Acquire();
			if (!Recovering)
			{
				return;
			}
			if (const QNV_EResult* RefreshCode = RefreshResult.GetIf<1>())
			{
				if (*RefreshCode == QNV_Canceled)
				{
					return;
				}
				QNV_LOG(LogQNVAuth, Warning, u"Refresh auth recovery failure %d", static_cast<int32>(*RefreshCode));
				Recovering->FailUserAuth(Record);
				return;
			}
			QNV_LOG(LogQNVAuth, Verbose, u"Refresh auth recovery during verify");
			Recovering->NotifyUserAuthRefreshed(Record);
		});
	};
}

void FAuthenticationTracker::TickIdTokens(double DeltaSeconds)
{
	if (IdTokens.Num() == 0)
	{
		return;
	}
	for (auto& Entry : IdTokens)
	{
		Entry.Value->SecondsLeft -= DeltaSeconds;
	}
}

void FAuthenticationTracker::OnApplicationStatusChanged(int32 PreviousStatus, int32 NewStatus, double SecondsAway)
{
	(void)PreviousStatus;
	ApplicationStatus = NewStatus;
	if (NewStatus == QNV_AS_Foreground)
	{
		TickUserTokens(static_cast<float>(SecondsAway));
		TickIdTokens(SecondsAway);
	}
}

void FAuthenticationTracker::OnNetworkStatusChanged(int32 PreviousStatus, int32 NewStatus)
{
	(void)PreviousStatus;
	NetworkStatus = NewStatus;
	if (NewStatus != NetworkDisabled)
	{
		TickUserTokens(0.0f);
		TickIdTokens(0.0);
		return;
	}
	TArray<TStrongPtr<FTrackedUserAuth>> InFlight;
	for (const auto& Entry : UserAuths)
	{
		if (IsRequestInFlight(Entry.Value->State))
		{
			InFlight.Add(Entry.Value);
		}
	}
	if (InFlight.IsEmpty())
	{
		return;
	}
	// Failed on a later tick, not inside the status change: a request that ends before then keeps
	// its record.
	Post([WeakSelf = Self, InFlight = std::move(InFlight)]() {
		for (const TStrongPtr<FTrackedUserAuth>& Record : InFlight)
		{
			const TStrongPtr<FAuthenticationTracker> Tracker = WeakSelf.Acquire();
			if (!Tracker)
			{
				return;
			}
			if (!IsRequestInFlight(Record->State))
			{
				continue;
			}
			QNV_LOG(LogQNVAuth, Warning, u"Refresh in progress failing due to loss of connection");
			Tracker->FailUserAuth(Record);
			MarkUserAuthFailed(*Record);
		}
	});
}

TStrongPtr<FTrackedUserAuth> FAuthenticationTracker::GetUserAuth(QNV_ZelkAccountId AccountId) const
{
	if (const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(AccountId))
	{
		return *Found;
	}
	QNV_LOG(LogQNVAuth, Verbose, u"No valid auth for userid = %s", *AbbreviateZelkAccountId(AccountId));
	return TStrongPtr<FTrackedUserAuth>();
}

TStrongPtr<FTrackedUserAuth> FAuthenticationTracker::GetServerUserAuth(QNV_ZelkAccountId AccountId) const
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned || !Pinned->IsServer())
	{
		return TStrongPtr<FTrackedUserAuth>();
	}
	if (const TStrongPtr<FTrackedUserAuth>* Found = ServerUserAuths.Find(AccountId))
	{
		return *Found;
	}
	QNV_LOG(LogQNVAuth, Verbose, u"No valid auth for userid = %s", *AbbreviateZelkAccountId(AccountId));
	return TStrongPtr<FTrackedUserAuth>();
}

TStrongPtr<FCachedIdToken> FAuthenticationTracker::GetIdToken(QNV_ZelkAccountId AccountId)
{
	const TStrongPtr<FCachedIdToken>* Found = IdTokens.Find(AccountId);
	if (!Found)
	{
		QNV_LOG(LogQNVAuth, Verbose, u"No valid Id Token for accountid = %s", *AbbreviateZelkAccountId(AccountId));
		return TStrongPtr<FCachedIdToken>();
	}
	if ((*Found)->IdToken.IsEmpty() || (*Found)->SecondsLeft <= 0.0)
	{
		IdTokens.Remove(AccountId);
		return TStrongPtr<FCachedIdToken>();
	}
	return *Found;
}

QNV_ZelkAccountId FAuthenticationTracker::FindAccountIdByIdToken(const FString& IdTokenText) const
{
	for (const auto& Entry : IdTokens)
	{
		// FString equality ignores ASCII case; two empty texts are equal.
		if (Entry.Value->IdToken == IdTokenText)
		{
			return Entry.Key;
		}
	}
	return nullptr;
}

FNotificationId FAuthenticationTracker::AddUserAuthRefreshedListener(FUserAuthListener&& Listener)
{
	return RefreshedListeners.Add(std::move(Listener));
}

void FAuthenticationTracker::RemoveUserAuthRefreshedListener(FNotificationId* Id)
{
	if (Id)
	{
		RefreshedListeners.Remove(*Id);
		*Id = 0;
	}
}

FNotificationId FAuthenticationTracker::AddUserAuthFailedListener(FUserAuthListener&& Listener)
{
	return FailedListeners.Add(std::move(Listener));
}

void FAuthenticationTracker::RemoveUserAuthFailedListener(FNotificationId* Id)
{
	if (Id)
	{
		FailedListeners.Remove(*Id);
		*Id = 0;
	}
}

void FAuthenticationTracker::FailUserAuth(const TStrongPtr<FTrackedUserAuth>& Record)
{
	if (Record)
	{
		CallListeners(FailedListeners, Record->AccountId);
	}
}

void FAuthenticationTracker::NotifyUserAuthRefreshed(const TStrongPtr<FTrackedUserAuth>& Record)
{
	if (Record)
	{
		CallListeners(RefreshedListeners, Record->AccountId);
	}
}

void FAuthenticationTracker::MarkUserAuthFailed(FTrackedUserAuth& Record)
{
	Record.State = EUserAuthState::Failed;
	Record.Token.AccessToken = FString();
}

void FAuthenticationTracker::LoadConfig(const FString& SectionName)
{
	if (!GConfig)
	{
		return;
	}
	GConfig->GetString(*SectionName, u"AuthorizeCodeEndpoint", AuthorizeCodeEndpoint, GSdkIniName);
	GConfig->GetString(*SectionName, u"AccountPortalScheme", AccountPortalScheme, GSdkIniName);
	FString Prefix;
	AccountPortalSchemePrefix = AccountPortalScheme.Split(u"://", &Prefix, nullptr, ESearchCase::CaseSensitive) ? Prefix : AccountPortalScheme;
}

FString FAuthenticationTracker::GetClientBasicAuthorization() const
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	return MakeBasicAuthorization(Pinned ? Pinned->GetClientId() : FString(), Pinned ? Pinned->GetClientSecret() : FString());
}

FString FAuthenticationTracker::MakeBasicAuthorization(const FString& ClientId, const FString& ClientSecret)
{
	const FString Credentials = ClientId + FString(u":") + ClientSecret;
	TArray<uint8> Bytes;
	Bytes.Reserve(Credentials.Len());
	for (int32 Index = 0; Index < Credentials.Len(); ++Index)
	{
		const TCHAR Unit = (*Credentials)[Index];
		Bytes.Add(Unit <= 0xFF ? static_cast<uint8>(Unit) : static_cast<uint8>('?'));
	}
	return FString(u"Basic ") + Base64Encode(Bytes.GetData(), Bytes.Num());
}

bool FAuthenticationTracker::HasScopes(QNV_ZelkAccountId AccountId, const int32* ScopeFlags) const
{
	const TStrongPtr<FTrackedUserAuth>* Found = UserAuths.Find(AccountId);
	if (!Found || !ScopeFlags)
	{
		return false;
	}
	return ((*Found)->ScopeFlags & *ScopeFlags) == *ScopeFlags;
}

TStrongPtr<FTrackedUserAuth> FAuthenticationTracker::UpdateUserToken(const FTrackedUserAuth& NewRecord)
{
	if (LogQNVAuth.Allows(EVerbosity::Log))
	{
		QNV_LOG(LogQNVAuth, Log, u"NewUserToken: %s", *DescribeUserAuth(NewRecord));
	}
	TStrongPtr<FTrackedUserAuth>* Stored = UserAuths.Find(NewRecord.AccountId);
	if (!Stored)
	{
		TStrongPtr<FTrackedUserAuth> Blank = MakeStrong<FTrackedUserAuth>();
		Blank->VerifySecondsLeft = GetVerifyTokenInterval();
		Stored = UserAuths.Put(NewRecord.AccountId, std::move(Blank));
	}
	const TStrongPtr<FTrackedUserAuth> Record = *Stored;

	TStrongPtr<FCachedIdToken> IdToken = MakeStrong<FCachedIdToken>();
	IdToken->IdToken = NewRecord.Token.IdToken.HasValue() ? NewRecord.Token.IdToken.Get() : FString();
	IdToken->ExpiresAt = NewRecord.Token.ExpiresAt;
	IdToken->SecondsLeft = static_cast<double>(NewRecord.Token.ExpiresIn);
	if (!IdToken->IdToken.IsEmpty() && IdToken->SecondsLeft > 0.0)
	{
		IdToken->SecondsLeft = NewRecord.AccessSecondsLeft;
		IdTokens.Put(NewRecord.SelectedAccountId, std::move(IdToken));
	}

	if (Record.Get() != &NewRecord)
	{
		*Record = NewRecord;
	}
	return Record;
}

void FAuthenticationTracker::ForgetIdTokens(const FTrackedUserAuth& Record)
{
	IdTokens.Remove(Record.AccountId);
	IdTokens.Remove(Record.SelectedAccountId);
	for (QNV_ZelkAccountId Merged : Record.MergedAccountIds)
	{
		IdTokens.Remove(Merged);
	}
}

void FAuthenticationTracker::Post(TCallable<void()>&& Callable) const
{
	if (const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire())
	{
		PostToCallbackQueue(*Pinned, std::move(Callable));
	}
}
} // namespace Zelk::Farlink
