// What an ID-token verification reads out of outside input: a token's claims and a key-set
// answer's usable keys. Kept apart from the tasks so that the fuzz target builds them alone.
#include "IdTokenTasks.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "Misc/CalendarTime.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
struct FExternalType
{
	const TCHAR* Text;
	int32 Type;
};

// Pairs the text of the eat claim with the number stored as ExternalAccountIdType. A text that is
// not listed leaves all external account fields unset.
constexpr FExternalType ExternalTypes[] = {{u"psn", 2}, {u"xbl", 3}, {u"nintendo", 6}, {u"steam", 1}};

// Keeps an absent claim apart from an empty one: absent gives an unset value.
TMaybe<FString> OptionalClaim(const FJsonWebToken& Token, const TCHAR* Name)
{
	FString Text;
	return Token.GetClaim(FString(Name), Text) ? TMaybe<FString>(std::move(Text)) : TMaybe<FString>();
}
} // namespace

// Only reads claims; it does not check the signature.
FIdTokenClaims ReadIdTokenClaims(const FJsonWebToken& Token)
{
	FIdTokenClaims Claims;
	FString ExternalType;
	if (Token.GetClaim(FString(u"eat"), ExternalType))
	{
		for (const FExternalType& Known : ExternalTypes)
		{
			// FString equality ignores ASCII case.
			if (ExternalType == FString(Known.Text))
			{
				Claims.ExternalAccountIdType = Known.Type;
				Claims.ExternalAccountId = OptionalClaim(Token, u"eaid");
				Claims.ExternalAccountDisplayName = OptionalClaim(Token, u"eadn");
				Claims.ExternalPlatform = OptionalClaim(Token, u"pltfm");
				break;
			}
		}
	}
	// The chain stops at the first missing claim: without pfpid, ApplicationId and ClientId are
	// filled but SandboxId and DeploymentId are not even read.
	Claims.bClaimsPresent = Token.GetSubject(Claims.Subject) && Token.GetClaim(FString(u"appid"), Claims.ApplicationId)
		&& Token.GetAudience(Claims.ClientId) && Token.GetClaim(FString(u"pfpid"), Claims.ProductId)
		&& Token.GetClaim(FString(u"pfsid"), Claims.SandboxId) && Token.GetClaim(FString(u"pfdid"), Claims.DeploymentId);
	if (!Claims.bClaimsPresent)
	{
		// Other fields may stay partly filled, but an incomplete token must not name an account.
		Claims.Subject = FString();
	}
	// Optional, so its absence does not affect bClaimsPresent.
	Token.GetClaim(FString(u"dn"), Claims.DisplayName);
	return Claims;
}

// Unusable keys are skipped one by one instead of failing the set, so the result may hold fewer
// keys than the answer, or none.
FJsonWebKeyCache ReadJsonWebKeySet(const OAuth::Schema::FOAuthPublicKeys& Response, const TMaybe<FString>& DateHeader)
{
	FJsonWebKeyCache Set;
	Set.Keys.Reserve(Response.Keys.Num());
	for (const QNVAuth::Schema::FJsonWebKey& Key : Response.Keys)
	{
		if (Key.Kid.IsEmpty())
		{
			QNV_LOG(LogQNVAuth, Warning, u"FAuthFetchPublicKeysTask received a jwk with an empty kid");
			continue;
		}
		if (Key.Kty.IsEmpty() || Key.E.IsEmpty() || Key.N.IsEmpty())
		{
			QNV_LOG(LogQNVAuth, Warning, u"FAuthFetchPublicKeysTask received a jwk with invalid data for kid: %s",
				*CapTextForLog(FStringView(*Key.Kid, Key.Kid.Len())));
			continue;
		}
		Set.Keys.Add(FCachedJsonWebKey{Key.E, Key.Kid, Key.Kty, Key.N, Key.Use});
	}
	Set.SetServerTimeFromDate(DateHeader);
	return Set;
}
} // namespace Zelk::Farlink
