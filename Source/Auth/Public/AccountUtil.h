// FAccountUtil: conversions between the three kinds of identity the library knows a user by (a
// Zelk account, a product user, an account of an integrated platform), for the components that
// receive one kind and need another. Zelk accounts and product users are mapped through Connect's
// external-account mappings (external account type 0); integrated-platform accounts cannot be
// converted on this platform and fail with QNV_InvalidUser.
//
// Ticking thread only. A completion is called at most once: inside the call when the conversion
// fails before Connect is asked anything (or needs no lookup), else when Connect's mapping lookup
// delivers its final answer (on the ticking thread). Lines go to LogQNVAuth, ids in their
// abbreviated form only.
#pragma once

#include "CoreTypes.h"
#include "Misc/AccountIdVariant.h"
#include "Misc/InternedName.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "qnv_common.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
// An account of an integrated platform: the platform's name and a value that the conversions copy
// unchanged and never read.
struct FIntegratedPlatformAccountId
{
	FInternedName PlatformType;
	uint64 PlatformData = 0;

	friend bool operator==(const FIntegratedPlatformAccountId& A, const FIntegratedPlatformAccountId& B)
	{
		return A.PlatformType == B.PlatformType && A.PlatformData == B.PlatformData;
	}
};

// The process-wide empty integrated-platform account (both fields zero).
const FIntegratedPlatformAccountId& GetEmptyIntegratedPlatformAccountId();

// The identity the conversions accept, by alternative: 0 empty, 1 a Zelk account, 2 a product
// user, 3 an integrated-platform account.
using FAccountUniqueId = TOneOf<FUnknownAccountId, QNV_ZelkAccountId, QNV_ProductUserId, FIntegratedPlatformAccountId>;

// What a conversion delivers: alternative 0 the converted id, 1 the failure.
using FZelkAccountOrResult = TOneOf<QNV_ZelkAccountId, QNV_EResult>;
using FProductUserOrResult = TOneOf<QNV_ProductUserId, QNV_EResult>;
using FIntegratedAccountOrResult = TOneOf<FIntegratedPlatformAccountId, QNV_EResult>;
using FZelkAccountCompletion = TCallable<void(FZelkAccountOrResult)>;
using FProductUserCompletion = TCallable<void(FProductUserOrResult)>;
using FIntegratedAccountCompletion = TCallable<void(FIntegratedAccountOrResult)>;

class FAccountUtil
{
public:
	FAccountUtil() = delete;

	// The external account type of Zelk accounts in Connect's mappings.
	static constexpr int32 ZelkExternalAccountType = 0;

	// The Zelk account linked to the product user, asked of Connect by its first logged-in product
	// user: QNV_InvalidAuth (4) at once when none is logged in, else the lookup's final result
	// (answers 19, 1020 and 1060 are not final and are passed over). An empty mapped text gives the
	// empty Zelk account id.
	static void ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId ProductUserId,
		FZelkAccountCompletion&& Completion);
	// Always QNV_InvalidUser (3), at once.
	static void ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, const FIntegratedPlatformAccountId& Account,
		FZelkAccountCompletion&& Completion);
	// Empty: 3 at once; a Zelk account: that id at once; the other kinds as above.
	static void ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, const FAccountUniqueId& AccountId,
		FZelkAccountCompletion&& Completion);
	// The Zelk account Connect has cached for the product user, without asking the backend; the
	// empty id when no product user is logged in or none is cached.
	static QNV_ZelkAccountId GetAsZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId ProductUserId);

	// The product user linked to the Zelk account, as ResolveToZelkAccount does the other way.
	// Nothing happens (the completion is never called) once the platform is gone.
	static void ResolveToProductUserId(const TWeakRef<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId,
		FProductUserCompletion&& Completion);
	// Always QNV_InvalidUser (3), at once.
	static void ResolveToProductUserId(const TStrongPtr<IPlatformInterface>& Platform, const FIntegratedPlatformAccountId& Account,
		FProductUserCompletion&& Completion);

	// An integrated account with no target, or its own platform as target, is delivered unchanged at
	// once; every other conversion ends in QNV_InvalidUser (3) (a product user after it was resolved
	// to its Zelk account). Nothing happens for an empty platform.
	static void ResolveToIntegratedPlatformAccount(const TStrongPtr<IPlatformInterface>& Platform, const FAccountUniqueId& AccountId,
		const TMaybe<FInternedName>& TargetPlatform, FIntegratedAccountCompletion&& Completion);
	// Always QNV_InvalidUser (3), at once: no integrated platform has an external account type here.
	static void GetAsIntegratedPlatformAccountId(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId,
		const TMaybe<FInternedName>& TargetPlatform, FIntegratedAccountCompletion&& Completion);

	// "[<platform name>]..." (the record carries no account text).
	static FString IntegratedAccountLogText(const FIntegratedPlatformAccountId& Account);
};
} // namespace Zelk::Farlink
