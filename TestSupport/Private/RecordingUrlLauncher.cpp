/*
 * Runs the platform's real URL launching path but swaps its last step, the system opener, for a
 * function that records the address. OpenUrl publishes itself in GOpening, and the static opener
 * finds its launcher there, so only one OpenUrl may run at a time.
 */
#include "RecordingUrlLauncher.h"

#include "HAL/Linux/LinuxPlatform.h"
#include "HAL/PlatformProcess.h"

namespace
{
// The launcher whose OpenUrl is running: the system's opener is a plain function.
std::atomic<FRecordingUrlLauncher*> GOpening{nullptr};
} // namespace

bool FRecordingUrlLauncher::CanOpenUrl(const FString& Url)
{
	CanOpenCalls.fetch_add(1);
	// When bCanOpen is false the platform is not asked, though the call is still counted.
	return bCanOpen.load() && FPlatformProcess::CanLaunchURL(*Url);
}

bool FRecordingUrlLauncher::OpenUrl(const FString& Url, FString& OutError)
{
	OpenCalls.fetch_add(1);
	// Set before the opener is swapped in and cleared after it is swapped out, so the recording
	// opener does not run without a launcher.
	GOpening.store(this);
	const FLinuxPlatform::FUrlOpener Previous = FLinuxPlatform::SetUrlOpener(&FRecordingUrlLauncher::RecordSystemOpen);
	const bool bOpened = FPlatformProcess::LaunchURL(*Url, &OutError);
	FLinuxPlatform::SetUrlOpener(Previous);
	GOpening.store(nullptr);
	return bOpened;
}

bool FRecordingUrlLauncher::RecordSystemOpen(const UTF8CHAR* Url)
{
	FRecordingUrlLauncher* const Launcher = GOpening.load();
	if (!Launcher || !Url)
	{
		return false;
	}
	{
		std::lock_guard<std::mutex> Lock(Launcher->Mutex);
		Launcher->OpenedUrls.emplace_back(Url);
	}
	return Launcher->bSystemAccepts.load();
}

std::vector<std::string> FRecordingUrlLauncher::Opened() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return OpenedUrls;
}
