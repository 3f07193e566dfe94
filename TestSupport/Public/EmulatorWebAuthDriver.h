// A web-authentication driver for logins against the backend emulator, in place of a browser: it
// GETs the sign-in page from the emulator without following the redirect, checks that the answer's
// "Location" begins with the callback scheme and hands that address to the session from a worker
// thread of its own, as a system sheet would. Install it with SetWebAuthDriverOverride (the Auth
// module's WebAuthDriver.h) before the platform is made. Start and Cancel on the ticking thread;
// what it recorded may be read from any thread.
#pragma once

#include "BackendEmulatorState.h"
#include "WebAuthDriver.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FEmulatorWebAuthDriver final : public Zelk::Farlink::IWebAuthDriver
{
public:
	explicit FEmulatorWebAuthDriver(FBackendEmulatorState InState);
	~FEmulatorWebAuthDriver() override;
	FEmulatorWebAuthDriver(const FEmulatorWebAuthDriver&) = delete;
	FEmulatorWebAuthDriver& operator=(const FEmulatorWebAuthDriver&) = delete;

	// Any redirect: the emulator's answer carries it back, whatever it is.
	bool CanReceive(const FString& RedirectUrl) const override { return !RedirectUrl.IsEmpty(); }
	// A page that is not the emulator's, an answer that is not a redirect, or a "Location" outside
	// the callback scheme ends the attempt with QNV_UnexpectedError and is kept in Failures().
	void Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl,
		Zelk::Farlink::FWebAuthRedirectCompletion&& OnDone) override;
	// Waits for the worker; a result it has not handed over yet is dropped.
	void Cancel() override;

	// The page addresses asked for, in UTF-8, in order.
	std::vector<std::string> Pages() const;
	// What went wrong, one line per attempt that failed.
	std::vector<std::string> Failures() const;
	// The system id of the thread that handed the last result over (0 before any).
	uint32 GetLastWorkerThreadId() const { return LastWorkerThreadId.load(); }

private:
	void Fetch(std::string Page, std::string CallbackScheme, Zelk::Farlink::FWebAuthRedirectCompletion OnDone);

	FBackendEmulatorState State;
	std::thread Worker;
	mutable std::mutex Mutex;
	bool bCancelled = false;
	std::vector<std::string> PageUrls;
	std::vector<std::string> FailureLines;
	std::atomic<uint32> LastWorkerThreadId{0};
};
