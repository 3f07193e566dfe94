// FSanctionsClient: the platform component behind the QNV_Sanctions_ functions ("SanctionsClient",
// which names its rate-limiter bucket and usage metrics too). It reads one player's active
// sanctions from the "Sanctions" service and keeps the answer of the last successful query only:
// the counts and copies answer for that player and refuse every other.
//
// Every refusal of a query reaches the application through the completion-callback queue, never
// inside the call. A dedicated server queries with the client's own token and needs no local user.
//
// Ticking thread only; no lock. Tasks hold the component weakly and do nothing once it is gone.
#pragma once

#include "Backend/SanctionsOperations.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Json/JsonVariant.h"
#include "Platform/ApiUsageMetric.h"
#include "Platform/HttpComponent.h"
#include "String/FString.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_sanctions.h"

namespace Zelk::Farlink
{
// The answer of the last successful query and whose it was.
struct FPlayerSanctionsCache
{
	QNV_ProductUserId TargetUserId = nullptr;
	TMaybe<TArray<Sanctions::Schema::FCompactPlayerSanction>> Elements;
	// Kept as sent; nothing reads it.
	TMaybe<FJsonObject> Paging;
};

class FSanctionsClient final : public THttpComponentCommon<IComponent>
{
public:
	static constexpr const TCHAR* ComponentName = u"SanctionsClient";

	FSanctionsClient();
	~FSanctionsClient() override;

	bool Init(const TStrongPtr<IPlatformInterface>& InPlatform) override;
	void PreShutdown() override;
	void Shutdown() override;
	void Tick(float DeltaSeconds) override;
	FString GetName() const override { return FString(ComponentName); }

	// The C interface, after the export layer's null checks (the copy's out pointer is checked
	// here, after the version).
	void QueryActivePlayerSanctions(const QNV_Sanctions_QueryActivePlayerSanctionsOptions& Options, void* ClientData,
		QNV_Sanctions_OnQueryActivePlayerSanctionsCallback Completion);
	uint32 GetPlayerSanctionCount(const QNV_Sanctions_GetPlayerSanctionCountOptions& Options) const;
	QNV_EResult CopyPlayerSanctionByIndex(const QNV_Sanctions_CopyPlayerSanctionByIndexOptions& Options,
		QNV_Sanctions_PlayerSanction** OutSanction) const;

	const FPlayerSanctionsCache& GetCache() const { return Cache; }

private:
	void Record(const TCHAR* ApiName, EApiUsageKind Kind) const;

	TWeakRef<FSanctionsClient> SelfWeak;
	FPlayerSanctionsCache Cache;
};
} // namespace Zelk::Farlink
