#include "Linux/PlatformUrlLauncher.h"

#include "HAL/PlatformProcess.h"

#include <atomic>
#include <new>

namespace Zelk::Farlink
{
namespace
{
// Atomic only so a test that installs a launcher while another thread reads it stays defined; the
// flows use it on the ticking thread.
std::atomic<IUrlLauncher*> GInstalledLauncher{nullptr};
} // namespace

bool FPlatformUrlLauncher::CanOpenUrl(const FString& Url)
{
	return FPlatformProcess::CanLaunchURL(*Url);
}

bool FPlatformUrlLauncher::OpenUrl(const FString& Url, FString& OutError)
{
	return FPlatformProcess::LaunchURL(*Url, &OutError);
}

IUrlLauncher& GetUrlLauncher()
{
	// Never destroyed, so a flow running during static teardown still has one.
	alignas(FPlatformUrlLauncher) static unsigned char Storage[sizeof(FPlatformUrlLauncher)];
	static FPlatformUrlLauncher* const PlatformLauncher = ::new (Storage) FPlatformUrlLauncher();
	IUrlLauncher* const Installed = GInstalledLauncher.load(std::memory_order_acquire);
	return Installed ? *Installed : *PlatformLauncher;
}

IUrlLauncher* SetUrlLauncher(IUrlLauncher* Launcher)
{
	return GInstalledLauncher.exchange(Launcher, std::memory_order_acq_rel);
}
} // namespace Zelk::Farlink
