/*
 * Converts between three kinds of account id: Zelk accounts, product users and integrated-platform
 * accounts. Lookups between the first two go through the platform's Connect component and need a
 * logged-in user. GetAsZelkAccount returns its answer directly; the other conversions report
 * through a completion that carries either the id or a result code and may run before the call
 * returns. Conversions without a direct lookup chain two steps through the Zelk account. A step
 * from an integrated-platform account to a Zelk account, or back, ends in QNV_InvalidUser.
 */
#include "AccountUtil.h"

#include "Logging/CoreLogChannels.h"
#include "Misc/AccountIdRegistry.h"
#include "Misc/ResultCodeText.h"
#include "Platform/ComponentFactory.h"

#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The platform's Connect component, kept alive while the caller holds the pointer.
struct FConnectRef
{
	TStrongPtr<IComponent> Component;
	// Points into the object that Component owns, so it must not outlive this struct. It is null
	// when there is no platform or when the component is not an IConnectComponent.
	IConnectComponent* Client = nullptr;
};

FConnectRef GetConnectClient(const TStrongPtr<IPlatformInterface>& Platform)
{
	FConnectRef Connect;
	if (Platform)
	{
		Connect.Component = Platform->GetConnect();
		Connect.Client = dynamic_cast<IConnectComponent*>(Connect.Component.Get());
	}
	return Connect;
}

// Folds "no Connect component" and "nobody logged in" into one null. Callers rely on this: a
// non-null user proves that Connect.Client is non-null too, so they use it without another test.
QNV_ProductUserId GetFirstLoggedInUser(const FConnectRef& Connect)
{
	return Connect.Client ? Connect.Client->GetFirstLoggedInUser() : nullptr;
}

// A mapping lookup's handler that passes over the answers given before the final one (19, 1020,
// 1060) and hands the final one to OnFinal, once.
template <typename TMapped, typename TOnFinal>
auto OnFinalMappingAnswer(TOnFinal&& OnFinal)
{
	// The flag lives in the handler itself, hence the mutable lambda. For answers 19, success,
	// success: the first is not complete and is passed over, the second sets bDone and reaches
	// OnFinal, the third is dropped.
	return [OnFinal = std::forward<TOnFinal>(OnFinal), bDone = false](QNV_EResult Result, TMapped Mapped) mutable {
		if (bDone || QNV_EResult_IsOperationComplete(Result) != QNV_TRUE)
		{
			return;
		}
		// Set before the call, so that a further answer arriving while OnFinal runs is already
		// dropped.
		bDone = true;
		OnFinal(Result, Mapped);
	};
}

// The continuation of a conversion that goes on to an integrated-platform account: it holds the
// platform only weakly and does nothing once the platform is gone.
FZelkAccountCompletion ContinueToIntegratedAccount(const TStrongPtr<IPlatformInterface>& Platform,
	const TMaybe<FInternedName>& TargetPlatform, FIntegratedAccountCompletion&& Completion)
{
	return [WeakPlatform = TWeakRef<IPlatformInterface>(Platform), TargetPlatform, Completion = std::move(Completion)](
			   FZelkAccountOrResult Resolved) mutable {
		const TStrongPtr<IPlatformInterface> Pinned = WeakPlatform.Acquire();
		if (!Pinned)
		{
			return;
		}
		if (const QNV_ZelkAccountId* AccountId = Resolved.GetIf<0>())
		{
			FAccountUtil::GetAsIntegratedPlatformAccountId(Pinned, *AccountId, TargetPlatform, std::move(Completion));
			return;
		}
		// A failed first step passes its code on unchanged: QNV_InvalidAuth from the lookup
		// reaches the caller as QNV_InvalidAuth.
		Completion.Invoke(FIntegratedAccountOrResult(*Resolved.GetIf<1>()));
	};
}
} // namespace

const FIntegratedPlatformAccountId& GetEmptyIntegratedPlatformAccountId()
{
	// Built on the first call and shared from then on, so callers may keep the returned reference.
	static const FIntegratedPlatformAccountId Empty;
	return Empty;
}

void FAccountUtil::ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId ProductUserId,
	FZelkAccountCompletion&& Completion)
{
	const FConnectRef Connect = GetConnectClient(Platform);
	const QNV_ProductUserId LocalUserId = GetFirstLoggedInUser(Connect);
	// A null platform ends here as well, since it yields no Connect client and so no user; the
	// caller gets QNV_InvalidAuth in each of these cases.
	if (!LocalUserId)
	{
		QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - No Logged In User");
		Completion.Invoke(FZelkAccountOrResult(QNV_InvalidAuth));
		return;
	}
	// LocalUserId is the one who asks and ProductUserId the one being looked up; the two may
	// differ.
	Connect.Client->ResolveProductUserIdMappingPrivate(LocalUserId, ZelkExternalAccountType, ProductUserId,
		OnFinalMappingAnswer<const FString&>(
			[ProductUserId, Completion = std::move(Completion)](QNV_EResult Result, const FString& MappedAccountId) {
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVAuth, Warning,
					u"FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - ResolveProductUserIdMappingPrivate for account id %s Fail - Result: %s",
					*AbbreviateProductUserId(ProductUserId), *ResultCodeToString(Result));
				Completion.Invoke(FZelkAccountOrResult(Result));
				return;
			}
			QNV_LOG(LogQNVAuth, Verbose,
				u"FAccountUtil::ResolveToZelkAccount - FAccountUniqueId_Connect - ResolveProductUserIdMappingPrivate for account id %s Success",
				*AbbreviateProductUserId(ProductUserId));
			Completion.Invoke(FZelkAccountOrResult(ZelkAccountIdFromString(MappedAccountId)));
		}));
}

// No lookup is tried: every integrated-platform account is answered with QNV_InvalidUser before
// the call returns, and conversions that start from such an account inherit that code.
void FAccountUtil::ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, const FIntegratedPlatformAccountId& Account,
	FZelkAccountCompletion&& Completion)
{
	(void)Platform;
	(void)Account;
	QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::ResolveToZelkAccount - FIntegratedPlatformAccountId - Invalid User");
	Completion.Invoke(FZelkAccountOrResult(QNV_InvalidUser));
}

// The alternatives are picked by index: 1 Zelk account, 2 product user, 3 integrated-platform
// account, and whatever is left is an invalid user. ResolveToIntegratedPlatformAccount uses the
// same numbers, so a change of order in FAccountUniqueId must reach both.
void FAccountUtil::ResolveToZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, const FAccountUniqueId& AccountId,
	FZelkAccountCompletion&& Completion)
{
	if (const QNV_ZelkAccountId* ZelkAccountId = AccountId.GetIf<1>())
	{
		Completion.Invoke(FZelkAccountOrResult(*ZelkAccountId));
	}
	else if (const QNV_ProductUserId* ProductUserId = AccountId.GetIf<2>())
	{
		ResolveToZelkAccount(Platform, *ProductUserId, std::move(Completion));
	}
	else if (const FIntegratedPlatformAccountId* Integrated = AccountId.GetIf<3>())
	{
		ResolveToZelkAccount(Platform, *Integrated, std::move(Completion));
	}
	else
	{
		Completion.Invoke(FZelkAccountOrResult(QNV_InvalidUser));
	}
}

QNV_ZelkAccountId FAccountUtil::GetAsZelkAccount(const TStrongPtr<IPlatformInterface>& Platform, QNV_ProductUserId ProductUserId)
{
	const FConnectRef Connect = GetConnectClient(Platform);
	// The user only gates the query and is not passed on to it; the test also guards the use of
	// Connect.Client below.
	if (!GetFirstLoggedInUser(Connect))
	{
		QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::GetAsZelkAccount - No First Logged In User");
		return GetEmptyZelkAccountId();
	}
	FString AccountText;
	Connect.Client->GetProductUserExternalAccountIdPrivate(AccountText, ZelkExternalAccountType, ProductUserId);
	// Failure is recognised by the text staying empty, not by a result code, and is returned as
	// the empty account id.
	if (AccountText.IsEmpty())
	{
		QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::GetAsZelkAccount - Zelk Account is Empty");
		return GetEmptyZelkAccountId();
	}
	return ZelkAccountIdFromString(AccountText);
}

// Takes the platform weakly so that a continuation can call it after an earlier step. If the
// platform has gone by then, the completion is not invoked.
void FAccountUtil::ResolveToProductUserId(const TWeakRef<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId,
	FProductUserCompletion&& Completion)
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	const FConnectRef Connect = GetConnectClient(Pinned);
	const QNV_ProductUserId LocalUserId = GetFirstLoggedInUser(Connect);
	if (!LocalUserId)
	{
		QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::ResolveToProductUserId - No First Logged In User");
		Completion.Invoke(FProductUserOrResult(QNV_InvalidAuth));
		return;
	}
	// The reverse of the product-user lookup: the Zelk account goes in as text and the mapped
	// product user comes back as a handle.
	Connect.Client->ResolveExternalAccountMappingPrivate(LocalUserId, ZelkExternalAccountType, ZelkAccountIdToString(AccountId),
		OnFinalMappingAnswer<QNV_ProductUserId>(
			[AccountId, Completion = std::move(Completion)](QNV_EResult Result, QNV_ProductUserId ProductUserId) {
			if (Result != QNV_Success)
			{
				QNV_LOG(LogQNVAuth, Warning,
					u"FAccountUtil::ResolveToProductUserId - ResolveExternalAccountMappingPrivate for account id %s Fail - Result: %s",
					*AbbreviateZelkAccountId(AccountId), *ResultCodeToString(Result));
				Completion.Invoke(FProductUserOrResult(Result));
				return;
			}
			QNV_LOG(LogQNVAuth, Verbose, u"FAccountUtil::ResolveToProductUserId - ResolveExternalAccountMappingPrivate for account id %s Success",
				*AbbreviateZelkAccountId(AccountId));
			Completion.Invoke(FProductUserOrResult(ProductUserId));
		}));
}

void FAccountUtil::ResolveToProductUserId(const TStrongPtr<IPlatformInterface>& Platform, const FIntegratedPlatformAccountId& Account,
	FProductUserCompletion&& Completion)
{
	// The first step yields a Zelk account that the second maps to a product user. The lambda
	// keeps only a weak reference, so a pending conversion does not hold the platform alive, and
	// passing that reference on selects the overload taking a Zelk account.
	ResolveToZelkAccount(Platform, Account,
		[WeakPlatform = TWeakRef<IPlatformInterface>(Platform), Completion = std::move(Completion)](FZelkAccountOrResult Resolved) mutable {
			if (const QNV_ZelkAccountId* AccountId = Resolved.GetIf<0>())
			{
				ResolveToProductUserId(WeakPlatform, *AccountId, std::move(Completion));
				return;
			}
			const QNV_EResult Result = *Resolved.GetIf<1>();
			QNV_LOG(LogQNVAuth, Log, u"FAccountUtil::ResolveToProductUserId - ResolveToZelkAccount failed - Result: %s", *ResultCodeToString(Result));
			QNV_LOG(LogQNVAuth, Warning, u"FAccountUtil::ResolveToProductUserId - Invalid External Account Type");
			Completion.Invoke(FProductUserOrResult(Result));
		});
}

void FAccountUtil::ResolveToIntegratedPlatformAccount(const TStrongPtr<IPlatformInterface>& Platform, const FAccountUniqueId& AccountId,
	const TMaybe<FInternedName>& TargetPlatform, FIntegratedAccountCompletion&& Completion)
{
	if (!Platform)
	{
		return;
	}
	if (const QNV_ZelkAccountId* ZelkAccountId = AccountId.GetIf<1>())
	{
		GetAsIntegratedPlatformAccountId(Platform, *ZelkAccountId, TargetPlatform, std::move(Completion));
	}
	else if (const QNV_ProductUserId* ProductUserId = AccountId.GetIf<2>())
	{
		// A product user has no direct way to an integrated-platform account, so it is first
		// resolved to a Zelk account; the completion moves into the continuation, which calls it
		// after the second step or on the first one's failure.
		ResolveToZelkAccount(Platform, *ProductUserId, ContinueToIntegratedAccount(Platform, TargetPlatform, std::move(Completion)));
	}
	else if (const FIntegratedPlatformAccountId* Integrated = AccountId.GetIf<3>())
	{
		// Only a target that is set and differs needs converting. With no target, or one equal to
		// the account's own PlatformType, the account is returned as it came; a different target
		// goes through the Zelk account and ends in QNV_InvalidUser.
		if (TargetPlatform.HasValue() && TargetPlatform.Get() != Integrated->PlatformType)
		{
			ResolveToZelkAccount(Platform, *Integrated, ContinueToIntegratedAccount(Platform, TargetPlatform, std::move(Completion)));
			return;
		}
		Completion.Invoke(FIntegratedAccountOrResult(*Integrated));
	}
	else
	{
		Completion.Invoke(FIntegratedAccountOrResult(QNV_InvalidUser));
	}
}

// Ends each conversion to an integrated-platform account that needs a lookup: the target is used
// only for the log, where an unset one shows as None, and the answer is QNV_InvalidUser.
void FAccountUtil::GetAsIntegratedPlatformAccountId(const TStrongPtr<IPlatformInterface>& Platform, QNV_ZelkAccountId AccountId,
	const TMaybe<FInternedName>& TargetPlatform, FIntegratedAccountCompletion&& Completion)
{
	(void)Platform;
	(void)AccountId;
	QNV_LOG(LogQNVAuth, Warning, u"GetAsIntegratedPlatformAccountId - ExternalAccountType not set. TargetPlatform(%s)",
		TargetPlatform.HasValue() ? *TargetPlatform.Get().ToString() : u"None");
	Completion.Invoke(FIntegratedAccountOrResult(QNV_InvalidUser));
}

FString FAccountUtil::IntegratedAccountLogText(const FIntegratedPlatformAccountId& Account)
{
	return FString::Printf(u"[%s]%s", *Account.PlatformType.ToString(), *AbbreviateId(FString()));
}
} // namespace Zelk::Farlink
