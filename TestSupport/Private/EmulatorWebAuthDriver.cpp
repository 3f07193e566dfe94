/*
 * Plays the browser's part in a web sign-in: it requests the page from the emulator on a worker
 * thread and hands the redirect, or an error, to the completion. Start ends any earlier run and
 * launches Fetch; Cancel suppresses a completion not yet delivered and joins the worker. Mutex
 * guards the cancel flag and the recorded pages and failures.
 */
#include "EmulatorWebAuthDriver.h"

#include "EmulatorFetch.h"
#include "HAL/PlatformProcess.h"
#include "TestText.h"

#include <utility>

using namespace Zelk::Farlink;

namespace
{
// Only Text is folded, and only for ASCII letters, so Lower must already be in lower case.
bool EqualsIgnoringCase(const std::string& Text, const std::string& Lower)
{
	if (Text.size() != Lower.size())
	{
		return false;
	}
	for (size_t Index = 0; Index < Text.size(); ++Index)
	{
		const char Unit = Text[Index] >= 'A' && Text[Index] <= 'Z' ? static_cast<char>(Text[Index] - 'A' + 'a') : Text[Index];
		if (Unit != Lower[Index])
		{
			return false;
		}
	}
	return true;
}
} // namespace

FEmulatorWebAuthDriver::FEmulatorWebAuthDriver(FBackendEmulatorState InState)
	: State(std::move(InState))
{
}

FEmulatorWebAuthDriver::~FEmulatorWebAuthDriver()
{
	Cancel();
}

void FEmulatorWebAuthDriver::Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl, FWebAuthRedirectCompletion&& OnDone)
{
	(void)RedirectUrl;
	// The earlier worker must be joined before Worker is assigned, since assigning to a joinable
	// std::thread terminates the process. It also has to end before bCancelled is cleared, or its
	// completion could still be delivered.
	Cancel();
	std::string Page = Utf8Of(Url);
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bCancelled = false;
		PageUrls.push_back(Page);
	}
	Worker = std::thread(&FEmulatorWebAuthDriver::Fetch, this, std::move(Page), Utf8Of(CallbackScheme), std::move(OnDone));
}

void FEmulatorWebAuthDriver::Cancel()
{
	{
		std::lock_guard<std::mutex> Lock(Mutex);
		bCancelled = true;
	}
	if (Worker.joinable())
	{
		// Joined without the lock, because Fetch takes Mutex before it ends and would otherwise
		// deadlock with this thread. The wait can last as long as the running fetch.
		Worker.join();
	}
}

void FEmulatorWebAuthDriver::Fetch(std::string Page, std::string CallbackScheme, FWebAuthRedirectCompletion OnDone)
{
	std::string Failure;
	std::string Location;
	// The page must be the emulator's own: its address on the listener the platform talks to.
	const std::string Base = "https://127.0.0.1:" + std::to_string(State.Ports.count("rsa2048") ? State.Ports.at("rsa2048") : 0);
	// The slash closes the port number: without it, a base ending in port 844 would also match a
	// page on port 8443.
	if (Page.rfind(Base + "/", 0) != 0)
	{
		Failure = "the page is not the emulator's: " + Page;
	}
	else
	{
		long Status = 0;
		std::string Body;
		std::string Error;
		std::vector<std::pair<std::string, std::string>> Headers;
		if (!FetchFromEmulator(State, "GET", Page.substr(Base.size()), std::string(), Status, Body, Error, &Headers))
		{
			Failure = "no answer: " + Error;
		}
		else
		{
			for (const auto& [Name, Value] : Headers)
			{
				if (EqualsIgnoringCase(Name, "location"))
				{
					// There is no break, so the last Location header wins.
					Location = Value;
				}
			}
			if (Status != 302 || Location.empty())
			{
				Failure = "the page answered " + std::to_string(Status) + " without a redirect: " + Body;
			}
			else if (Location.rfind(CallbackScheme + ":", 0) != 0)
			{
				Failure = "the redirect is outside the callback scheme " + CallbackScheme + ": " + Location;
			}
		}
	}
	std::lock_guard<std::mutex> Lock(Mutex);
	if (!Failure.empty())
	{
		// A failure is recorded even for a cancelled run; only the completion is dropped.
		FailureLines.push_back(Failure);
	}
	if (bCancelled)
	{
		return;
	}
	LastWorkerThreadId.store(FPlatformProcess::GetCurrentThreadId());
	// Handed over under the lock, so a Cancel that returned has seen the last of it.
	OnDone.Invoke(Failure.empty() ? FWebAuthRedirect(FStringOf(Location)) : FWebAuthRedirect(QNV_UnexpectedError));
}

std::vector<std::string> FEmulatorWebAuthDriver::Pages() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return PageUrls;
}

std::vector<std::string> FEmulatorWebAuthDriver::Failures() const
{
	std::lock_guard<std::mutex> Lock(Mutex);
	return FailureLines;
}
