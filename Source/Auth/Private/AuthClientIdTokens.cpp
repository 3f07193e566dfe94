// ID tokens: the copy of a cached one, the query of another account's through the tracker, and
// the verification of one the application hands in (its structure and claims against this
// platform's identity, its signature against the OAuth service's public keys, which are fetched
// when the key cache lacks the token's key, and its expiry against the backend's clock).
//
// Token texts never reach a log line; account ids appear only abbreviated.
#include "AuthClient.h"
#include "AuthClientPosting.h"

#include "AuthTokenCopy.h"
#include "HAL/Heap.h"
#include "IdTokenTasks.h"
#include "JsonWebToken.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/PlatformInterface.h"
#include "Platform/TaskManager.h"
#include "String/CharConversion.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
constexpr const TCHAR* QueryApiName = u"QNV_Auth_QueryIdToken";
constexpr const TCHAR* VerifyApiName = u"QNV_Auth_VerifyIdToken";

// Posts the query's callback {Result, ClientData, Local, Target}; nothing once the platform is gone.
void PostQueryResult(const TWeakRef<IPlatformInterface>& Platform, QNV_Auth_OnQueryIdTokenCallback Completion, void* ClientData,
	QNV_EResult Result, QNV_ZelkAccountId Local, QNV_ZelkAccountId Target)
{
	// The platform is held weakly because the tracker's answer in QueryIdToken can arrive after
	// the platform has been torn down. The strong reference taken here lasts for this function,
	// long enough to queue the callback; the queued work holds plain values and no reference to
	// the platform.
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Completion, ClientData, Result, Local, Target]() {
		QNV_Auth_QueryIdTokenCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.LocalUserId = Local;
		Info.TargetAccountId = Target;
		Completion(&Info);
	});
}

// The UTF-8 texts of the claims, alive while the callback runs.
struct FClaimTexts
{
	// An optional claim that the token lacks becomes an empty text, so each member can be
	// converted without a further test. Whether the external texts are handed out at all is
	// decided in PostVerifyResult by ExternalAccountIdType, not by their being empty.
	explicit FClaimTexts(const FIdTokenClaims& Claims)
		: ApplicationId(*Claims.ApplicationId)
		, ClientId(*Claims.ClientId)
		, ProductId(*Claims.ProductId)
		, SandboxId(*Claims.SandboxId)
		, DeploymentId(*Claims.DeploymentId)
		, DisplayName(*Claims.DisplayName)
		, ExternalAccountId(Claims.ExternalAccountId.HasValue() ? *Claims.ExternalAccountId.Get() : u"")
		, ExternalAccountDisplayName(Claims.ExternalAccountDisplayName.HasValue() ? *Claims.ExternalAccountDisplayName.Get() : u"")
		, ExternalPlatform(Claims.ExternalPlatform.HasValue() ? *Claims.ExternalPlatform.Get() : u"")
	{
	}

	FWideToUtf8 ApplicationId;
	FWideToUtf8 ClientId;
	FWideToUtf8 ProductId;
	FWideToUtf8 SandboxId;
	FWideToUtf8 DeploymentId;
	FWideToUtf8 DisplayName;
	FWideToUtf8 ExternalAccountId;
	FWideToUtf8 ExternalAccountDisplayName;
	FWideToUtf8 ExternalPlatform;
};

// The returned pointer leads into the converter's own buffer, so it is valid only while that
// FWideToUtf8 object lives. This is why PostVerifyResult keeps an FClaimTexts object on the stack
// until the application's callback has returned.
const char* Text(const FWideToUtf8& Utf8)
{
	return reinterpret_cast<const char*>(Utf8.Get());
}

// Posts the verification's callback with every claim field, whatever the outcome.
void PostVerifyResult(const TStrongPtr<IPlatformInterface>& Platform, QNV_Auth_OnVerifyIdTokenCallback Completion, void* ClientData,
	QNV_EResult Result, const FIdTokenClaims& Claims)
{
	if (!Platform)
	{
		return;
	}
	// Claims is captured by value, since the caller's copy is gone when the queue runs. The claims
	// go out even when the signature or expiry check failed, so ResultCode alone tells the
	// application whether they count. The text pointers in Info end with the callback; an
	// application that needs them longer has to copy them.
	PostToCallbackQueue(*Platform, [Completion, ClientData, Result, Claims]() {
		const FClaimTexts Texts(Claims);
		QNV_Auth_VerifyIdTokenCallbackInfo Info{};
		Info.ResultCode = Result;
		Info.ClientData = ClientData;
		Info.ApplicationId = Text(Texts.ApplicationId);
		Info.ClientId = Text(Texts.ClientId);
		Info.ProductId = Text(Texts.ProductId);
		Info.SandboxId = Text(Texts.SandboxId);
		Info.DeploymentId = Text(Texts.DeploymentId);
		Info.DisplayName = Text(Texts.DisplayName);
		// Without an external account type the flag and the external pointers keep the zero values
		// of Info{}. The application then sees null there, not the empty texts that FClaimTexts
		// holds for missing claims.
		if (Claims.ExternalAccountIdType.HasValue())
		{
			Info.bIsExternalAccountInfoPresent = QNV_TRUE;
			Info.ExternalAccountIdType = Claims.ExternalAccountIdType.Get();
			Info.ExternalAccountId = Text(Texts.ExternalAccountId);
			Info.ExternalAccountDisplayName = Text(Texts.ExternalAccountDisplayName);
			Info.ExternalPlatform = Text(Texts.ExternalPlatform);
		}
		Completion(&Info);
	});
}

// Only "RS256", letter for letter (signature algorithm names are case-sensitive): the backend signs
// nothing else, and every other name ("none", "HS256", "rs256") is an attacker's choice.
bool IsUsableAlgorithm(const FJsonWebToken& Token)
{
	FString Algorithm;
	return Token.GetAlgorithm(Algorithm) && FExactTextKeyTraits::Equals(Algorithm, FString(u"RS256"));
}
} // namespace

// Hands the caller a heap copy of the token the tracker holds for the account, without any backend
// request. The caller owns the result and gives it back with QNV_Auth_IdToken_Release. A version
// or null-pointer refusal leaves the output untouched; later failures leave it null, because it is
// cleared before the account is looked at.
QNV_EResult FAuthClient::CopyIdToken(const QNV_Auth_CopyIdTokenOptions& Options, QNV_Auth_IdToken** OutIdToken)
{
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, u"QNV_Auth_CopyIdToken", Options.ApiVersion);
		return QNV_IncompatibleVersion;
	}
	if (!OutIdToken)
	{
		return QNV_InvalidParameters;
	}
	*OutIdToken = nullptr;
	if (!IsValidZelkAccountId(Options.AccountId))
	{
		return QNV_InvalidUser;
	}
	const TStrongPtr<FCachedIdToken> Entry = Tracker ? Tracker->GetIdToken(Options.AccountId) : TStrongPtr<FCachedIdToken>();
	if (!Entry)
	{
		return QNV_NotFound;
	}
	QNV_Auth_IdToken* Copy = static_cast<QNV_Auth_IdToken*>(FHeap::Malloc(sizeof(QNV_Auth_IdToken)));
	if (!Copy)
	{
		return QNV_UnexpectedError;
	}
	// Zeroed before anything is filled in, so that the release call further down, made when the
	// text copy fails, finds a null JsonWebToken and not an indeterminate pointer.
	std::memset(static_cast<void*>(Copy), 0, sizeof(QNV_Auth_IdToken));
	Copy->ApiVersion = QNV_AUTH_IDTOKEN_API_LATEST;
	Copy->AccountId = Options.AccountId;
	Copy->JsonWebToken = CopyTextForCaller(Entry->IdToken);
	if (!Copy->JsonWebToken)
	{
		QNV_Auth_IdToken_Release(Copy);
		return QNV_UnexpectedError;
	}
	*OutIdToken = Copy;
	return QNV_Success;
}

// Every outcome, refusals included, reaches the application through PostQueryResult, so the
// callback is queued and not run inside this call. The token itself is not part of the answer: on
// success the application fetches it with CopyIdToken. The target id is echoed only once it has
// passed validation; before that the callback carries null in its place.
void FAuthClient::QueryIdToken(const QNV_Auth_QueryIdTokenOptions& Options, void* ClientData, QNV_Auth_OnQueryIdTokenCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	const TWeakRef<IPlatformInterface> WeakPlatform(Pinned);
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, QueryApiName, Options.ApiVersion);
		PostQueryResult(WeakPlatform, Completion, ClientData, QNV_IncompatibleVersion, nullptr, nullptr);
		return;
	}
	const QNV_ZelkAccountId Local = Options.LocalUserId;
	const QNV_ZelkAccountId Target = Options.TargetAccountId;
	const QNV_EResult Valid = ValidateLoggedInZelkAccount(Pinned, Local);
	if (Valid != QNV_Success)
	{
		PostQueryResult(WeakPlatform, Completion, ClientData, Valid, Local, nullptr);
		return;
	}
	if (!IsValidZelkAccountId(Target))
	{
		PostQueryResult(WeakPlatform, Completion, ClientData, QNV_InvalidUser, Local, nullptr);
		return;
	}
	// A minimum of zero or less turns the cache shortcut off, and each call then goes on to the
	// tracker. With a minimum of 300, a cached token with 300 seconds left is answered at once,
	// while one with 299.5 left is queried again.
	const double MinExpirySeconds = GetIdTokenCacheMinExpirySeconds();
	if (MinExpirySeconds > 0.0 && Tracker)
	{
		const TStrongPtr<FCachedIdToken> Cached = Tracker->GetIdToken(Target);
		if (Cached && Cached->SecondsLeft >= MinExpirySeconds)
		{
			PostQueryResult(WeakPlatform, Completion, ClientData, QNV_Success, Local, Target);
			return;
		}
	}
	// Checked after the cache lookup, so a query answered from the cache is not refused by the
	// throttle. From here on both ids are known to be valid and are echoed in the refusal.
	if (!CheckThrottle(FString(u"QueryIdToken"), true))
	{
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Auth, FString(FAuthClient::ComponentName), FString(QueryApiName), EApiUsageKind::Throttled);
		PostQueryResult(WeakPlatform, Completion, ClientData, QNV_TooManyRequests, Local, Target);
		return;
	}
	if (!Tracker)
	{
		PostQueryResult(WeakPlatform, Completion, ClientData, QNV_UnexpectedError, Local, Target);
		return;
	}
	// The callback captures the weak platform and plain values, not this client, so a pending
	// query keeps neither alive. Alternative 1 of the result is an error code; its absence means
	// success.
	Tracker->QueryIdToken(Local, Target, [WeakPlatform, Completion, ClientData, Local, Target](const FAuthFlagResult& Result) {
		const QNV_EResult* Code = Result.GetIf<1>();
		PostQueryResult(WeakPlatform, Completion, ClientData, Code ? *Code : QNV_Success, Local, Target);
	});
}

// The checks run from cheap to costly: the shape of the options, the token's structure and claims,
// then the signature, and a key fetch only when the key is not cached. Refusals before the
// signature step go through Refuse and carry no claims. Once the signature step or the fetch has
// run, PostVerifyResult answers and the claims go along.
void FAuthClient::VerifyIdToken(const QNV_Auth_VerifyIdTokenOptions& Options, void* ClientData, QNV_Auth_OnVerifyIdTokenCallback Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = GetPlatform();
	// An early refusal: counted with its usage kind, answered with the code alone.
	const auto Refuse = [&](QNV_EResult Result, EApiUsageKind Kind) {
		RecordApiUsageWithPlatform(Pinned, EApiUsageOwner::Auth, FString(FAuthClient::ComponentName), FString(VerifyApiName), Kind);
		PostResultOnly<QNV_Auth_VerifyIdTokenCallbackInfo>(Pinned, Completion, ClientData, Result);
	};
	// Adds a log line with a fixed reason to the refusal and reports QNV_Auth_InvalidToken for all
	// of them. The application therefore can't tell a malformed token from a wrong issuer by the
	// code; the log line tells them apart.
	const auto RefuseToken = [&](const TCHAR* Reason, EApiUsageKind Kind) {
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: %s", Reason);
		Refuse(QNV_Auth_InvalidToken, Kind);
	};
	if (Options.ApiVersion < 1 || Options.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, VerifyApiName, Options.ApiVersion);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!Options.IdToken)
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: property cannot be null");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	const QNV_Auth_IdToken& IdToken = *Options.IdToken;
	if (IdToken.ApiVersion < 1 || IdToken.ApiVersion > 1)
	{
		LogIncompatibleApiVersion(LogQNVAuth, VerifyApiName, IdToken.ApiVersion);
		Refuse(QNV_IncompatibleVersion, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!IsValidZelkAccountId(IdToken.AccountId))
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: IdToken property AccountId is invalid");
		Refuse(QNV_InvalidUser, EApiUsageKind::InvalidUsage);
		return;
	}
	if (!IdToken.JsonWebToken || IdToken.JsonWebToken[0] == '\0')
	{
		QNV_LOG(LogQNVAuth, Error, u"Invalid parameter QNV_Auth_VerifyIdTokenOptions.IdToken reason: IdToken property JsonWebToken is invalid");
		Refuse(QNV_InvalidParameters, EApiUsageKind::InvalidUsage);
		return;
	}
	const FString Compact = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(IdToken.JsonWebToken));
	const TMaybe<FJsonWebToken> Parsed = FJsonWebToken::Create(FStringView(*Compact, Compact.Len()));
	if (!Parsed.HasValue())
	{
		RefuseToken(u"Failed because json web token could not be created", EApiUsageKind::Failure);
		return;
	}
	const FJsonWebToken& Token = Parsed.Get();
	if (!IsUsableAlgorithm(Token))
	{
		RefuseToken(u"Failed because algorithm is not found or invalid", EApiUsageKind::Failure);
		return;
	}
	FString Issuer;
	// The null test on Pinned sits in this condition and guards the rest of the method: everything
	// below dereferences Pinned without asking again. Moving the product id check or the key fetch
	// above this line would lose that guarantee.
	if (!Token.GetIssuer(Issuer) || !Pinned || !IsIssuedBy(Issuer, Pinned->GetBaseURL(FString(u"OAuth"), FString())))
	{
		RefuseToken(u"Failed because issuer is not found or invalid", EApiUsageKind::Failure);
		return;
	}
	FString KeyId;
	// The key id is read before any key lookup because it selects the public key. Without it there
	// is nothing to search the cache for, and a fetch could not help either.
	if (!Token.GetKeyId(KeyId))
	{
		RefuseToken(u"Failed because key id is not found", EApiUsageKind::Failure);
		return;
	}
	const FIdTokenClaims Claims = ReadIdTokenClaims(Token);
	if (!Claims.bClaimsPresent)
	{
		RefuseToken(u"Failed to extract required token claims", EApiUsageKind::Failure);
		return;
	}
	const FString ProductId = Pinned->GetProductId();
	// FString equality ignores ASCII case, so product ids that differ only in letter case match.
	// The claim comes from a token whose signature is still unchecked, which is why its text
	// passes through CapTextForLog before it is logged.
	if (!(Claims.ProductId == ProductId))
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Product ID mismatch. Expected: '%s' Got: '%s'", *ProductId,
			*CapTextForLog(FStringView(*Claims.ProductId, Claims.ProductId.Len())));
		Refuse(QNV_Auth_InvalidToken, EApiUsageKind::InvalidUsage);
		return;
	}
	// Compared as text, as the registry tells ids apart (ASCII case ignored): nothing of a token
	// whose signature has not been checked yet is interned.
	if (!(Claims.Subject == ZelkAccountIdToString(IdToken.AccountId)))
	{
		RefuseToken(u"Zelk Account ID mismatch", EApiUsageKind::InvalidUsage);
		return;
	}

	// With the key in the cache the whole verification runs inside this call, without a request
	// and without consulting the throttle; only the callback is deferred. The throttle below
	// therefore applies just to calls that would fetch keys.
	if (JsonWebKeys.FindKey(KeyId))
	{
		const QNV_EResult Outcome = VerifyIdTokenWithCachedKeys(Token, KeyId);
		RecordAuthApiResult(Pinned, FString(FAuthClient::ComponentName), FString(VerifyApiName), Outcome);
		PostVerifyResult(Pinned, Completion, ClientData, Outcome, Claims);
		return;
	}
	if (!CheckThrottle(FString(u"VerifyIdToken"), true))
	{
		Refuse(QNV_TooManyRequests, EApiUsageKind::Throttled);
		return;
	}
	FTaskManager* Tasks = TaskManagerOf(Pinned);
	if (!Tasks)
	{
		Refuse(QNV_UnexpectedError, EApiUsageKind::Failure);
		return;
	}
	QNV_LOG(LogQNVAuth, Log, u"VerifyIdToken: Key not found in cache, fetching new public keys");
	// The completion takes Token, KeyId and Claims by value, because the locals of this call are
	// gone when the keys arrive. It holds the client weakly: if the client is destroyed during the
	// fetch, the completion returns without a callback.
	TStrongPtr<FAuthFetchPublicKeysTask> Task = MakeBackendTask<FAuthFetchPublicKeysTask>(Pinned, Pinned->GetClientId(),
		FAuthFetchPublicKeysTask::FCompletion([WeakSelf = Self, Completion, ClientData, Token, KeyId, Claims](const FAuthFetchPublicKeysTask::FResult& Result) {
			const TStrongPtr<FAuthClient> Client = WeakSelf.Acquire();
			if (!Client)
			{
				return;
			}
			QNV_EResult Outcome = QNV_Success;
			if (const QNV_EResult* Code = Result.GetIf<1>())
			{
				Outcome = *Code;
			}
			else
			{
				// The fetched set replaces the cached one as a whole, so a key missing from the
				// new set can't be used any longer. The second lookup may still miss;
				// VerifyIdTokenWithCachedKeys then reports QNV_Auth_InvalidToken and no further
				// fetch is started.
				Client->JsonWebKeys = *Result.GetIf<0>();
				Outcome = Client->VerifyIdTokenWithCachedKeys(Token, KeyId);
			}
			const TStrongPtr<IPlatformInterface> Platform = Client->GetPlatform();
			RecordAuthApiResult(Platform, FString(FAuthClient::ComponentName), FString(VerifyApiName), Outcome);
			PostVerifyResult(Platform, Completion, ClientData, Outcome, Claims);
		}));
	Tasks->AddBasicAuthTask(std::move(Task));
}

// Makes no request and changes nothing: it works from JsonWebKeys as it stands, both for the key
// and for the time. The signature comes before the time claims, so issue and expiry times are
// judged only on a token whose signature matched.
QNV_EResult FAuthClient::VerifyIdTokenWithCachedKeys(const FJsonWebToken& Token, const FString& KeyId) const
{
	const FCachedJsonWebKey* Key = JsonWebKeys.FindKey(KeyId);
	if (!Key)
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Failed because no json web key exists for the given key id");
		return QNV_Auth_InvalidToken;
	}
	// The key, not the token, fixes the algorithm: only an RSA key is checked, and only as RS256.
	if (!(Key->Kty == FString(u"RSA")))
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Failed because the json web key is not an RSA key");
		return QNV_Auth_InvalidToken;
	}
	// The exponent comes first and the modulus second, both as the texts stored with the key.
	// Swapping them would still compile, since the two parameters have the same type.
	if (!Token.Verify(FStringView(*Key->E, Key->E.Len()), FStringView(*Key->N, Key->N.Len())))
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Failed to verify signature");
		return QNV_Auth_InvalidToken;
	}
	double IssuedAt = 0.0;
	double Expiration = 0.0;
	// The comparison is written as a negated "greater than" so that a NaN in either claim is
	// refused too, as are equal times: issued at 1000 and expiring at 1000 fails, expiring at 1001
	// passes.
	if (!Token.GetIssuedAt(IssuedAt) || !Token.GetExpiration(Expiration) || !(Expiration > IssuedAt))
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Failed because issued at or expiration are not found or invalid");
		return QNV_Auth_InvalidToken;
	}
	// The claim is a double, and a plain cast of one beyond the range of int64 is undefined in
	// C++, so the conversion goes through ClampedUnixSeconds.
	const int64 Expires = ClampedUnixSeconds(Expiration);
	// Compares in ticks against the time kept with the keys, not the local clock, so a wrongly set
	// device does not alter the result. The test is strict: a token expiring exactly at ServerTime
	// still passes, and one tick later it is refused.
	if (UnixSecondsToTicks(Expires) < JsonWebKeys.ServerTime)
	{
		QNV_LOG(LogQNVAuth, Warning, u"VerifyIdToken: Token has expired. TimeNow: %lld TimeExpires: %lld",
			static_cast<long long>(JsonWebKeys.GetServerUnixSeconds()), static_cast<long long>(Expires));
		return QNV_Auth_InvalidToken;
	}
	return QNV_Success;
}
} // namespace Zelk::Farlink
