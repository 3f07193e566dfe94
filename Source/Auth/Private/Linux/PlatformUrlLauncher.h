// The platform's launcher behind IUrlLauncher: an http or https address with a host can be opened,
// and opening goes through FPlatformProcess::LaunchURL (xdg-open, started directly, never through a
// shell), whose should-launch delegate is the application's filter and hook for every address the
// library opens.
#pragma once

#include "UrlLauncher.h"

namespace Zelk::Farlink
{
// FPlatformProcess::CanLaunchURL and FPlatformProcess::LaunchURL.
class FPlatformUrlLauncher final : public IUrlLauncher
{
public:
	bool CanOpenUrl(const FString& Url) override;
	bool OpenUrl(const FString& Url, FString& OutError) override;
};
} // namespace Zelk::Farlink
