// Connect's readers of the service's answers and the merge of a product user's records into its
// mapping: apart from the component, so that the fuzz target that drives them links nothing else.
#include "ConnectAnswerReads.h"

#include "JsonWebToken.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/CalendarTime.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
using QNVAuth::Schema::EIdentityProvider;

// The provider of each account type, by type.
constexpr EIdentityProvider ProvidersByAccountType[NumAccountTypes] = {EIdentityProvider::ZelkGames, EIdentityProvider::Steam,
	EIdentityProvider::Psn, EIdentityProvider::Xbl, EIdentityProvider::Discord, EIdentityProvider::Gog, EIdentityProvider::Nintendo,
	EIdentityProvider::Uplay, EIdentityProvider::OpenId, EIdentityProvider::Apple, EIdentityProvider::Google, EIdentityProvider::Oculus,
	EIdentityProvider::Itchio, EIdentityProvider::Amazon};

// The "act" claim's texts: absent or null leaves one unset, a string sets it, anything else fails.
struct FActClaim
{
	// ReadActClaim fills these four in declaration order and stops at the first that fails, so
	// they count only when it returns 1.
	TMaybe<FString> Eat;
	TMaybe<FString> Eaid;
	TMaybe<FString> Pltfm;
	TMaybe<FString> Dty;
};

// 0: no "act"; 1: read; 2: present but not an object of optional strings.
int32 ReadActClaim(const FJsonWebToken& Token, FActClaim& Out)
{
	TStrongPtr<FJsonObject> Payload;
	// A payload that is not an object gives 0, the same answer as a payload without "act".
	if (!FJsonVariant::TryGetAlternative4(Token.GetPayload(), Payload) || !Payload)
	{
		return 0;
	}
	const FJsonVariant* Act = Payload->Find(FString(u"act"));
	if (!Act)
	{
		return 0;
	}
	TStrongPtr<FJsonObject> Members;
	// "act" is present from here on, so a string or a number in its place is a malformed claim (2)
	// and not a missing one (0).
	if (!FJsonVariant::TryGetAlternative4(*Act, Members) || !Members)
	{
		return 2;
	}
	// With "eat" a string and "eaid" a number, the chain stops at "eaid" and the result is 2,
	// although Out.Eat is already set. The caller must therefore ignore Out unless the result is
	// 1.
	const bool bRead = JsonValueToMaybeString(JsonObjectGetField(*Members, u"eat"), Out.Eat)
		&& JsonValueToMaybeString(JsonObjectGetField(*Members, u"eaid"), Out.Eaid)
		&& JsonValueToMaybeString(JsonObjectGetField(*Members, u"pltfm"), Out.Pltfm)
		&& JsonValueToMaybeString(JsonObjectGetField(*Members, u"dty"), Out.Dty);
	return bRead ? 1 : 2;
}
} // namespace

bool AccountTypeToIdentityProvider(int32 AccountType, EIdentityProvider& OutProvider)
{
	// The table is indexed with the caller's number, so this test must come first. On false
	// OutProvider keeps what it held.
	if (!IsAccountType(AccountType))
	{
		return false;
	}
	OutProvider = ProvidersByAccountType[AccountType];
	return true;
}

bool IdentityProviderToAccountType(EIdentityProvider Provider, int32& OutAccountType)
{
	// The reverse of the table lookup, by linear search: Steam stands at index 1 and so gives type
	// 1. A provider missing from the table returns false and leaves OutAccountType alone.
	for (int32 Type = 0; Type < NumAccountTypes; ++Type)
	{
		if (ProvidersByAccountType[Type] == Provider)
		{
			OutAccountType = Type;
			return true;
		}
	}
	return false;
}

TArray<FExternalAccountMapping> ReadExternalAccountMappings(const QNVAuth::Schema::FSearchResults& Answer)
{
	TArray<FExternalAccountMapping> Mappings;
	for (const auto& Entry : Answer.Ids)
	{
		// Skipped before the conversion, so that an empty text is never handed to the registry.
		if (Entry.Value.IsEmpty())
		{
			continue;
		}
		const QNV_ProductUserId UserId = ProductUserIdFromString(Entry.Value);
		if (IsValidProductUserId(UserId))
		{
			Mappings.Add(FExternalAccountMapping{Entry.Key, UserId});
		}
	}
	return Mappings;
}

// Flattens users and their accounts into one record per account. A user with three accounts, one
// of them from a provider without an account type, yields two records that share one
// ProductUserId.
TArray<FExternalAccountInfo> ReadExternalAccountInfos(const QNVAuth::Schema::FSearchProductUsersResponseV8& Answer)
{
	TArray<FExternalAccountInfo> Records;
	for (const auto& User : Answer.ProductUsers)
	{
		// Converted once per user, before the accounts: a key that is no valid id drops the user
		// with all its accounts.
		const QNV_ProductUserId UserId = ProductUserIdFromString(User.Key);
		if (!IsValidProductUserId(UserId))
		{
			continue;
		}
		for (const QNVAuth::Schema::FProductUserAccount& Account : User.Value.Accounts)
		{
			int32 AccountType = 0;
			// Only this account is dropped; the user's other accounts are still read.
			if (!IdentityProviderToAccountType(Account.IdentityProviderId, AccountType))
			{
				continue;
			}
			FExternalAccountInfo Record;
			Record.AccountId = Account.AccountId;
			Record.ProductUserId = UserId;
			Record.DisplayName = Account.DisplayName.HasValue() ? Account.DisplayName.Get() : FString();
			// The model holds the calendar's ticks; the record whole Unix seconds.
			Record.LastLoginTime = Account.LastLogin.HasValue() ? DateTimeToUnixSeconds(FCalendarTime(Account.LastLogin.Get())) : -1;
			Record.AccountIdType = AccountType;
			Records.Add(std::move(Record));
		}
	}
	return Records;
}

FConnectIdTokenClaims ReadConnectIdTokenClaims(const FJsonWebToken& Token)
{
	FConnectIdTokenClaims Claims;
	FActClaim Act;
	const int32 ActState = ReadActClaim(Token, Act);
	if (ActState == 0)
	{
		QNV_LOG(LogQNVConnect, Verbose, u"ID Token does not contain the `act` claim.");
	}
	else if (ActState == 2)
	{
		QNV_LOG(LogQNVConnect, Warning, u"Failed to deserialize ID Token `act` claim.");
	}
	else
	{
		// Only a starting value: the conversion below runs after ParseIdentityProvider has
		// succeeded, so Amazon is not taken for a default.
		QNVAuth::Schema::EIdentityProvider Provider = QNVAuth::Schema::EIdentityProvider::Amazon;
		int32 AccountType = 0;
		// An absent "eat" or a provider that cannot be mapped leaves AccountIdType unset, and
		// nothing is logged for it. Callers must test AccountIdType before they use the three
		// texts.
		if (Act.Eat.HasValue() && QNVAuth::Schema::ParseIdentityProvider(Act.Eat.Get(), Provider)
			&& IdentityProviderToAccountType(Provider, AccountType))
		{
			Claims.AccountIdType = TMaybe<int32>(AccountType);
			Claims.AccountId = Act.Eaid.HasValue() ? Act.Eaid.Get() : FString();
			Claims.Platform = Act.Pltfm.HasValue() ? Act.Pltfm.Get() : FString();
			Claims.DeviceType = Act.Dty.HasValue() ? Act.Dty.Get() : FString();
		}
	}
	// Read whatever the state of "act". The chain stops at the first claim that fails: without
	// "pfpid", SandboxId and DeploymentId stay empty even if the token carries them.
	Claims.bRequiredPresent = Token.GetSubject(Claims.Subject) && Token.GetAudience(Claims.ClientId)
		&& Token.GetClaim(FString(u"pfpid"), Claims.ProductId) && Token.GetClaim(FString(u"pfsid"), Claims.SandboxId)
		&& Token.GetClaim(FString(u"pfdid"), Claims.DeploymentId);
	return Claims;
}

// Unusable keys are left out one by one and the rest kept, so an answer with three keys, one of
// them without a modulus, gives a set of two. The set may also come back empty.
FJsonWebKeyCache ReadConnectJsonWebKeySet(const QNVAuth::Schema::FJwksResponse& Answer, const TMaybe<FString>& DateHeader)
{
	FJsonWebKeyCache Set;
	Set.Keys.Reserve(Answer.Keys.Num());
	for (const QNVAuth::Schema::FJsonWebKey& Key : Answer.Keys)
	{
		// Tested before the other members because the next warning names the key by its kid.
		if (Key.Kid.IsEmpty())
		{
			QNV_LOG(LogQNVConnect, Warning, u"FConnectFetchJwkTask received a jwk with an empty kid");
			continue;
		}
		if (Key.Kty.IsEmpty() || Key.E.IsEmpty() || Key.N.IsEmpty())
		{
			// The kid is text from the answer, so its length is capped before it goes to the log.
			QNV_LOG(LogQNVConnect, Warning, u"FConnectFetchJwkTask received a jwk with invalid data for kid: %s",
				*CapTextForLog(FStringView(*Key.Kid, Key.Kid.Len())));
			continue;
		}
		Set.Keys.Add(FCachedJsonWebKey{Key.E, Key.Kid, Key.Kty, Key.N, Key.Use});
	}
	Set.SetServerTimeFromDate(DateHeader);
	return Set;
}

void FConnectClient::CacheExternalAccountInfo(FExternalAccountInfoMapping& Mapping, int32 AccountType, const FExternalAccountInfo& Record)
{
	// A type already held is overwritten in place and keeps its position: caching types 1, 4 and 1
	// again leaves Order as 1, 4.
	if (FExternalAccountInfo* Held = Mapping.ByType.Find(AccountType))
	{
		*Held = Record;
		return;
	}
	// Order and ByType must grow together, so that each type listed in Order has a record in
	// ByType and is listed once.
	Mapping.Order.Add(AccountType);
	Mapping.ByType.Put(AccountType, FExternalAccountInfo(Record));
}
} // namespace Zelk::Farlink
