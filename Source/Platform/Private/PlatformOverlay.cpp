/*
 * Casts the platform's overlay component to IPlatformOverlay, sharing its ownership; a missing
 * component or one of another type gives null.
 */
#include "Platform/PlatformOverlay.h"

#include "Platform/PlatformInterface.h"

namespace Zelk::Farlink
{
TStrongPtr<IPlatformOverlay> GetPlatformOverlay(const IPlatformInterface& Platform)
{
	const TStrongPtr<IComponent> Overlay = Platform.GetOverlay();
	IPlatformOverlay* Typed = dynamic_cast<IPlatformOverlay*>(Overlay.Get());
	return Typed ? TStrongPtr<IPlatformOverlay>(Overlay, Typed) : TStrongPtr<IPlatformOverlay>();
}
} // namespace Zelk::Farlink
