// How the metrics events name the system the game runs on: "Linux", a space and the kernel
// release (empty when the system gives none). Any thread.
#pragma once

#include "HAL/PlatformMisc.h"
#include "String/FString.h"

namespace Zelk::Farlink
{
inline FString MakeMetricsPlatformText()
{
	FString Text(u"Linux ");
	Text += GetIOSVersionString();
	return Text;
}
} // namespace Zelk::Farlink
