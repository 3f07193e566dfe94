// A URL launcher for tests of the flows that open web addresses: the platform's own way of opening
// (the "LaunchURL" line, the should-launch delegate, the address check) with the system's browser
// replaced by a recorder, so a test sees exactly the addresses that would have reached the system.
// Install it with FScopedUrlLauncher (the Auth module's UrlLauncher.h). Knobs make the launcher
// answer that it cannot open an address, or the system refuse one. One recording launcher opens at
// a time; open on the ticking thread; the knobs and Opened() may be used from any thread.
#pragma once

#include "UrlLauncher.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

class FRecordingUrlLauncher final : public Zelk::Farlink::IUrlLauncher
{
public:
	// The platform's answer (FPlatformProcess::CanLaunchURL) unless SetCanOpen said otherwise.
	bool CanOpenUrl(const FString& Url) override;
	// FPlatformProcess::LaunchURL; what reaches the system is recorded instead of opened.
	bool OpenUrl(const FString& Url, FString& OutError) override;

	// Every address that reached the system, in UTF-8, in order.
	std::vector<std::string> Opened() const;
	// How often CanOpenUrl and OpenUrl were asked, whatever they answered.
	int32 NumCanOpenCalls() const { return CanOpenCalls.load(); }
	int32 NumOpenCalls() const { return OpenCalls.load(); }

	// False makes CanOpenUrl answer no to every address.
	void SetCanOpen(bool bCan) { bCanOpen.store(bCan); }
	// False makes the system refuse what reaches it ("unable to open url"); it is still recorded.
	void SetSystemAccepts(bool bAccepts) { bSystemAccepts.store(bAccepts); }

private:
	static bool RecordSystemOpen(const UTF8CHAR* Url);

	mutable std::mutex Mutex;
	std::vector<std::string> OpenedUrls;
	std::atomic<bool> bCanOpen{true};
	std::atomic<bool> bSystemAccepts{true};
	std::atomic<int32> CanOpenCalls{0};
	std::atomic<int32> OpenCalls{0};
};
