// The analytics event a storage client records after each successful transfer, under a provider
// type of its own ("PlayerDataStorageTransferResults", "TitleStorageTransferResults"): not ticked,
// no configuration, may expire, first route, registered once per analytics client. Ticking thread.
// Inline: it reaches the analytics component through the platform frame's component interfaces,
// which the storage clients that include it build against.
#pragma once

#include "Analytics/AnalyticsSinkBase.h"
#include "Containers/Array.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "String/FString.h"

namespace Zelk::Farlink
{

class FStorageTransferEventType final : public FAnalyticsSinkBase
{
public:
	// Name must outlive every provider: a string that is never destroyed, since providers may be
	// asked for their name while the process exits.
	explicit FStorageTransferEventType(const FString& InName)
		: Name(InName)
	{
	}
	const FString& GetName() const override { return Name; }

private:
	const FString& Name;
};

// Records Attributes, then the provider's own, as the event of the provider of TypeId (made with
// Name on first use), when the platform's analytics client records events of phase 2 and this one;
// otherwise nothing.
inline void RecordStorageTransferEvent(IPlatformInterface& Platform, int32 TypeId, const FString& Name, TArray<FEventAttribute> Attributes)
{
	const TStrongPtr<IComponent> Component = Platform.GetAnalytics();
	IAnalyticsComponent* Analytics = dynamic_cast<IAnalyticsComponent*>(Component.Get());
	if (!Analytics || !Analytics->IsPhaseEnabled(2))
	{
		return;
	}
	TStrongPtr<FAnalyticsSinkBase> Type = Analytics->FindProvider(TypeId);
	if (!Type)
	{
		Type = MakeStrong<FStorageTransferEventType>(Name);
		Analytics->RegisterProvider(TypeId, Type);
	}
	if (!Analytics->IsEventEnabled(Type->GetName()))
	{
		return;
	}
	Type->AppendAttributes(Attributes);
	Analytics->RecordEvent(Type->GetName(), Attributes, Type->CanExpire() ? 1 : 0, static_cast<int32>(Type->GetRoutes()));
}
} // namespace Zelk::Farlink
