// FEcomClient: the platform component ("EComClient") behind the QNV_Ecom_ functions. For every
// local Zelk account that has used commerce it keeps one FEcomUserCache of entitlements, catalog
// offers and their items; the queries fill it page by page and the count and copy calls read it.
// Logging out empties the account's cache.
//
// Ticking thread only; no lock: the exported functions, the login hook and the task completions
// (from the completion-callback queue) all run there. Completions hold a weak reference to the
// client and do nothing once it is gone.
#pragma once

#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Ecom/EcomUserCache.h"
#include "Platform/HttpComponent.h"
#include "Platform/PlatformComponent.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
class FEcomClient : public THttpComponentCommon<IComponent>
{
public:
	// The component's name in the usage metrics; its configuration section and rate-limiter name
	// is GetName's.
	static constexpr const TCHAR* UsageComponentName = u"EcomClient";

	FEcomClient();
	~FEcomClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	void OnAuthLoginStatusChanged(QNV_ZelkAccountId AccountId, QNV_ELoginStatusValue Previous, QNV_ELoginStatusValue Current) override;
	// Reads "EcomCachedDataTTL" and "EcomCachedDataMaxCount" into the process-wide settings;
	// absent keys leave them as they are.
	void LoadConfig() override;
	FString GetName() const override { return FString(u"EComClient"); }

	FEcomUserCache& FindOrAddUserCache(QNV_ZelkAccountId LocalUserId);
	// Null when the account has none: readers treat that as an empty cache.
	FEcomUserCache* FindUserCache(QNV_ZelkAccountId LocalUserId);
	const FEcomUserCache* FindUserCache(QNV_ZelkAccountId LocalUserId) const;

	// The freshness rule against the SDK clock: a record that looks stale on a clock sample of an
	// earlier tick is judged again on a new sample.
	static bool IsRecordFresh(int64 FetchedAtTicks);

	const TWeakRef<FEcomClient>& GetWeakSelf() const { return WeakSelf; }

private:
	TWeakRef<FEcomClient> WeakSelf;
	THashMap<QNV_ZelkAccountId, TStrongPtr<FEcomUserCache>> UserCaches;
};
} // namespace Zelk::Farlink
