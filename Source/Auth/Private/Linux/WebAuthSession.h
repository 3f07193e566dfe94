// FWebAuthSession: the web-authentication session of the account-portal login. It shows the
// account service's sign-in page through a driver and turns the address the page finally
// redirects to (the callback URL) into the login's result: the authorisation code, or a result
// code. The platform has no system web-authentication sheet, so a driver stands in for it:
// IWebAuthDriver shows the page and hands back the callback URL. The default driver opens the page
// in the user's browser and receives the redirect on a loopback listener (LoopbackWebAuthDriver.h);
// tests install one that fetches the page from the backend emulator.
//
// The tracker owns one session (TStrongPtr) from Init to Shutdown. SetPresentationContextProvider,
// SetCompletion and Start are called on the ticking thread. A driver may hand its result back on
// any thread: the session posts it to the platform's completion-callback queue, so Completion
// always runs on the ticking thread, on a later tick, never inside Start.
#pragma once

#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"
#include "Templates/StrongPtr.h"
#include "WebAuthDriver.h"
#include "qnv_result.h"

#include <string>
#include <string_view>

namespace Zelk::Farlink
{
class IPlatformInterface;

// What a session completes with: the authorisation code, or a result code.
using FWebAuthResult = TOneOf<FString, QNV_EResult>;
using FWebAuthCompletion = TCallable<void(const FWebAuthResult&)>;

class FWebAuthSession
{
public:
	// A session over Driver (may be null: every Start then completes with QNV_NotConfigured) that
	// posts its results to Platform's completion-callback queue.
	static TStrongPtr<FWebAuthSession> Create(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IWebAuthDriver> Driver);
	// A session over the driver installed with SetWebAuthDriverOverride, else a loopback driver of
	// its own.
	static TStrongPtr<FWebAuthSession> CreateDefault(const TStrongPtr<IPlatformInterface>& Platform);

	// Use Create: the session keeps a weak reference to itself for its results.
	FWebAuthSession(const TStrongPtr<IPlatformInterface>& Platform, TStrongPtr<IWebAuthDriver> InDriver);
	FWebAuthSession(const FWebAuthSession&) = delete;
	FWebAuthSession& operator=(const FWebAuthSession&) = delete;

	// There is no presentation context to check on this platform: the provider is kept (and cleared
	// by the next completion) and the answer is true.
	virtual bool SetPresentationContextProvider(void* Provider);
	// Starts an attempt: the driver shows Url and waits for the redirect to RedirectUrl, whose
	// address begins with CallbackUrlScheme. Without a driver, or with a redirect it cannot
	// receive, the attempt completes with QNV_NotConfigured. An attempt still waiting is abandoned:
	// its result, should it still arrive, is dropped (its completion heard QNV_Canceled when
	// SetCompletion replaced it).
	virtual void Start(const FString& Url, const FString& CallbackUrlScheme, const FString& RedirectUrl);
	// Cancels the driver's attempt; a result already posted is dropped.
	virtual ~FWebAuthSession();
	// The completion of the next result. One still waiting for its result is replaced: it hears
	// QNV_Canceled on a later tick (the newer attempt takes the session, as a user who gave up on
	// the first page and asked again expects), and a late result of its attempt is dropped.
	virtual void SetCompletion(FWebAuthCompletion&& InCompletion);

	void* GetPresentationContextProvider() const { return PresentationContextProvider; }
	bool HasDriver() const { return static_cast<bool>(Driver); }

	// Reads a callback URL: the first pair "code=<value>" (key without regard to ASCII case) of the
	// text after the first "?" gives the percent-decoded value; an "error" pair first gives
	// QNV_Canceled for "cancelled", QNV_ServiceFailure for "temporarily_unavailable", else
	// QNV_UnrecognizedResponse; no "?" or no deciding pair, QNV_UnrecognizedResponse. Pieces between
	// "&" that do not split into exactly two non-empty texts at "=" are skipped.
	static FWebAuthResult ParseCallbackUrl(const FString& CallbackUrl);
	// The same over the URL's UTF-8 bytes; the code in UTF-8 in OutCode on success.
	static QNV_EResult ParseCallbackUrl(std::string_view CallbackUrl, std::string& OutCode);
	// Percent-decodes a value's bytes: "%" and two hexadecimal digits (either case) give that byte,
	// "%u" and four give the UTF-8 of that code point, a character that is no hexadecimal digit
	// counts as 0, "+" stays "+", and a "%" whose escape the end of the text cuts short ("%4",
	// "%u12") is dropped while what follows it is kept.
	static std::string PercentDecode(std::string_view Value);

protected:
	// Posts Result for the attempt Attempt to the completion-callback queue; any thread.
	static void PostResult(const TWeakRef<IPlatformInterface>& Platform, const TWeakRef<FWebAuthSession>& Session, uint64 Attempt,
		const FWebAuthResult& Result);
	// On the ticking thread: the result of the attempt still current reaches Completion.
	void Complete(uint64 Attempt, const FWebAuthResult& Result);

	TWeakRef<IPlatformInterface> Platform;
	TWeakRef<FWebAuthSession> Self;
	TStrongPtr<IWebAuthDriver> Driver;
	FWebAuthCompletion Completion;
	void* PresentationContextProvider = nullptr;
	// Numbers the attempts, so a late result of an abandoned one is told apart.
	uint64 CurrentAttempt = 0;
};
} // namespace Zelk::Farlink
