// The HTTP module's I/O thread: one libcurl multi handle carrying every exchange, its queue of
// commands from the ticking thread, its waits, and the pool of reused easy handles.
#include "Linux/CurlHttpThread.h"

#include "HAL/HttpIoThreadAffinity.h"
#include "HAL/PlatformTime.h"
#include "HAL/RunnableThread.h"
#include "HttpModule.h"
#include "HttpText.h"
#include "Linux/CurlTlsPinning.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// How long the I/O thread, left without exchanges, keeps looking at its queue without sleeping
// after it last had work: a request queued within it (the next one, often made by the completion
// handler of the last) is taken at once instead of through a sleep and a wake-up, which together
// cost 10-20 us on a virtual machine, a third of a whole exchange on loopback. Long enough to cover
// a ticking thread's completion handler that starts the next request; short enough that the wait
// stays near one exchange's own processor time (about 40 us) and that an idle thread spins at most
// this long once and then sleeps.
constexpr double HandOverSpinWindowSeconds = 50e-6;
// How long the I/O thread, with exchanges waiting for their answers and nothing else to do, keeps
// looking at their sockets without sleeping: an answer that comes within it (a server on the same
// machine or the next rack answers in tens of microseconds) is read without a sleep and a wake-up,
// the same 10-20 us on a virtual machine as above. A wait that passes the window sleeps as before.
constexpr double AnswerSpinWindowSeconds = 50e-6;
// After a look that the window did not end, the next this many waits (doubling up to the most
// below, back to none once an answer comes within the window) sleep at once: a far server, whose
// answers take milliseconds, costs at most one window per MaxAnswerSpinSkips waits.
constexpr int32 MaxAnswerSpinSkips = 64;

// The longest sleep while exchanges are carried and libcurl named no timer for them: a look at their
// sockets once a second, as a guard.
constexpr int MaxTimedSleepMilliseconds = 1000;

// Connections the multi handle keeps open between exchanges. Its default follows the number of
// exchanges it carries, so when a burst of requests drains it closes the connections the burst
// opened, and the next burst opens them again (a connect and an accept per connection, each side).
constexpr long MaxKeptConnections = 64;

// Inside the window, the thread gives way to other threads of its core once per this many looks at
// the queue (a few microseconds).
constexpr int32 SpinLooksPerYield = 32;

void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
	__builtin_ia32_pause();
#else
	std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}
} // namespace


FCurlHttpThread::FCurlHttpThread()
{
	// Reference-counted by libcurl: the library may also have initialised it with its own allocator.
	curl_global_init(CURL_GLOBAL_DEFAULT);
	Multi = curl_multi_init();
	if (Multi != nullptr)
	{
		curl_multi_setopt(Multi, CURLMOPT_MAXCONNECTS, MaxKeptConnections);
	}
	WakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

FCurlHttpThread::~FCurlHttpThread()
{
	StopAndWait();
	for (CURL* Easy : PooledHandles)
	{
		curl_easy_cleanup(Easy);
	}
	PooledHandles.Reset();
	FSharedParsedUrl::Release(LastParsedUrl);
	LastParsedUrl = nullptr;
	if (Multi != nullptr)
	{
		curl_multi_cleanup(Multi);
		Multi = nullptr;
	}
	if (WakeFd >= 0)
	{
		close(WakeFd);
		WakeFd = -1;
	}
	curl_global_cleanup();
}

bool FCurlHttpThread::Start()
{
	if (Thread != nullptr)
	{
		return true;
	}
	if (Multi == nullptr || WakeFd < 0)
	{
		return false;
	}
	Thread = FRunnableThread::Create(this, u"HttpIoThread", EThreadPriority::Normal, GetHttpIoThreadAffinity());
	return Thread != nullptr;
}

void FCurlHttpThread::StopAndWait()
{
	if (Thread == nullptr)
	{
		return;
	}
	Thread->Kill(true);
	delete Thread;
	Thread = nullptr;
}

bool FCurlHttpThread::SetCommonOptions(CURL* Easy)
{
	bool bOk = true;
	const auto Set = [&bOk, Easy](CURLoption Option, auto Value) { bOk = bOk && curl_easy_setopt(Easy, Option, Value) == CURLE_OK; };
	Set(CURLOPT_NOSIGNAL, 1L);
	// Only HTTP(S), also after a redirect: the transport's redirect protocols never widen these
	// (the exchange narrows the redirects of an https URL to https).
	// Every request of the exchange, each redirect's too, is checked against the allow-list before
	// it is sent.
	Set(CURLOPT_PROTOCOLS_STR, "http,https");
	Set(CURLOPT_FOLLOWLOCATION, 1L);
	Set(CURLOPT_MAXREDIRS, 16L);
	Set(CURLOPT_PREREQFUNCTION, &FCurlHttpExchange::OnPreRequest);
	Set(CURLOPT_HEADERFUNCTION, &FCurlHttpExchange::OnHeaderLine);
	Set(CURLOPT_WRITEFUNCTION, &FCurlHttpExchange::OnBodyData);
	Set(CURLOPT_XFERINFOFUNCTION, &FCurlHttpExchange::OnTransferProgress);
	Set(CURLOPT_NOPROGRESS, 0L);
	// TLS 1.2 or later; the server is checked inside the handshake (system trust, host name, pins).
	Set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
	Set(CURLOPT_SSL_VERIFYPEER, 1L);
	Set(CURLOPT_SSL_VERIFYHOST, 2L);
	Set(CURLOPT_SSL_CTX_FUNCTION, &InstallServerTrustCheck);
	return bOk;
}

CURL* FCurlHttpThread::TakeEasyHandle()
{
	{
		std::lock_guard<std::mutex> Lock(PoolMutex);
		if (!PooledHandles.IsEmpty())
		{
			CURL* Easy = PooledHandles.Last();
			PooledHandles.RemoveAt(PooledHandles.Num() - 1, 1, /*bAllowShrinking=*/false);
			return Easy;
		}
	}
	// A new handle is given out as a pooled one is: with the options every exchange sets.
	CURL* Easy = curl_easy_init();
	if (Easy != nullptr && !SetCommonOptions(Easy))
	{
		curl_easy_cleanup(Easy);
		return nullptr;
	}
	return Easy;
}

void FCurlHttpThread::GiveBackEasyHandle(CURL* Easy, const FEasyHandleUse& Use)
{
	// What the multi handle shares (connections, TLS sessions, the DNS cache) stays. The options
	// every exchange sets alike stay too; the exchange's own go back to their defaults one by one,
	// since a whole reset copies the transport's default texts (its CA paths) anew each time. Where
	// the exchange set what only a whole reset restores, the handle is reset and the common options
	// set again, here on the thread that lets the handle go (the I/O thread, while it has nothing
	// else to do), not by the next request's start. The callbacks' data are set by every exchange.
	bool bOk = true;
	if (Use.bNeedsWholeReset)
	{
		curl_easy_reset(Easy);
		bOk = SetCommonOptions(Easy);
	}
	else
	{
		const auto Set = [&bOk, Easy](CURLoption Option, auto Value) { bOk = bOk && curl_easy_setopt(Easy, Option, Value) == CURLE_OK; };
		Set(CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
		Set(CURLOPT_URL, static_cast<const char*>(nullptr));
		Set(CURLOPT_PRIVATE, static_cast<void*>(nullptr));
		Set(CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
		if (Use.bNarrowedRedirects)
		{
			// The handle's protocols bound its redirects as the default does.
			Set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
		}
		Set(CURLOPT_CONNECTTIMEOUT_MS, 0L);
		Set(CURLOPT_LOW_SPEED_LIMIT, 0L);
		Set(CURLOPT_LOW_SPEED_TIME, 0L);
		Set(CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
		// The body and the verb: the form fields' setting makes the handle's method a POST, which
		// the GET setting, last, takes back along with a HEAD's no-body.
		Set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
		Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(-1));
		Set(CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
		Set(CURLOPT_NOBODY, 0L);
		Set(CURLOPT_HTTPGET, 1L);
	}
	if (!bOk)
	{
		curl_easy_cleanup(Easy);
		return;
	}
	{
		std::lock_guard<std::mutex> Lock(PoolMutex);
		if (PooledHandles.Num() < MaxPooledHandles)
		{
			PooledHandles.Add(Easy);
			return;
		}
	}
	curl_easy_cleanup(Easy);
}

void FSharedParsedUrl::Release(FSharedParsedUrl* Shared)
{
	if (Shared != nullptr && Shared->References.fetch_sub(1, std::memory_order_acq_rel) == 1)
	{
		curl_url_cleanup(Shared->Parsed);
		delete Shared;
	}
}

FSharedParsedUrl* FCurlHttpThread::AcquireParsedUrl(const std::string& Url)
{
	std::lock_guard<std::mutex> Lock(ParsedUrlMutex);
	if (LastParsedUrl == nullptr || LastUrlText != Url)
	{
		CURLU* Parsed = curl_url();
		if (Parsed == nullptr)
		{
			return nullptr;
		}
		// The flags libcurl itself parses a URL text with (the handle's defaults otherwise).
		if (curl_url_set(Parsed, CURLUPART_URL, Url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
		{
			curl_url_cleanup(Parsed);
			return nullptr;
		}
		// Exchanges still carried with the last parse keep it until they let go.
		FSharedParsedUrl::Release(LastParsedUrl);
		LastParsedUrl = new FSharedParsedUrl;
		LastParsedUrl->Parsed = Parsed;
		LastUrlText = Url;
	}
	LastParsedUrl->References.fetch_add(1, std::memory_order_relaxed);
	return LastParsedUrl;
}

void FCurlHttpThread::PushCommand(const TStrongPtr<FCurlHttpExchange>& Exchange, ECommand Kind)
{
	bool bWasEmpty = false;
	{
		std::lock_guard<std::mutex> Lock(CommandMutex);
		bWasEmpty = Commands.IsEmpty();
		Commands.Add(FCommand{Exchange, Kind});
		CommandCount.store(Commands.Num(), std::memory_order_release);
	}
	// A queue that held commands already has a wake-up on its way, and the thread takes this one
	// with them; an awake thread looks at the queue before it sleeps (see bAwake).
	if (bWasEmpty && !bAwake.load(std::memory_order_acquire))
	{
		Wake();
	}
}

void FCurlHttpThread::Wake()
{
	if (WakeFd < 0)
	{
		return;
	}
	const uint64_t One = 1;
	// Only an interrupted write is repeated: a full counter (never reached) stays readable.
	while (write(WakeFd, &One, sizeof(One)) < 0 && errno == EINTR)
	{
	}
}

void FCurlHttpThread::AddExchange(const TStrongPtr<FCurlHttpExchange>& Exchange)
{
	PushCommand(Exchange, ECommand::Add);
}

void FCurlHttpThread::CancelExchange(const TStrongPtr<FCurlHttpExchange>& Exchange)
{
	PushCommand(Exchange, ECommand::Cancel);
}

void FCurlHttpThread::ResumeExchange(const TStrongPtr<FCurlHttpExchange>& Exchange)
{
	PushCommand(Exchange, ECommand::Resume);
}

void FCurlHttpThread::Stop()
{
	bStopping.store(true, std::memory_order_release);
	Wake();
}

bool FCurlHttpThread::TakeCommands()
{
	// The two buffers change places, so neither the queue nor the batch allocates once both have
	// grown to a batch's size.
	TArray<FCommand>& Taken = TakenCommands;
	{
		std::lock_guard<std::mutex> Lock(CommandMutex);
		std::swap(Commands, Taken);
		CommandCount.store(0, std::memory_order_relaxed);
	}
	for (FCommand& Command : Taken)
	{
		int32 Index = IndexOfExchange(Command.Exchange.Get());
		if (Command.Kind == ECommand::Cancel)
		{
			if (Index >= 0)
			{
				EndExchange(Index, CURLE_ABORTED_BY_CALLBACK, /*bPublish=*/false);
			}
			continue;
		}
		if (Command.Kind == ECommand::Resume)
		{
			// The piece libcurl kept at the pause may come inside this call, and pause it again.
			if (Index >= 0)
			{
				curl_easy_pause(Command.Exchange->Easy, CURLPAUSE_CONT);
			}
			continue;
		}
		if (Index >= 0)
		{
			continue;
		}
		if (curl_multi_add_handle(Multi, Command.Exchange->Easy) != CURLM_OK)
		{
			Command.Exchange->Finish(CURLE_FAILED_INIT);
			Command.Exchange->ReleaseTransport();
			continue;
		}
		Active.Add(Command.Exchange);
	}
	const bool bTookAny = !Taken.IsEmpty();
	Taken.Reset();
	return bTookAny;
}

int32 FCurlHttpThread::IndexOfExchange(const FCurlHttpExchange* Exchange) const
{
	for (int32 Index = 0; Index < Active.Num(); ++Index)
	{
		if (Active[Index].Get() == Exchange)
		{
			return Index;
		}
	}
	return -1;
}

void FCurlHttpThread::EndExchange(int32 Index, int CurlResult, bool bPublish)
{
	TStrongPtr<FCurlHttpExchange> Exchange = Active[Index];
	// The list keeps its room for the next exchange.
	Active.RemoveAt(Index, 1, /*bAllowShrinking=*/false);
	curl_multi_remove_handle(Multi, Exchange->Easy);
	if (bPublish)
	{
		Exchange->Finish(CurlResult);
	}
	// Released once the thread has nothing else to do (ReleaseEndedTransports), not here: resetting
	// the handle and freeing the header list cost about as much as reading an answer, and while
	// other exchanges' answers wait to be read that work would delay them. The transport fields are
	// the I/O thread's alone, and the list's reference keeps the record alive.
	EndedTransports.Add(std::move(Exchange));
	// A thread that never runs out of work still lets go of them, a pool's worth at a time: the
	// handles are what the next requests take.
	if (EndedTransports.Num() >= MaxPooledHandles)
	{
		ReleaseEndedTransports();
	}
}

void FCurlHttpThread::ReleaseEndedTransports()
{
	for (const TStrongPtr<FCurlHttpExchange>& Exchange : EndedTransports)
	{
		Exchange->ReleaseTransport(this);
	}
	EndedTransports.Reset();
}

bool FCurlHttpThread::Init()
{
	sigset_t Blocked;
	sigemptyset(&Blocked);
	sigaddset(&Blocked, SIGPIPE);
	pthread_sigmask(SIG_BLOCK, &Blocked, nullptr);
	return true;
}

uint32 FCurlHttpThread::Run()
{
	double LastWorkSeconds = 0.0;
	while (!bStopping.load(std::memory_order_acquire))
	{
		// The count spares the lock when nothing is queued; the last look before a sleep is made
		// under the lock (SleepForWork).
		bool bHadWork = CommandCount.load(std::memory_order_acquire) != 0 && TakeCommands();
		int Running = 0;
		curl_multi_perform(Multi, &Running);
		int Left = 0;
		// Every exchange that ended in this pass is published before any transport is released: with
		// many ending at once the ticking thread completes the first while the others are released.
		TArray<FCurlHttpExchange*>& Ended = EndedInPass;
		while (CURLMsg* Message = curl_multi_info_read(Multi, &Left))
		{
			if (Message->msg != CURLMSG_DONE)
			{
				continue;
			}
			void* Private = nullptr;
			curl_easy_getinfo(Message->easy_handle, CURLINFO_PRIVATE, &Private);
			const int32 Index = IndexOfExchange(static_cast<FCurlHttpExchange*>(Private));
			if (Index >= 0)
			{
				Active[Index]->Finish(Message->data.result);
				Ended.Add(Active[Index].Get());
				bHadWork = true;
			}
		}
		for (FCurlHttpExchange* Exchange : Ended)
		{
			EndExchange(IndexOfExchange(Exchange), CURLE_OK, /*bPublish=*/false);
		}
		Ended.Reset();
		if (bHadWork)
		{
			LastWorkSeconds = FPlatformClock::Seconds();
		}
		if (bStopping.load(std::memory_order_acquire) || SpinForWork(LastWorkSeconds) || SpinForAnswer())
		{
			continue;
		}
		ReleaseEndedTransports();
		SleepForWork();
	}

	// Whatever is still carried or waiting ends as failed, so no request waits for it forever.
	TakeCommands();
	while (!Active.IsEmpty())
	{
		EndExchange(Active.Num() - 1, CURLE_ABORTED_BY_CALLBACK, /*bPublish=*/true);
	}
	ReleaseEndedTransports();
	return 0;
}

int FCurlHttpThread::SleepMilliseconds()
{
	long TimerMilliseconds = -1;
	if (curl_multi_timeout(Multi, &TimerMilliseconds) != CURLM_OK)
	{
		TimerMilliseconds = -1;
	}
	if (TimerMilliseconds >= 0)
	{
		// The poll ends at libcurl's timer itself; the wait only bounds it.
		return TimerMilliseconds < MaxTimedSleepMilliseconds ? static_cast<int>(TimerMilliseconds) : MaxTimedSleepMilliseconds;
	}
	// Nothing carried and no timer: only a command or the stop (both write WakeFd) can give the
	// thread work, so it sleeps until one comes instead of waking to find nothing. The transport
	// refuses a negative wait, and a wait this long ends only through WakeFd in practice.
	return Active.IsEmpty() ? INT_MAX : MaxTimedSleepMilliseconds;
}

bool FCurlHttpThread::SpinForWork(double LastWorkSeconds)
{
	// Only the hand-over is waited for: while exchanges run, the thread sleeps with their sockets
	// (their answers wake it) and a command still reaches it through WakeFd.
	if (!Active.IsEmpty())
	{
		return false;
	}
	// Nothing is carried: the ended exchanges' transports go back first (their handles are what
	// the next request takes from the pool).
	ReleaseEndedTransports();
	const double Deadline = LastWorkSeconds + HandOverSpinWindowSeconds;
	for (int32 Look = 1; FPlatformClock::Seconds() < Deadline; ++Look)
	{
		if (CommandCount.load(std::memory_order_acquire) != 0 || bStopping.load(std::memory_order_relaxed))
		{
			return true;
		}
		if (Look % SpinLooksPerYield == 0)
		{
			// A thread waiting for this core (the ticking thread itself, on a busy machine) runs
			// first: the command it is about to queue is what the wait is for.
			sched_yield();
		}
		else
		{
			CpuRelax();
		}
	}
	return false;
}

bool FCurlHttpThread::SpinForAnswer()
{
	if (Active.IsEmpty())
	{
		return false;
	}
	if (AnswerSpinSkipsLeft > 0)
	{
		--AnswerSpinSkipsLeft;
		return false;
	}
	// One of libcurl's timers is due (a timeout, a retry of a connect): the thread goes to it now.
	long TimerMilliseconds = -1;
	if (curl_multi_timeout(Multi, &TimerMilliseconds) == CURLM_OK && TimerMilliseconds == 0)
	{
		return true;
	}
	// Set after the first look, once the ended exchanges' transports are released: the window is
	// the wait for the answers alone.
	double Deadline = 0.0;
	for (int32 Look = 1;; ++Look)
	{
		// A look at the sockets without a timeout.
		int Ready = 0;
		if (curl_multi_wait(Multi, nullptr, 0, 0, &Ready) != CURLM_OK || Ready > 0)
		{
			AnswerSpinSkips = 0;
			return true;
		}
		if (CommandCount.load(std::memory_order_acquire) != 0 || bStopping.load(std::memory_order_relaxed))
		{
			return true;
		}
		if (Deadline == 0.0)
		{
			// Nothing to read yet: the transports go back while the answers are on their way.
			ReleaseEndedTransports();
			Deadline = FPlatformClock::Seconds() + AnswerSpinWindowSeconds;
			continue;
		}
		if (FPlatformClock::Seconds() >= Deadline)
		{
			break;
		}
		if (Look % SpinLooksPerYield == 0)
		{
			sched_yield();
		}
	}
	AnswerSpinSkips = AnswerSpinSkips == 0 ? 1 : (AnswerSpinSkips * 2 > MaxAnswerSpinSkips ? MaxAnswerSpinSkips : AnswerSpinSkips * 2);
	AnswerSpinSkipsLeft = AnswerSpinSkips;
	return false;
}

void FCurlHttpThread::SleepForWork()
{
	bAwake.store(false, std::memory_order_seq_cst);
	{
		// The last look at the queue, after bAwake went false (see bAwake).
		std::lock_guard<std::mutex> Lock(CommandMutex);
		if (!Commands.IsEmpty())
		{
			bAwake.store(true, std::memory_order_relaxed);
			return;
		}
	}
	curl_waitfd WakeWait{WakeFd, CURL_WAIT_POLLIN, 0};
	curl_multi_poll(Multi, &WakeWait, 1, SleepMilliseconds(), nullptr);
	bAwake.store(true, std::memory_order_relaxed);
	if ((WakeWait.revents & CURL_WAIT_POLLIN) != 0)
	{
		// One read empties the counter, however many wake-ups it holds.
		uint64_t Count = 0;
		if (read(WakeFd, &Count, sizeof(Count)) < 0)
		{
			// Already empty: the commands are taken at the top of the loop either way.
		}
	}
}
