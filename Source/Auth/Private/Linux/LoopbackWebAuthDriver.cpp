#include "Linux/LoopbackWebAuthDriver.h"

#include "HAL/Runnable.h"
#include "HAL/RunnableThread.h"
#include "UrlLauncher.h"
#include "Logging/CoreLogChannels.h"
#include "String/CharConversion.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// The request head we read at most; a redirect with an authorisation code is far shorter.
constexpr size_t MaxRequestHeadBytes = 16 * 1024;

constexpr char FinishedPage[] = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Signed in</title></head>"
								"<body><p>Sign-in finished. You can close this window and return to the game.</p></body></html>";
constexpr char NotFoundPage[] = "Not found";
constexpr char BadRequestPage[] = "Bad request";
// Random bytes of the state that binds the redirect to this attempt; any local process can reach
// the port, so only the browser that was handed the page may know it.
constexpr size_t StateBytes = 16;

using FClock = std::chrono::steady_clock;

void CloseIfOpen(int& Fd)
{
	if (Fd >= 0)
	{
		close(Fd);
		Fd = -1;
	}
}

bool SendAll(int Fd, const std::string& Bytes)
{
	size_t Sent = 0;
	while (Sent < Bytes.size())
	{
		const ssize_t Wrote = send(Fd, Bytes.data() + Sent, Bytes.size() - Sent, MSG_NOSIGNAL);
		if (Wrote < 0 && errno == EINTR)
		{
			continue;
		}
		if (Wrote <= 0)
		{
			return false;
		}
		Sent += static_cast<size_t>(Wrote);
	}
	return true;
}

std::string MakeResponse(const char* Status, const char* ContentType, const char* Body)
{
	const size_t Length = std::strlen(Body);
	std::string Response = std::string("HTTP/1.1 ") + Status + "\r\nContent-Type: " + ContentType
		+ "\r\nContent-Length: " + std::to_string(Length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
	Response.append(Body, Length);
	return Response;
}

// A fresh state in lower-case hexadecimal, or "" when the system has no random bytes to give.
std::string MakeState()
{
	unsigned char Bytes[StateBytes];
	size_t Filled = 0;
	while (Filled < sizeof(Bytes))
	{
		const ssize_t Got = getrandom(Bytes + Filled, sizeof(Bytes) - Filled, 0);
		if (Got < 0 && errno == EINTR)
		{
			continue;
		}
		if (Got <= 0)
		{
			return std::string();
		}
		Filled += static_cast<size_t>(Got);
	}
	constexpr char Digits[] = "0123456789abcdef";
	std::string State;
	for (const unsigned char Byte : Bytes)
	{
		State.push_back(Digits[Byte >> 4]);
		State.push_back(Digits[Byte & 0x0F]);
	}
	return State;
}

// The sign-in address with "state=<State>" added to its query (before any fragment).
FString WithState(const FString& Url, const std::string& State)
{
	const int32 Fragment = Url.FindChar(u'#');
	const int32 Split = Fragment < 0 ? Url.Len() : Fragment;
	FString Page(*Url, Split);
	Page += Page.FindChar(u'?') < 0 ? u"?" : u"&";
	Page += u"state=";
	const FUtf8ToWide Wide(State.c_str());
	Page += FString(Wide.Get(), Wide.Length());
	Page += FString(*Url + Split, Url.Len() - Split);
	return Page;
}

// Whether the request target's query holds "state=<State>" as its first "state" pair.
bool CarriesState(std::string_view Target, std::string_view State)
{
	const size_t Question = Target.find('?');
	if (Question == std::string_view::npos)
	{
		return false;
	}
	std::string_view Query = Target.substr(Question + 1);
	Query = Query.substr(0, Query.find('#'));
	while (!Query.empty())
	{
		const size_t End = Query.find('&');
		const std::string_view Pair = Query.substr(0, End);
		if (Pair.starts_with("state="))
		{
			return Pair.substr(6) == State;
		}
		if (End == std::string_view::npos)
		{
			break;
		}
		Query.remove_prefix(End + 1);
	}
	return false;
}

bool IsDecimal(std::string_view Text)
{
	if (Text.empty())
	{
		return false;
	}
	for (const char Unit : Text)
	{
		if (Unit < '0' || Unit > '9')
		{
			return false;
		}
	}
	return true;
}
} // namespace

// The listener of one attempt. The ticking thread makes it with its socket already bound; Run
// waits on its own thread for the redirect, the timeout or Stop.
class FLoopbackWebAuthDriver::FListener final : public FRunnable
{
public:
	FListener(int InListenFd, int InWakeFd, FLoopbackRedirect InRedirect, std::string InState, FClock::time_point InDeadline,
		FClock::duration InConnectionTimeout, FWebAuthRedirectCompletion&& InOnDone)
		: ListenFd(InListenFd)
		, WakeFd(InWakeFd)
		, Redirect(std::move(InRedirect))
		, State(std::move(InState))
		, Deadline(InDeadline)
		, ConnectionTimeout(InConnectionTimeout)
		, OnDone(std::move(InOnDone))
	{
	}
	~FListener() override
	{
		CloseIfOpen(ListenFd);
		CloseIfOpen(WakeFd);
	}

	uint32 Run() override
	{
		for (;;)
		{
			const int32 Waited = WaitReadable(ListenFd, Deadline);
			if (Waited < 0)
			{
				// Stopped: the attempt was replaced or the session is going; nobody hears it.
				CloseIfOpen(ListenFd);
				return 0;
			}
			if (Waited == 0)
			{
				CloseIfOpen(ListenFd);
				QNV_LOG(LogQNVAuth, Warning, u"Account portal: no redirect arrived at the loopback listener in time");
				Deliver(FWebAuthRedirect(QNV_Canceled));
				return 0;
			}
			int Connection = accept4(ListenFd, nullptr, nullptr, SOCK_CLOEXEC);
			if (Connection < 0)
			{
				continue;
			}
			std::string Target;
			const bool bRedirect = ServeOne(Connection, Target);
			CloseIfOpen(Connection);
			if (bRedirect)
			{
				// Closed before the result goes out: once the login hears of it, the port is free.
				CloseIfOpen(ListenFd);
				const FUtf8ToWide Wide((Redirect.Origin + Target).c_str());
				Deliver(FWebAuthRedirect(FString(Wide.Get(), Wide.Length())));
				return 0;
			}
		}
	}

	// The completion back, for an attempt that ends before its listener delivered.
	FWebAuthRedirectCompletion TakeOnDone() { return std::move(OnDone); }

	void Stop() override
	{
		const uint64 One = 1;
		// An eventfd write of 8 bytes only fails when the counter would overflow, which a few
		// stops never reach.
		[[maybe_unused]] const ssize_t Wrote = write(WakeFd, &One, sizeof(One));
	}

private:
	void Deliver(const FWebAuthRedirect& Result)
	{
		FWebAuthRedirectCompletion Taken = std::move(OnDone);
		Taken.Invoke(Result);
	}

	// 1 when Fd is readable, 0 at the deadline, -1 when stopped.
	int32 WaitReadable(int Fd, FClock::time_point Until) const
	{
		for (;;)
		{
			const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Until - FClock::now()).count();
			if (Left <= 0)
			{
				return 0;
			}
			pollfd Fds[2] = {{WakeFd, POLLIN, 0}, {Fd, POLLIN, 0}};
			const int Ready = poll(Fds, 2, static_cast<int>(Left > 60000 ? 60000 : Left));
			if (Ready < 0 && errno != EINTR)
			{
				return -1;
			}
			if (Ready > 0 && (Fds[0].revents & POLLIN) != 0)
			{
				return -1;
			}
			if (Ready > 0 && Fds[1].revents != 0)
			{
				return 1;
			}
		}
	}

	// Reads one request head from Connection and answers it. True, with the request target in
	// OutTarget, for a GET of the redirect's path carrying this attempt's state; a GET of that path
	// without it gets 400, every other request 404, and neither ends the attempt.
	bool ServeOne(int Connection, std::string& OutTarget) const
	{
		const FClock::time_point Until = std::min(Deadline, FClock::now() + ConnectionTimeout);
		std::string Head;
		while (Head.find("\r\n\r\n") == std::string::npos)
		{
			if (Head.size() >= MaxRequestHeadBytes || WaitReadable(Connection, Until) <= 0)
			{
				return false;
			}
			char Buffer[2048];
			const ssize_t Read = recv(Connection, Buffer, sizeof(Buffer), 0);
			if (Read < 0 && errno == EINTR)
			{
				continue;
			}
			if (Read <= 0)
			{
				return false;
			}
			Head.append(Buffer, static_cast<size_t>(Read));
		}
		switch (ReadRequestHead(Head, Redirect.Path, State, OutTarget))
		{
		case ERequestHead::Other:
			QNV_LOG(LogQNVAuth, Verbose, u"Account portal: the loopback listener answered 404 to a request that was not the redirect");
			SendAll(Connection, MakeResponse("404 Not Found", "text/plain; charset=utf-8", NotFoundPage));
			return false;
		case ERequestHead::RedirectWithoutState:
			// Another local process can send the same path: without the state it is not the
			// redirect of the page we opened, and its code (an attacker's account) must not be taken.
			QNV_LOG(LogQNVAuth, Warning, u"Account portal: the loopback listener ignored a redirect without this sign-in's state");
			SendAll(Connection, MakeResponse("400 Bad Request", "text/plain; charset=utf-8", BadRequestPage));
			return false;
		case ERequestHead::Redirect:
			break;
		}
		SendAll(Connection, MakeResponse("200 OK", "text/html; charset=utf-8", FinishedPage));
		shutdown(Connection, SHUT_WR);
		return true;
	}

	int ListenFd = -1;
	int WakeFd = -1;
	FLoopbackRedirect Redirect;
	std::string State;
	FClock::time_point Deadline;
	FClock::duration ConnectionTimeout;
	FWebAuthRedirectCompletion OnDone;
};

FLoopbackWebAuthDriver::FLoopbackWebAuthDriver(double InTimeoutSeconds, double InConnectionTimeoutSeconds)
	: TimeoutSeconds(InTimeoutSeconds)
	, ConnectionTimeoutSeconds(InConnectionTimeoutSeconds)
{
}

FLoopbackWebAuthDriver::~FLoopbackWebAuthDriver()
{
	Cancel();
}

bool FLoopbackWebAuthDriver::ParseRedirect(const FString& RedirectUrl, FLoopbackRedirect& Out)
{
	const FWideToUtf8 Bytes(*RedirectUrl, RedirectUrl.Len());
	const std::string_view Text(Bytes.Get() ? Bytes.Get() : "", Bytes.Get() ? static_cast<size_t>(Bytes.Length()) : 0);
	constexpr std::string_view Scheme = "http://";
	if (Text.size() < Scheme.size())
	{
		return false;
	}
	for (size_t Index = 0; Index < Scheme.size(); ++Index)
	{
		const char Unit = Text[Index];
		const char Lower = Unit >= 'A' && Unit <= 'Z' ? static_cast<char>(Unit - 'A' + 'a') : Unit;
		if (Lower != Scheme[Index])
		{
			return false;
		}
	}
	std::string_view Rest = Text.substr(Scheme.size());
	FLoopbackRedirect Parsed;
	if (Rest.starts_with("127.0.0.1:"))
	{
		Rest.remove_prefix(10);
		Parsed.Origin = "http://127.0.0.1:";
	}
	else if (Rest.starts_with("[::1]:"))
	{
		Rest.remove_prefix(6);
		Parsed.bIpv6 = true;
		Parsed.Origin = "http://[::1]:";
	}
	else
	{
		return false;
	}
	const size_t PathStart = Rest.find('/');
	const std::string_view Port = Rest.substr(0, PathStart);
	if (!IsDecimal(Port) || Port.size() > 5)
	{
		return false;
	}
	int32 PortNumber = 0;
	for (const char Digit : Port)
	{
		PortNumber = PortNumber * 10 + (Digit - '0');
	}
	if (PortNumber < 1 || PortNumber > 65535)
	{
		return false;
	}
	const std::string_view Path = PathStart == std::string_view::npos ? std::string_view("/") : Rest.substr(PathStart);
	if (Path.find_first_of("?#") != std::string_view::npos)
	{
		return false;
	}
	Parsed.Port = static_cast<uint16>(PortNumber);
	Parsed.Origin += std::to_string(PortNumber);
	Parsed.Path.assign(Path);
	Out = std::move(Parsed);
	return true;
}

FLoopbackWebAuthDriver::ERequestHead FLoopbackWebAuthDriver::ReadRequestHead(
	std::string_view Head, std::string_view Path, std::string_view State, std::string& OutTarget)
{
	OutTarget.clear();
	// "GET <target> HTTP/1.x": the target in origin form, its path compared exactly.
	const std::string_view Line = Head.substr(0, Head.find("\r\n"));
	const size_t FirstSpace = Line.find(' ');
	const size_t SecondSpace = FirstSpace == std::string_view::npos ? std::string_view::npos : Line.find(' ', FirstSpace + 1);
	if (SecondSpace == std::string_view::npos || Line.substr(0, FirstSpace) != "GET" || !Line.substr(SecondSpace + 1).starts_with("HTTP/1."))
	{
		return ERequestHead::Other;
	}
	const std::string_view Target = Line.substr(FirstSpace + 1, SecondSpace - FirstSpace - 1);
	if (Target.substr(0, Target.find_first_of("?#")) != Path)
	{
		return ERequestHead::Other;
	}
	if (!CarriesState(Target, State))
	{
		return ERequestHead::RedirectWithoutState;
	}
	OutTarget.assign(Target);
	return ERequestHead::Redirect;
}

bool FLoopbackWebAuthDriver::CanReceive(const FString& RedirectUrl) const
{
	FLoopbackRedirect Ignored;
	return ParseRedirect(RedirectUrl, Ignored);
}

void FLoopbackWebAuthDriver::Start(const FString& Url, const FString& CallbackScheme, const FString& RedirectUrl,
	FWebAuthRedirectCompletion&& OnDone)
{
	(void)CallbackScheme;
	Cancel();
	FLoopbackRedirect Redirect;
	if (!ParseRedirect(RedirectUrl, Redirect))
	{
		OnDone.Invoke(FWebAuthRedirect(QNV_NotConfigured));
		return;
	}

	const std::string State = MakeState();
	if (State.empty())
	{
		QNV_LOG(LogQNVAuth, Warning, u"Account portal: no random bytes for the sign-in's state");
		OnDone.Invoke(FWebAuthRedirect(QNV_NotConfigured));
		return;
	}

	int ListenFd = socket(Redirect.bIpv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
	int WakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	bool bListening = ListenFd >= 0 && WakeFd >= 0;
	if (bListening)
	{
		// The same port again right after an earlier attempt: its closed connections may linger.
		const int One = 1;
		setsockopt(ListenFd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof(One));
		if (Redirect.bIpv6)
		{
			sockaddr_in6 Address{};
			Address.sin6_family = AF_INET6;
			Address.sin6_port = htons(Redirect.Port);
			Address.sin6_addr = in6addr_loopback;
			setsockopt(ListenFd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof(One));
			bListening = bind(ListenFd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0;
		}
		else
		{
			sockaddr_in Address{};
			Address.sin_family = AF_INET;
			Address.sin_port = htons(Redirect.Port);
			Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			bListening = bind(ListenFd, reinterpret_cast<const sockaddr*>(&Address), sizeof(Address)) == 0;
		}
		bListening = bListening && listen(ListenFd, 8) == 0;
	}
	if (!bListening)
	{
		QNV_LOG(LogQNVAuth, Warning, u"Account portal: cannot listen for the redirect on loopback port %d: %s", static_cast<int32>(Redirect.Port),
			*FString(FUtf8ToWide(std::strerror(errno)).Get()));
		CloseIfOpen(ListenFd);
		CloseIfOpen(WakeFd);
		OnDone.Invoke(FWebAuthRedirect(QNV_NotConfigured));
		return;
	}

	// The listener runs before the page opens, so a quick redirect finds it.
	const int32 Port = Redirect.Port;
	const auto Timeout = std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(TimeoutSeconds));
	const auto ConnectionTimeout = std::chrono::duration_cast<FClock::duration>(std::chrono::duration<double>(ConnectionTimeoutSeconds));
	Listener = new FListener(ListenFd, WakeFd, std::move(Redirect), State, FClock::now() + Timeout, ConnectionTimeout, std::move(OnDone));
	Thread = FRunnableThread::Create(Listener, u"WebAuthListener");
	if (!Thread)
	{
		QNV_LOG(LogQNVAuth, Warning, u"Account portal: cannot start the loopback listener's thread");
		FinishWithoutListener(QNV_NotConfigured);
		return;
	}

	IUrlLauncher& Launcher = GetUrlLauncher();
	const FString Page = WithState(Url, State);
	FString Error;
	if (!Launcher.CanOpenUrl(Page) || !Launcher.OpenUrl(Page, Error))
	{
		QNV_LOG(LogQNVAuth, Warning, u"Account portal: the sign-in page could not be opened in the browser");
		FinishWithoutListener(QNV_Canceled);
		return;
	}
	QNV_LOG(LogQNVAuth, Verbose, u"Account portal: waiting for the redirect on loopback port %d", Port);
}

void FLoopbackWebAuthDriver::FinishWithoutListener(QNV_EResult Result)
{
	if (Thread)
	{
		Thread->Kill(true);
		delete Thread;
		Thread = nullptr;
	}
	// After the join: the listener's thread no longer touches it. A redirect that won the race
	// has already taken the completion, and then there is nothing left to say.
	FWebAuthRedirectCompletion Taken = Listener->TakeOnDone();
	delete Listener;
	Listener = nullptr;
	if (Taken.IsSet())
	{
		Taken.Invoke(FWebAuthRedirect(Result));
	}
}

void FLoopbackWebAuthDriver::Cancel()
{
	if (Thread)
	{
		Thread->Kill(true);
		delete Thread;
		Thread = nullptr;
	}
	delete Listener;
	Listener = nullptr;
}
} // namespace Zelk::Farlink
