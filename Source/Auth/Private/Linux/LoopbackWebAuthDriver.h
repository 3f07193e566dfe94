// The default web-authentication driver: the sign-in page opens in the user's browser (through the
// URL launcher) and the redirect comes back to a listener of our own on the loopback interface,
// for a redirect address "http://127.0.0.1:<port>/<path>" or "http://[::1]:<port>/<path>". The
// listener binds that loopback address only. The page opens with a fresh random "state" added to
// its query, which the service hands back in the redirect: the listener answers one GET of exactly
// that path carrying that state with a short page, then closes at once. Any local process can reach
// the port, so a GET of the path without the state gets 400 and a request for any other path 404,
// and both are otherwise ignored; no redirect before the timeout gives QNV_Canceled. The request's
// query (the authorisation code) never reaches a log line.
//
// Start, Cancel and destruction on the ticking thread; the result is handed over on the listener's
// own thread.
#pragma once

#include "Linux/WebAuthSession.h"

#include <string>
#include <string_view>

class FRunnableThread;

namespace Zelk::Farlink
{
class FLoopbackWebAuthDriver final : public IWebAuthDriver
{
public:
	static constexpr double DefaultTimeoutSeconds = 300.0;
	// A browser sends its request at once; a connection that dawdles longer is dropped, so it
	// cannot hold the listener, which serves one connection at a time, from the real redirect.
	static constexpr double DefaultConnectionTimeoutSeconds = 5.0;

	// InTimeoutSeconds bounds the whole attempt, InConnectionTimeoutSeconds each connection's
	// request.
	explicit FLoopbackWebAuthDriver(double InTimeoutSeconds = DefaultTimeoutSeconds,
		double InConnectionTimeoutSeconds = DefaultConnectionTimeoutSeconds);
	~FLoopbackWebAuthDriver() override;
	FLoopbackWebAuthDriver(const FLoopbackWebAuthDriver&) = delete;
	FLoopbackWebAuthDriver& operator=(const FLoopbackWebAuthDriver&) = delete;

	bool CanReceive(const FString& RedirectUrl) const override;
	// Listens first, then opens the page; a listener that cannot be made gives QNV_NotConfigured,
	// a page the launcher cannot open QNV_Canceled (the user cannot go on either way).
	void Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl, FWebAuthRedirectCompletion&& OnDone) override;
	void Cancel() override;

	// A redirect address this driver can receive: "http" (any ASCII case), "://", the host
	// "127.0.0.1" or "[::1]", ":" and a port of 1 to 65535 in decimal digits, then nothing or a
	// path starting with "/" that has no "?" or "#".
	struct FLoopbackRedirect
	{
		bool bIpv6 = false;
		uint16 Port = 0;
		// "/" when the address has no path.
		std::string Path;
		// "http://<host>:<port>", the start of the callback URL handed back.
		std::string Origin;
	};
	static bool ParseRedirect(const FString& RedirectUrl, FLoopbackRedirect& Out);

	// What a request head that reached the listener asks for, read from its request line
	// ("GET <target> HTTP/1.x", up to the first CRLF): the redirect (a GET whose target's path is
	// exactly Path and whose query's first "state" pair is "state=<State>"), a GET of Path without
	// that state, or anything else.
	enum class ERequestHead
	{
		Other,
		RedirectWithoutState,
		Redirect,
	};
	// OutTarget receives the request target of a Redirect and is emptied otherwise.
	static ERequestHead ReadRequestHead(std::string_view Head, std::string_view Path, std::string_view State, std::string& OutTarget);

private:
	class FListener;

	// Stops and drops the attempt's listener, then hands Result to its completion.
	void FinishWithoutListener(QNV_EResult Result);

	double TimeoutSeconds;
	double ConnectionTimeoutSeconds;
	FListener* Listener = nullptr;
	FRunnableThread* Thread = nullptr;
};
} // namespace Zelk::Farlink
