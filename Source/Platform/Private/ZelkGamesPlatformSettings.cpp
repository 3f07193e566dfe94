// What the platform keeps for its components and the application beyond its life: the application
// and network statuses, the country and locale with their overrides, the encryption keys and the
// platform crypto, the store identifiers, the messaging connection ids and the accounts' scopes.
// Ticking thread only.
#include "Platform/ZelkGamesPlatform.h"

#include "EncryptionContextOpenSSL.h"
#include "Logging/CoreLogChannels.h"
#include "Misc/CalendarTime.h"
#include "Misc/CallerBuffer.h"
#include "Misc/SdkClock.h"
#include "Misc/Timespan.h"
#include "Modules/ModuleManager.h"
#include "String/CharConversion.h"

#include <cstring>

namespace Zelk::Farlink
{
namespace
{
// Most of these methods read or write state the platform object holds, and many of them fall back
// when a part of it is absent: getters return an empty or default value without OptionsCopy, while
// the override setters refuse with QNV_InvalidState. Setters check their input first, then store,
// then tell listeners, so a listener that reads the platform back sees the new value. The crypto
// context is made on first request, and account data such as scopes and locale is asked of the
// Auth component on each call.
constexpr double TicksPerSecond = 10000000.0;

FString NarrowText(const char* Text)
{
	// Wide owns the converted characters, so the string is built from it by pointer and length
	// before it goes out of scope.
	const FNarrowToWide Wide(Text);
	return FString(Wide.Get(), Wide.Length());
}
} // namespace

QNV_EResult FZelkGamesPlatform::GetDesktopCrossplayStatus(const QNV_Platform_GetDesktopCrossplayStatusOptions& Options,
	QNV_Platform_GetDesktopCrossplayStatusInfo& OutInfo) const
{
	// Version 1 is the sole accepted layout; on a mismatch OutInfo is left untouched, since its
	// size could not be relied on.
	if (Options.ApiVersion != 1)
	{
		QNV_LOG(LogQNV, Error, u"Incompatible %s version specified (%d), expected range (%d to %d)",
			u"QNV_Platform_GetDesktopCrossplayStatus", Options.ApiVersion, 1, 1);
		return QNV_IncompatibleVersion;
	}
	// The caller gets a zeroed struct along with QNV_NotImplemented, not whatever its memory held
	// before.
	std::memset(&OutInfo, 0, sizeof(OutInfo));
	return QNV_NotImplemented;
}

QNV_EResult FZelkGamesPlatform::SetApplicationStatus(QNV_EApplicationStatus NewStatus)
{
	// The unsigned cast lets one comparison reject both values above 3 and negative ones, which
	// wrap to large numbers.
	if (static_cast<uint32>(NewStatus) > 3)
	{
		return QNV_InvalidParameters;
	}
	const QNV_EApplicationStatus Previous = ApplicationStatus;
	ApplicationStatus = NewStatus;
	// Stays 0 for every status but foreground, so listeners get an elapsed time on a return to the
	// foreground alone.
	double SecondsAway = 0.0;
	if (NewStatus == QNV_AS_Foreground)
	{
		const int64 TicksAway = UtcNowTicks() - LastForegroundTime;
		// Ticks are 100 ns each: 25,000,000 ticks become 2.5 seconds.
		SecondsAway = static_cast<double>(TicksAway) / TicksPerSecond;
		QNV_LOG(LogQNV, Verbose,
			u"SetApplicationStatus [Foreground] - OldStatus: %u, NewStatus: %u, Elapsed Time: %s, Elapsed Secs: %.4f",
			static_cast<uint32>(Previous), static_cast<uint32>(NewStatus), *TimespanToString(TicksAway), SecondsAway);
	}
	else
	{
		QNV_LOG(LogQNV, Verbose, u"SetApplicationStatus [Background] - OldStatus: %u, NewStatus: %u, Current Time: %s",
			static_cast<uint32>(Previous), static_cast<uint32>(NewStatus), *FCalendarTime(LastForegroundTime).ToString(u"%Y.%m.%d-%H.%M.%S"));
	}
	// Runs even when the status is unchanged; listeners that care must compare the two values
	// themselves.
	ApplicationStatusListeners.Broadcast(Previous, NewStatus, SecondsAway);
	return QNV_Success;
}

QNV_EResult FZelkGamesPlatform::SetNetworkStatus(QNV_ENetworkStatus NewStatus)
{
	if (static_cast<uint32>(NewStatus) > 2)
	{
		return QNV_InvalidParameters;
	}
	const QNV_ENetworkStatus Previous = NetworkStatus;
	NetworkStatus = NewStatus;
	QNV_LOG(LogQNV, Verbose, u"SetNetworkStatus - OldStatus: %u, NewStatus: %u", static_cast<uint32>(Previous), static_cast<uint32>(NewStatus));
	NetworkStatusListeners.Broadcast(Previous, NewStatus);
	return QNV_Success;
}

FString FZelkGamesPlatform::GetDeploymentId() const
{
	return OptionsCopy && OptionsCopy->DeploymentId.HasValue() ? OptionsCopy->DeploymentId.Get() : FString();
}

FString FZelkGamesPlatform::GetActiveCountry(QNV_ZelkAccountId AccountId) const
{
	(void)AccountId;
	// The accounts' own countries come with the Auth component's user records.
	return OptionsCopy ? OptionsCopy->OverrideCountryCode : FString();
}

// Knows the override alone; GetActiveLocaleCode also falls back to the locale in the account's
// Auth record.
FString FZelkGamesPlatform::GetActiveLocale(QNV_ZelkAccountId AccountId) const
{
	(void)AccountId;
	return OptionsCopy ? OptionsCopy->OverrideLocaleCode : FString();
}

QNV_EResult FZelkGamesPlatform::GetActiveCountryCode(QNV_ZelkAccountId AccountId, char* OutBuffer, int32* InOutLength) const
{
	const FString Country = GetActiveCountry(AccountId);
	// Without a country the caller's buffer and length are not touched.
	return Country.IsEmpty() ? QNV_NotFound : CopyStringToCallerBuffer(Country, OutBuffer, InOutLength, 4);
}

QNV_EResult FZelkGamesPlatform::GetActiveLocaleCode(QNV_ZelkAccountId AccountId, char* OutBuffer, int32* InOutLength) const
{
	// The override wins over the account's own locale, whichever account is asked about.
	if (OptionsCopy && !OptionsCopy->OverrideLocaleCode.IsEmpty())
	{
		return CopyStringToCallerBuffer(OptionsCopy->OverrideLocaleCode, OutBuffer, InOutLength, 9);
	}
	// The cast yields null both when there is no Auth client and when it lacks this interface;
	// either way the answer is QNV_NotFound.
	if (const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthClientPtr.Get()))
	{
		// The record is returned by value, so this local must live until its Locale has been
		// copied out.
		const TMaybe<FUserAuthRecord> Record = Auth->FindUserAuthRecord(AccountId);
		if (Record.HasValue() && !Record.Get().Locale.IsEmpty())
		{
			return CopyStringToCallerBuffer(Record.Get().Locale, OutBuffer, InOutLength, 9);
		}
	}
	return QNV_NotFound;
}

QNV_EResult FZelkGamesPlatform::GetOverrideCountryCode(char* OutBuffer, int32* InOutLength) const
{
	// Unlike GetActiveCountryCode, an unset override is passed on as an empty string instead of
	// becoming QNV_NotFound.
	return CopyStringToCallerBuffer(OptionsCopy ? OptionsCopy->OverrideCountryCode : FString(), OutBuffer, InOutLength, 4);
}

QNV_EResult FZelkGamesPlatform::GetOverrideLocaleCode(char* OutBuffer, int32* InOutLength) const
{
	return CopyStringToCallerBuffer(OptionsCopy ? OptionsCopy->OverrideLocaleCode : FString(), OutBuffer, InOutLength, 9);
}

QNV_EResult FZelkGamesPlatform::SetOverrideCountryCode(const char* CountryCode)
{
	const QNV_EResult Checked = ValidateStringParameter(CountryCode, u"CountryCode", 1, 4);
	if (Checked != QNV_Success)
	{
		return Checked;
	}
	const FString Code = NarrowText(CountryCode);
	// Counts the converted characters: at most 4 are stored, the same limit the country getters
	// pass when copying out.
	if (Code.Len() >= 5)
	{
		return QNV_LimitExceeded;
	}
	// Checked after the text, so a bad code is reported as such even when there are no options to
	// store it in.
	if (!OptionsCopy)
	{
		return QNV_InvalidState;
	}
	OptionsCopy->OverrideCountryCode = Code;
	return QNV_Success;
}

QNV_EResult FZelkGamesPlatform::SetOverrideLocaleCode(const char* LocaleCode)
{
	// A null LocaleCode skips validation and leaves this empty, which clears the override.
	FString Code;
	if (LocaleCode)
	{
		const QNV_EResult Checked = ValidateStringParameter(LocaleCode, u"LocaleCode", 1, 9);
		if (Checked != QNV_Success)
		{
			return Checked;
		}
		Code = NarrowText(LocaleCode);
		if (Code.Len() >= 10)
		{
			return QNV_LimitExceeded;
		}
	}
	if (!OptionsCopy)
	{
		return QNV_InvalidState;
	}
	// Caseless: "en-us" after "en-US" is no change.
	if (!(Code == OptionsCopy->OverrideLocaleCode))
	{
		// Stored before the broadcast, so a subscriber that asks for the locale gets the new one.
		// A change of case alone never reaches this point, and the earlier spelling stays.
		OptionsCopy->OverrideLocaleCode = Code;
		if (SubscriptionBroker)
		{
			SubscriptionBroker->Broadcast(FOverrideLocaleChanged{Code});
		}
	}
	return QNV_Success;
}

TArray<uint8> FZelkGamesPlatform::GetUserEncryptionKey(QNV_ProductUserId UserId) const
{
	// A copy, so the mixing below leaves the platform's own key as it is.
	TArray<uint8> Key = GetEncryptionKey();
	const FString Text = ProductUserIdToString(UserId);
	// Stops at the shorter of key and id text: key bytes beyond the text stay unchanged, and an
	// empty key gives an empty result. For example, key byte 0x5A with the character 'a' (0x61)
	// gives 0x3B.
	for (int32 Index = 0; Index < Key.Num() && Index < Text.Len(); ++Index)
	{
		Key[Index] = static_cast<uint8>(Key[Index] ^ static_cast<uint8>(Text[Index] & 0xFF));
	}
	return Key;
}

const TArray<uint8>& FZelkGamesPlatform::GetEncryptionKey() const
{
	// Static so that the returned reference stays valid when there are no options. Otherwise the
	// reference points into OptionsCopy and must not outlive it.
	static const TArray<uint8> NoKey;
	return OptionsCopy ? OptionsCopy->EncryptionKey : NoKey;
}

FEncryptionContextOpenSSL* FZelkGamesPlatform::GetPlatformCrypto()
{
	if (!PlatformCrypto)
	{
		const FInternedName Module = FInternedName::FromAnsi("PlatformCrypto");
		FModuleManager& Modules = FModuleManager::Get();
		if (!Modules.HasLoadedModule(Module))
		{
			EModuleLoadResult Reason = EModuleLoadResult::Loaded;
			if (!Modules.LoadModuleWithReason(Module, Reason))
			{
				// Nothing is cached on failure, so the next call tries to load the module again.
				return nullptr;
			}
		}
		PlatformCrypto = std::make_unique<FEncryptionContextOpenSSL>();
	}
	// The platform keeps ownership; callers must not delete the pointer.
	return PlatformCrypto.get();
}

TMaybe<FInternedName> FZelkGamesPlatform::GetActiveStoreIdentifier() const
{
	return StoreIdentifiers.IsEmpty() ? TMaybe<FInternedName>() : TMaybe<FInternedName>(StoreIdentifiers[0]);
}

FString FZelkGamesPlatform::GetActiveStoreIdentifierName() const
{
	// With no identifiers this is the text of a default FInternedName, not a fallback such as
	// GetStoreIdentifierText gives.
	return StoreIdentifiers.IsEmpty() ? FInternedName().ToString() : StoreIdentifiers[0].ToString();
}

bool FZelkGamesPlatform::HasActiveStoreIntegration() const
{
	const IStoreIntegration* Store = ExternalModuleSupport ? ExternalModuleSupport->GetStoreIntegration() : nullptr;
	return Store && Store->IsActive();
}

FString FZelkGamesPlatform::GetStoreIdentifierText() const
{
	// The first identifier takes precedence, then an active store integration, then the "UNKNOWN"
	// text.
	if (!StoreIdentifiers.IsEmpty())
	{
		return StoreIdentifiers[0].ToString();
	}
	if (HasActiveStoreIntegration())
	{
		return FString(u"TWF");
	}
	return FString(u"UNKNOWN");
}

TArray<FString> FZelkGamesPlatform::GetStoreIdentifierTexts() const
{
	TArray<FString> Texts;
	for (const FInternedName& Identifier : StoreIdentifiers)
	{
		Texts.Add(Identifier.ToString());
	}
	// The integration's text is added only when no identifier is set; with neither, the list stays
	// empty rather than holding "UNKNOWN".
	if (Texts.IsEmpty() && HasActiveStoreIntegration())
	{
		Texts.Add(FString(u"TWF"));
	}
	return Texts;
}

TMaybe<FString> FZelkGamesPlatform::GetConnectionId(QNV_ZelkAccountId AccountId) const
{
	const FString* Found = ConnectionIds.Find(AccountId);
	// Returns a copy, so the result survives a later SetConnectionId for the same account.
	return Found ? TMaybe<FString>(*Found) : TMaybe<FString>();
}

void FZelkGamesPlatform::SetConnectionId(QNV_ZelkAccountId AccountId, const TMaybe<FString>& ConnectionId)
{
	if (ConnectionId.HasValue())
	{
		ConnectionIds.Put(AccountId, ConnectionId.Get());
	}
	else
	{
		// An unset value forgets the account, so GetConnectionId then returns unset.
		ConnectionIds.Remove(AccountId);
	}
}

bool FZelkGamesPlatform::HasAuthScopes(QNV_ZelkAccountId AccountId, uint32 Scopes) const
{
	const IAuthComponent* Auth = dynamic_cast<const IAuthComponent*>(AuthClientPtr.Get());
	// Without an Auth component no scope counts as granted.
	return Auth && Auth->HasAuthScopes(AccountId, Scopes);
}

bool FZelkGamesPlatform::HasAuthScopes(QNV_ProductUserId UserId, uint32 Scopes) const
{
	(void)UserId;
	// Product users are linked to accounts once Connect logs them in; no one is linked yet.
	return HasAuthScopes(QNV_ZelkAccountId(), Scopes);
}
} // namespace Zelk::Farlink
