// The component's frame: Init and Shutdown, the tick's timers of the users' tokens, the reactions to
// the platform's status changes and request failures, the records of the logged-in users and the
// notification lists.
#include "ConnectClient.h"

#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/Base64.h"
#include "Misc/CalendarTime.h"
#include "Misc/ConfigCache.h"
#include "Misc/ResultCodeText.h"
#include "Misc/TraceScope.h"
#include "Platform/ApiUsageMetric.h"
#include "String/CharConversion.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* ConfigSection = u"ConnectClient";
// These two are compared with the platform's QNV_EApplicationStatus after a cast to int32, so they
// must keep that enumeration's numbers.
constexpr int32 ApplicationBackground = 2;
constexpr int32 ApplicationForeground = 3;

// The client's Basic value: id ":" secret, one 8-bit character per character ("?" for one that
// does not fit), in standard Base64 with its padding.
FString MakeBasicAuthorization(const FString& ClientId, const FString& ClientSecret)
{
	// Id "ab" and secret "c" join to "ab:c", and the result is "Basic YWI6Yw==".
	const FString Joined = ClientId + u":" + ClientSecret;
	const FWideToNarrow Narrow(*Joined, Joined.Len());
	return FString(u"Basic ") + Base64Encode(reinterpret_cast<const uint8*>(Narrow.Get()), Narrow.Length());
}
} // namespace

// Turns a grant's answer into a token record. An ExpiresIn of 3600 with an access token gives
// 3600.0 seconds and Valid; an ExpiresIn of 0, or an empty access token, gives Expired.
void FillConnectAuthToken(FConnectAuthToken& Out, const QNVAuth::Schema::FQnvTokenResponse& Answer)
{
	Out.Fields = Answer;
	Out.SecondsRemaining = static_cast<double>(Answer.ExpiresIn);
	Out.State = !Answer.AccessToken.IsEmpty() && Answer.ExpiresIn > 0 ? EConnectTokenState::Valid : EConnectTokenState::Expired;
	// Emptied first, so that a record filled a second time does not keep features the new answer
	// no longer lists.
	Out.ClientFeatures.Reset();
	if (Answer.Features.HasValue())
	{
		// Names other than these three add nothing to ClientFeatures; they remain readable in
		// Fields.
		for (const FString& Feature : Answer.Features.Get())
		{
			if (Feature == u"Achievements")
			{
				Out.ClientFeatures.Add(EConnectClientFeature::Achievements);
			}
			else if (Feature == u"Leaderboards")
			{
				Out.ClientFeatures.Add(EConnectClientFeature::Leaderboards);
			}
			else if (Feature == u"Stats")
			{
				Out.ClientFeatures.Add(EConnectClientFeature::Stats);
			}
		}
	}
}

// The client's token record is created here and later updated in place, which is why the other
// methods dereference ClientAuthToken without a null test.
FConnectClient::FConnectClient()
	: ClientAuthToken(MakeStrong<FConnectAuthToken>())
	// Base 2, exponent offset 1, at most 60 seconds, times a factor drawn from 0.5 to 1.0; no limit.
	, ClientAuthBackoff(2.0f, 1.0f, 60.0f, 0.5f, 1.0f)
{
	AddService(u"QNVAuth", u"QNVAuth");
}

FConnectClient::~FConnectClient() = default;

// The order matters: Self must be set before the listeners capture it, and the statuses, the
// settings and the Basic value must be in place before StartClientAuth, which may fail or submit
// the grant at once.
bool FConnectClient::Init(const TStrongPtr<IPlatformInterface>& InPlatform)
{
	FTraceScope Scope("Zelk::Farlink::FConnectClient::Init");
	IComponent::Init(InPlatform);
	const TStrongPtr<IComponent> Shared = AsSharedComponent();
	// Shares ownership with the component's own pointer and only changes the type, so no second
	// reference count is created for the same object.
	Self = TStrongPtr<FConnectClient>(Shared, static_cast<FConnectClient*>(Shared.Get()));
	// Without a platform the component still counts as initialised, but it has no listeners and
	// starts no grant.
	if (!InPlatform)
	{
		return true;
	}
	DeviceCredentialStore.Account = InPlatform->GetProductId();
	BasicAuthorization = MakeBasicAuthorization(InPlatform->GetClientId(), InPlatform->GetClientSecret());

	// The listeners capture Self, which must be acquired before use. The platform's lists
	// therefore do not keep the component alive, and a call that comes after its end does nothing.
	RequestFailureListenerId = InPlatform->AddProductUserResultListener([WeakSelf = Self](QNV_ProductUserId UserId, QNV_EResult Result) {
		if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
		{
			Client->OnRequestFailure(UserId, Result);
		}
	});
	ApplicationStatusListenerId = InPlatform->AddApplicationStatusListener(
		[WeakSelf = Self](QNV_EApplicationStatus Previous, QNV_EApplicationStatus New, double Seconds) {
			if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
			{
				Client->OnApplicationStatusChanged(static_cast<int32>(Previous), static_cast<int32>(New), Seconds);
			}
		});
	NetworkStatusListenerId = InPlatform->AddNetworkStatusListener([WeakSelf = Self](QNV_ENetworkStatus Previous, QNV_ENetworkStatus New) {
		if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
		{
			Client->OnNetworkStatusChanged(static_cast<int32>(Previous), static_cast<int32>(New));
		}
	});
	// The listeners report changes only, so the present values are read once here. NetworkStatus
	// in particular decides whether the first grant is tried or fails straight away.
	ApplicationStatus = static_cast<int32>(InPlatform->GetApplicationStatus());
	NetworkStatus = static_cast<int32>(InPlatform->GetNetworkStatus());
	ReadSettings();
	StartClientAuth();
	return true;
}

// Drops the users, tokens, caches and waiting requests, then unhooks from the platform. No login
// status change is broadcast for the users dropped here.
void FConnectClient::Shutdown()
{
	FTraceScope Scope("Zelk::Farlink::FConnectClient::Shutdown");
	LoggedInUsers.Clear();
	LoginOrder.Reset();
	ContinuanceTokens.Reset();
	ExternalAccountMappingCache.Clear();
	ExternalAccountInfoCache.Clear();
	// Waiting resolves and queries end without their completions.
	ExternalAccountMappingRequests.Clear();
	ProductUserIdMappingRequests.Reset();
	bPageInProgress = false;
	// The platform may already be gone. Its listeners then need no removal, and the ids are just
	// set to 0.
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (Pinned && RequestFailureListenerId != 0)
	{
		Pinned->RemoveProductUserResultListener(RequestFailureListenerId);
	}
	// Zero means not registered, so a second Shutdown does not remove the same listener again.
	RequestFailureListenerId = 0;
	if (Pinned && ApplicationStatusListenerId != 0)
	{
		Pinned->RemoveApplicationStatusListener(ApplicationStatusListenerId);
	}
	ApplicationStatusListenerId = 0;
	if (Pinned && NetworkStatusListenerId != 0)
	{
		Pinned->RemoveNetworkStatusListener(NetworkStatusListenerId);
	}
	NetworkStatusListenerId = 0;
}

void FConnectClient::LoadConfig()
{
	ReadSettings();
}

void FConnectClient::ReadSettings()
{
	// Values are read and floored in a local copy and stored in one assignment, so Settings never
	// holds a value below its floor. Without GConfig the defaults of FConnectSettings are used.
	FConnectSettings Read;
	if (GConfig)
	{
		GConfig->GetInt(ConfigSection, u"MaxProductUserIdMappingsQueryUserIds", Read.MaxProductUserIdMappingsQueryUserIds);
		GConfig->GetFloat(ConfigSection, u"MinProductUserIdMappingsUpdateTimeInSeconds", Read.MinProductUserIdMappingsUpdateTimeInSeconds);
		// The setting is a double but is read as a float, so it passes through a float variable
		// that starts from the default.
		float Threshold = static_cast<float>(Read.RefreshTokenThreshold);
		GConfig->GetFloat(ConfigSection, u"RefreshTokenThreshold", Threshold);
		Read.RefreshTokenThreshold = static_cast<double>(Threshold);
	}
	// The negated tests also floor a value that is not a number.
	if (!(Read.MaxProductUserIdMappingsQueryUserIds >= 1))
	{
		// A configured 0 or -5 becomes 1, so a query always has room for at least one user id.
		Read.MaxProductUserIdMappingsQueryUserIds = 1;
	}
	if (!(Read.MinProductUserIdMappingsUpdateTimeInSeconds >= 1.0f))
	{
		Read.MinProductUserIdMappingsUpdateTimeInSeconds = 1.0f;
	}
	// Without the negated form a NaN would get through, and since every comparison with NaN is
	// false, the client token would never be renewed ahead of its end.
	if (!(Read.RefreshTokenThreshold >= 1.0))
	{
		Read.RefreshTokenThreshold = 1.0;
	}
	Settings = Read;
}

void FConnectClient::Tick(float DeltaSeconds)
{
	FTraceScope Scope("Zelk::Farlink::FConnectClient::Tick");
	// Runs before the timers and in the background too, so a grant that waits for the
	// configuration goes out on the first tick that finds it.
	SubmitClientAuthGrantOnceConfigured();
	// In the background the token clocks stand still; OnApplicationStatusChanged makes up the time
	// on the return to the foreground. The two request queues below are served in either case.
	if (ApplicationStatus != ApplicationBackground)
	{
		RunTimers(static_cast<double>(DeltaSeconds));
	}
	ServeExternalAccountMappingRequests();
	ServeProductUserIdMappingRequests();
}

// Reached from Tick with the frame's time, from a return to the foreground with a possibly long
// step, and from a network change with 0. The timers must therefore cope with a step of any
// length.
void FConnectClient::RunTimers(double DeltaSeconds)
{
	// Held: a listener told of a change may release the platform, and with it this component.
	const TStrongPtr<FConnectClient> Pinned = Self.Acquire();
	PublicKeys.AdvanceClock(DeltaSeconds);
	RunClientTokenTimer(DeltaSeconds);
	RunUserTokenTimers(DeltaSeconds);
}

// Works in two passes: the first ages the records and collects notices, the second tells the
// listeners.
void FConnectClient::RunUserTokenTimers(double DeltaSeconds)
{
	struct FNotice
	{
		QNV_ProductUserId UserId;
		bool bLoginStatus;
	};
	// Listeners are not called inside the loop because they may log users in or out, which would
	// change LoggedInUsers while it is being walked.
	TArray<FNotice> Notices;
	for (auto& Entry : LoggedInUsers)
	{
		FConnectUserAuthToken& Record = *Entry.Value;
		// A spent record is skipped from then on, so its login status notice is queued once and
		// not on every tick. The record itself stays in LoggedInUsers.
		if (!Record.HasTimeLeft())
		{
			continue;
		}
		Record.SecondsRemaining -= DeltaSeconds;
		// The flag limits the warning to one per record, while State is set again on each pass
		// below the threshold. One long step can cross both limits: the record goes straight to
		// Expired and queues the warning first, then the login status change.
		if (Record.SecondsRemaining < AuthExpirationNoticeSeconds)
		{
			const bool bAlreadyNotified = Record.bAuthExpirationNotified;
			Record.bAuthExpirationNotified = true;
			Record.State = Record.SecondsRemaining > 0.0 ? EConnectTokenState::Valid : EConnectTokenState::Expired;
			if (!bAlreadyNotified)
			{
				Notices.Add(FNotice{Entry.Key, false});
			}
		}
		if (Record.SecondsRemaining <= 0.0)
		{
			Notices.Add(FNotice{Entry.Key, true});
		}
	}
	// Each notice carries its own copy of the user id, so nothing here reads a record that an
	// earlier listener may have removed.
	for (const FNotice& Notice : Notices)
	{
		if (Notice.bLoginStatus)
		{
			QNV_LOG(LogQNVConnect, Log, u"The token of product user %s ran out", *AbbreviateProductUserId(Notice.UserId));
			// 2 and 0 are the values GetLoginStatus gives for a record with time left and for one
			// without.
			BroadcastLoginStatusChanged(Notice.UserId, 2, 0);
		}
		else
		{
			AuthExpirationNotifications.Broadcast(Notice.UserId);
		}
	}
}

void FConnectClient::OnApplicationStatusChanged(int32 Previous, int32 Current, double Seconds)
{
	(void)Previous;
	ApplicationStatus = Current;
	// Tick ran no timers in the background, so the seconds reported are taken off in one step.
	// Tokens that ran out in the meantime are noticed here and not a tick later.
	if (Current == ApplicationForeground)
	{
		RunTimers(Seconds);
	}
}

void FConnectClient::OnNetworkStatusChanged(int32 Previous, int32 Current)
{
	(void)Previous;
	// Stored before the timers run, because StartClientAuth reads it and would otherwise fail the
	// grant on the old status.
	NetworkStatus = Current;
	if (Current != 0)
	{
		// A step of 0 ages no token but lets the client token's state be looked at now, so a
		// renewal that is due need not wait for the next tick.
		RunTimers(0.0);
		return;
	}
	// Only a grant under way is failed. A token that is still Valid is kept, and users stay logged
	// in while the network is off.
	if (ClientAuthToken->State == EConnectTokenState::Pending)
	{
		QNV_LOG(LogQNVConnect, Error, u"ConnectClientAuthTask Failed due to network disabled while in progress.");
		FailClientAuth(QNV_NetworkDisconnected);
	}
}

void FConnectClient::OnRequestFailure(QNV_ProductUserId UserId, QNV_EResult Result)
{
	// Other failures concern the request alone; only a refused token ends the user's login.
	if (Result != QNV_Auth_InvalidToken)
	{
		return;
	}
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	if (!Pinned)
	{
		return;
	}
	// The logout is posted, so the records and the listeners are not touched from within the
	// platform's own failure notice.
	PostToCallbackQueue(*Pinned, [WeakSelf = Self, UserId]() {
		if (const TStrongPtr<FConnectClient> Client = WeakSelf.Acquire())
		{
			Client->LogOutAfterInvalidToken(UserId);
		}
	});
}

// Several requests can fail on the same refused token and each posts a call. The first removes the
// user and broadcasts; the later ones find no entry in LoginOrder and return silently.
void FConnectClient::LogOutAfterInvalidToken(QNV_ProductUserId UserId)
{
	LoggedInUsers.Remove(UserId);
	const int32 Index = LoginOrder.Find(UserId);
	if (Index < 0)
	{
		return;
	}
	LoginOrder.RemoveAt(Index);
	QNV_LOG(LogQNVConnect, Log, u"Product user %s logged out: the backend refused its token", *AbbreviateProductUserId(UserId));
	BroadcastLoginStatusChanged(UserId, 2, 0);
}

void FConnectClient::BroadcastLoginStatusChanged(QNV_ProductUserId UserId, int32 Previous, int32 Current)
{
	LoginStatusNotifications.Broadcast(UserId, Previous, Current);
}

// Index counts logins in LoginOrder, from 0. A user whose token ran out is still returned, because
// expiry does not remove the record; GetLoginStatus tells the two apart.
QNV_ProductUserId FConnectClient::GetLoggedInUserByIndex(int32 Index) const
{
	if (Index < 0 || Index >= LoginOrder.Num())
	{
		return nullptr;
	}
	const TStrongPtr<FConnectUserAuthToken>* Record = LoggedInUsers.Find(LoginOrder[Index]);
	return Record ? (*Record)->ProductUserId : nullptr;
}

QNV_ELoginStatusValue FConnectClient::GetLoginStatus(QNV_ProductUserId UserId) const
{
	// No look in the registry: a pointer that is no handle is never among the logged-in users.
	const TStrongPtr<FConnectUserAuthToken>* Record = LoggedInUsers.Find(UserId);
	return Record && (*Record)->HasTimeLeft() ? 2 : 0;
}

// Unlike GetLoginStatus, this also returns a record without time left, so a caller that needs a
// usable token must check the time itself.
TStrongPtr<FConnectUserAuthToken> FConnectClient::FindLoggedInUser(QNV_ProductUserId UserId) const
{
	const TStrongPtr<FConnectUserAuthToken>* Record = LoggedInUsers.Find(UserId);
	return Record ? *Record : TStrongPtr<FConnectUserAuthToken>();
}

FNotificationId FConnectClient::AddLoginStatusListener(FConnectLoginStatusChanged&& Handler)
{
	return LoginStatusNotifications.Add(std::move(Handler));
}

uint64 FConnectClient::AddNotifyAuthExpiration(void* ClientData, QNV_Connect_OnAuthExpirationCallback Notification)
{
	return AuthExpirationNotifications.Add([ClientData, Notification](QNV_ProductUserId UserId) {
		QNV_Connect_AuthExpirationCallbackInfo Info;
		// Zeroed before the members are set, so that the caller's callback sees no stray bytes in
		// padding. The structure lives on the stack and its address is good only during the call.
		std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
		Info.ClientData = ClientData;
		Info.LocalUserId = UserId;
		Notification(&Info);
	});
}

uint64 FConnectClient::AddNotifyLoginStatusChanged(const QNV_Connect_AddNotifyLoginStatusChangedOptions& Options, void* ClientData,
	QNV_Connect_OnLoginStatusChangedCallback Notification)
{
	// Only the latest version is accepted. On a mismatch the misuse is recorded, nothing is
	// registered and the id returned is 0.
	if (Options.ApiVersion != QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST)
	{
		QNV_LOG(LogQNVConnect, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_Connect_AddNotifyLoginStatusChanged", Options.ApiVersion, 1, QNV_CONNECT_ADDNOTIFYLOGINSTATUSCHANGED_API_LATEST);
		RecordApiUsageWithPlatform(GetPlatform(), EApiUsageOwner::Connect, GetName(), FString(u"QNV_Connect_AddNotifyLoginStatusChanged"), EApiUsageKind::InvalidUsage);
		return 0;
	}
	return LoginStatusNotifications.Add(
		[ClientData, Notification](QNV_ProductUserId UserId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) {
			QNV_Connect_LoginStatusChangedCallbackInfo Info;
			std::memset(static_cast<void*>(&Info), 0, sizeof(Info));
			Info.ClientData = ClientData;
			Info.LocalUserId = UserId;
			Info.PreviousStatus = static_cast<QNV_ELoginStatus>(Previous);
			Info.CurrentStatus = static_cast<QNV_ELoginStatus>(Current);
			Notification(&Info);
		});
}

// Three answers: 0 when there is no record or the token's answer did not carry the value, 1 when
// it is true, 2 when it is false.
int32 FConnectClient::GetNsoStatus(QNV_ProductUserId UserId) const
{
	const TStrongPtr<FConnectUserAuthToken> Record = FindLoggedInUser(UserId);
	if (!Record || !Record->Fields.Nso.HasValue())
	{
		return 0;
	}
	return Record->Fields.Nso.Get() ? 1 : 2;
}

TStrongPtr<FConnectContinuanceToken> FConnectClient::FindContinuanceToken(QNV_ContinuanceToken Handle) const
{
	for (const TStrongPtr<FConnectContinuanceToken>& Token : ContinuanceTokens)
	{
		// A handle is the address of a held token. It is compared and never dereferenced, so a
		// handle that names nothing just yields an empty pointer.
		if (!Token->bConsumed && reinterpret_cast<QNV_ContinuanceToken>(Token.Get()) == Handle)
		{
			return Token;
		}
	}
	return TStrongPtr<FConnectContinuanceToken>();
}

bool FConnectClient::FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const
{
	// A consumed token is still held, so its handle still names it: it reads back empty.
	for (const TStrongPtr<FConnectContinuanceToken>& Token : ContinuanceTokens)
	{
		// No test of bConsumed here, unlike FindContinuanceToken. On false OutText is left as it
		// was.
		if (reinterpret_cast<QNV_ContinuanceToken>(Token.Get()) == Handle)
		{
			OutText = Token->Token;
			return true;
		}
	}
	return false;
}

// Stores a new login or swaps in a new record for a known user, who keeps their index: logins A, B
// and A again leave LoginOrder as A, B. No listener is told here.
void FConnectClient::ReplaceUserRecord(const TStrongPtr<FConnectUserAuthToken>& Record)
{
	const QNV_ProductUserId UserId = Record->ProductUserId;
	LoggedInUsers.Put(UserId, TStrongPtr<FConnectUserAuthToken>(Record));
	if (!LoginOrder.Contains(UserId))
	{
		LoginOrder.Add(UserId);
	}
}

void FConnectClient::ConsumeContinuanceToken(FConnectContinuanceToken& Token)
{
	// Only the text is wiped. The object stays in ContinuanceTokens, so its address cannot be
	// reused for a new token while an old handle may still name it.
	Token.Token = FString();
	Token.bConsumed = true;
}

namespace
{
QNV_EResult ValidateWithConnect(const IConnectComponent* Connect, QNV_ProductUserId UserId)
{
	// Only issued handles are ever logged in, and a handle lives as long as the registry: a user
	// found logged in needs no look in the registry. A status of 2 means a record with time left,
	// so only a user without one needs the record looked up, to tell no record from a spent one.
	if (UserId == nullptr || !Connect)
	{
		return QNV_InvalidUser;
	}
	if (Connect->GetLoginStatus(UserId) != 0)
	{
		return QNV_Success;
	}
	// A record without time left gives QNV_InvalidAuth, and no record at all gives
	// QNV_InvalidUser, so the caller can tell an expired login from a missing one.
	return Connect->FindLoggedInUser(UserId) ? QNV_InvalidAuth : QNV_InvalidUser;
}
} // namespace

QNV_EResult ValidateLoggedInProductUser(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId UserId)
{
	const TStrongPtr<IComponent> Component = Platform ? Platform->GetConnect() : TStrongPtr<IComponent>();
	// The cast of a null component is null, so a missing platform or component ends as
	// QNV_InvalidUser.
	return ValidateWithConnect(dynamic_cast<const IConnectComponent*>(Component.Get()), UserId);
}

QNV_EResult FLoggedInUserCheck::Validate(const IPlatformInterface* Platform, QNV_ProductUserId UserId)
{
	// The component seen last is still the platform's when the platform shows the same address and
	// the weakly held block says that object lives (a live object is the only one at its address):
	// no reference is taken on every call.
	const IComponent* Current = Platform ? Platform->PeekConnect() : nullptr;
	const FRefControlBlock* Block = ConnectRef.GetControlBlock();
	// The address alone is not enough: a new component could be created where a destroyed one
	// stood. Current would then equal Seen, but the old block's strong count is 0 and forces a
	// fresh lookup.
	if (Current != Seen || (Current != nullptr && (Block == nullptr || Block->GetStrongRefCount() == 0)))
	{
		const TStrongPtr<IComponent> Component = Platform ? Platform->GetConnect() : TStrongPtr<IComponent>();
		// ConnectRef, Seen and Connect describe one and the same component and must be replaced
		// together. The cast is paid only here, not on every check.
		ConnectRef = Component;
		Seen = Component.Get();
		Connect = dynamic_cast<const IConnectComponent*>(Component.Get());
	}
	return ValidateWithConnect(Connect, UserId);
}
} // namespace Zelk::Farlink
