// Whether the client's Connect token enables a feature of the product: the "features" of Connect's
// client token answer, kept on its client token record ("Achievements", "Leaderboards", "Stats").
// The progression components answer their Is...FeatureEnabled with it. Ticking thread, as every
// reader of Connect's records.
#pragma once

#include "Platform/ComponentFactory.h"
#include "Platform/PlatformInterface.h"
#include "Templates/StrongPtr.h"

namespace Zelk::Farlink
{
// Whether Connect's client token listed Feature; false while it has no token record.
inline bool IsClientFeatureEnabled(const IConnectComponent& Connect, EConnectClientFeature Feature)
{
	const TStrongPtr<FConnectAuthToken> Token = Connect.GetClientAuthToken();
	return Token && Token->ClientFeatures.Contains(Feature);
}

// The same asked of the platform's Connect component; false without a platform or a Connect.
inline bool IsClientFeatureEnabled(const TStrongPtr<IPlatformInterface>& Platform, EConnectClientFeature Feature)
{
	const TStrongPtr<IComponent> Component = Platform ? Platform->GetConnect() : TStrongPtr<IComponent>();
	const IConnectComponent* Connect = dynamic_cast<const IConnectComponent*>(Component.Get());
	return Connect && IsClientFeatureEnabled(*Connect, Feature);
}
} // namespace Zelk::Farlink
