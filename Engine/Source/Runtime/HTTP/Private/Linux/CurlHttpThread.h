// The transport of the HTTP requests on this platform: one I/O thread of the HTTP module that
// carries every exchange over one libcurl multi handle, and the record of one exchange that the
// thread fills and the ticking thread reads.
//
// Hand-over: the ticking thread builds an exchange's easy handle and gives it to the thread
// (AddExchange); from then on only the thread touches the handle. The thread fills the record's
// payload, headers and status, then publishes bIsReady with release ordering; the ticking thread
// reads those fields only after it saw bIsReady with acquire ordering. After publishing, the thread
// touches only the record's transport (handle, header list, body), which the ticking thread never
// reads once handed over, and then drops its reference. The byte counts for progress are advisory
// and read at any time. CancelExchange asks the thread to drop an exchange; the thread then gives
// the handle back.
//
// A streamed body (an exchange built with a StreamLimit, answered with a 2xx status) is handed over
// piece by piece instead: the thread appends to Streamed under StreamMutex, and the ticking thread
// takes the whole of it in one swap (TakeStreamedBody) on its tick. When the next piece would take
// Streamed past StreamLimit the thread pauses the transfer (libcurl keeps that piece), and the
// ticking thread, having emptied it, asks for the transfer to go on (ResumeExchange); so at most
// StreamLimit bytes (or one piece) wait, and two buffers of that size are reused back and forth.
// Every piece is appended before the outcome is published, so a tick that saw bIsReady and then
// took Streamed has the whole body.
//
// Wake-ups: the thread sleeps in libcurl's poll on its sockets and WakeFd, without a time-out while
// it carries nothing and libcurl has no timer pending (an idle thread never wakes by itself), up to
// libcurl's next timer otherwise. A pusher writes WakeFd only when the thread sleeps (bAwake), Stop
// always; after the last exchange ends the thread waits a few tens of microseconds on the queue
// before it sleeps, so a request made right after a completion is taken without a wake-up.
// Likewise, with exchanges in flight it looks at their sockets for a few tens of microseconds before
// it sleeps, so a near server's answer is read without one; windows that pass without an answer
// make the following waits sleep at once.
//
// Easy handles are reused: the thread resets the handle of an ended exchange, sets on it again the
// options that every exchange sets alike, and keeps it (up to a few) for the next exchange to take,
// so a request costs no handle set-up and tear-down of its own. The reset waits until the thread has
// nothing else to do, so that it never delays an answer.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "HAL/Runnable.h"
#include "String/FString.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include <curl/curl.h>

class FCurlHttpThread;

// A URL parsed as the transport parses it, shared by the exchanges to that URL: the transport
// reads a parse it is given and never changes it (a redirect works on the transport's own copy),
// so one parse serves every exchange, and the last reference frees it (on whichever thread lets go
// last, through the memory functions libcurl made it with).
struct FSharedParsedUrl
{
	CURLU* Parsed = nullptr;
	std::atomic<int32> References{1};

	// Any thread; null is ignored.
	static void Release(FSharedParsedUrl* Shared);
};

// A header field of a request or a response. A request's field named exactly as one of the names
// most requests set (a static table of the request's source) points at the table's literal and
// leaves Name empty, so its name costs no block; any other name is held in Name. Read a request's
// names through GetName.
struct FHttpHeaderField
{
	FString Name;
	FString Value;
	const TCHAR* CommonName = nullptr;
	int32 CommonNameLength = 0;

	FStringView GetName() const { return CommonName ? FStringView(CommonName, CommonNameLength) : FStringView(Name); }
};

// What an exchange set on its easy handle that the handle's give-back must undo besides the options
// every exchange sets.
struct FEasyHandleUse
{
	// The redirects narrowed to https.
	bool bNarrowedRedirects = false;
	// An option whose default only a whole reset brings back (the CA file, a body read from a file).
	bool bNeedsWholeReset = false;
};

class FCurlHttpExchange
{
public:
	FCurlHttpExchange();
	~FCurlHttpExchange();
	FCurlHttpExchange(const FCurlHttpExchange&) = delete;
	FCurlHttpExchange& operator=(const FCurlHttpExchange&) = delete;

	// Ticking thread, after seeing IsReady (acquire).
	bool IsReady() const { return bIsReady.load(std::memory_order_acquire); }
	bool HadError() const { return bHadError.load(std::memory_order_acquire); }
	bool IsHostConnectionFailure() const { return bIsHostConnectionFailure.load(std::memory_order_acquire); }
	// Advisory running totals.
	int32 GetBytesWritten() const { return BytesWritten.load(std::memory_order_relaxed); }
	int32 GetBytesReceived() const { return BytesReceived.load(std::memory_order_relaxed); }

	// Valid once ready without error.
	const TArray<uint8>& GetPayload() const { return Payload; }
	int32 GetResponseCode() const { return ResponseCode; }
	// The response's header fields in order of first arrival, a repeated name folded into one entry
	// (values joined with ", "), a folded line joined to the entry made last (with " "), names
	// compared ignoring ASCII case. Made from the bytes the transport gave on each call.
	TArray<FHttpHeaderField> GetHeaders() const;
	// The value GetHeaders would give the field Name, made alone; empty when there is none.
	FString GetHeaderValue(FStringView Name) const;
	// -1 when the server named no length.
	int64 GetExpectedContentLength() const { return ExpectedContentLength; }

	// Ticking thread, for an exchange built with a StreamLimit: moves the body bytes streamed since
	// the last call into Out (whose bytes are dropped first; its room goes back to the I/O thread
	// for the next pieces). True when the transfer was paused for room and must now be resumed
	// (FCurlHttpThread::ResumeExchange).
	bool TakeStreamedBody(TArray<uint8>& Out);
	bool IsStreamed() const { return StreamLimit > 0; }

	// Transport side: the easy handle's callbacks on the I/O thread. A response's header lines and
	// body bytes as libcurl hands them over (UserData is the exchange); they return the count taken.
	static size_t OnHeaderLine(char* Data, size_t Size, size_t Count, void* UserData);
	static size_t OnBodyData(char* Data, size_t Size, size_t Count, void* UserData);

private:
	friend class FCurlHttpThread;
	friend class FCurlHttpRequest;

	static size_t OnReadBody(char* Buffer, size_t Size, size_t Count, void* UserData);
	// A streamed body's piece: appended for the ticking thread, or the transfer paused for room.
	size_t StreamBodyData(const char* Data, size_t Bytes);
	static int OnTransferProgress(
		void* UserData, curl_off_t DownloadTotal, curl_off_t DownloadNow, curl_off_t UploadTotal, curl_off_t UploadNow);
	// Before each request of the exchange is sent, the first and every redirect: refuses a host
	// outside the allow-list the exchange started with.
	static int OnPreRequest(void* UserData, char* PrimaryIp, char* LocalIp, int PrimaryPort, int LocalPort);

	// Ends the exchange with curl's result: fills the outcome and publishes bIsReady. The transport
	// (handle, header list, body) is released afterwards by the I/O thread, which alone touches it.
	void Finish(int CurlResult);
	// Lets go of the handle (back to Pool when set, freed otherwise), then the parsed URL, the
	// header list and the body file.
	void ReleaseTransport(FCurlHttpThread* Pool = nullptr);

	// A header line kept as the transport gave it: Name and Value are spans of HeaderBytes; a folded
	// line has only a value.
	struct FRawHeaderField
	{
		int32 NameStart = 0;
		int32 NameLength = 0;
		int32 ValueStart = 0;
		int32 ValueLength = 0;
		bool bContinuation = false;
	};
	// Whether the raw field's name is Name, or another raw field's name, ignoring ASCII case as
	// header names do.
	bool RawNameIs(const FRawHeaderField& Field, FStringView Name) const;
	bool RawNamesEqual(const FRawHeaderField& A, const FRawHeaderField& B) const;
	FString RawText(int32 Start, int32 Length) const;
	// Keeps a line's span (of Data) at the end of HeaderBytes.
	void KeepRawField(const ANSICHAR* Data, int32 NameStart, int32 NameLength, int32 ValueStart, int32 ValueLength, bool bContinuation);

	TArray<uint8> Payload;
	// Set before AddExchange: the most streamed body bytes that may wait for the ticking thread; 0
	// keeps the body whole in Payload.
	int32 StreamLimit = 0;
	// I/O thread: the current answer's body streams (a 2xx answer of an exchange with a
	// StreamLimit), and the bytes it has streamed so far.
	bool bStreamingBody = false;
	int64 StreamedTotal = 0;
	// The streamed bytes no tick has taken yet, and whether the transfer is paused for room.
	std::mutex StreamMutex;
	TArray<uint8> Streamed;
	bool bStreamPaused = false;
	// The header lines' bytes and their fields, kept as they came: the ticking thread makes texts of
	// the few it reads (a request reads its "Date", say) rather than the I/O thread of every line.
	TArray<ANSICHAR> HeaderBytes;
	TArray<FRawHeaderField> RawHeaders;
	int32 ResponseCode = 0;
	int64 ExpectedContentLength = -1;
	bool bInHeaderBlock = false;

	std::atomic<int32> BytesWritten{0};
	std::atomic<int32> BytesReceived{0};
	std::atomic<bool> bHadError{false};
	std::atomic<bool> bIsHostConnectionFailure{false};
	std::atomic<bool> bIsReady{false};

	// Built on the ticking thread before AddExchange, then the I/O thread's.
	CURL* Easy = nullptr;
	// The header lines handed to the transport: a list whose nodes and texts live in HeaderBlock
	// (null when there are none).
	curl_slist* HeaderList = nullptr;
	TArray<uint64> HeaderBlock;
	std::string Url;
	// The URL parsed as the transport parses it, handed to it in place of the text (null: the text
	// is handed over). One reference to a parse that exchanges to the same URL share, let go of
	// after the handle has let go of it.
	FSharedParsedUrl* ParsedUrl = nullptr;
	// The module's "AllowedDomains" when the exchange was built (empty: every domain).
	TArray<FString> AllowedDomains;
	// The request body, shared with the request that made it (never changed once made).
	TStrongPtr<const TArray<uint8>> Body;
	std::FILE* BodyFile = nullptr;
	char ErrorText[CURL_ERROR_SIZE] = {};
	// What the exchange set on its handle beyond the options every exchange sets and puts back
	// (see FCurlHttpThread::GiveBackEasyHandle): an https exchange narrows the redirects; a CA file
	// of the module's replaces a default that only a whole reset brings back.
	FEasyHandleUse HandleUse;
};

class FRunnableThread;

class FCurlHttpThread final : public FRunnable
{
public:
	FCurlHttpThread();
	~FCurlHttpThread() override;
	FCurlHttpThread(const FCurlHttpThread&) = delete;
	FCurlHttpThread& operator=(const FCurlHttpThread&) = delete;

	// Starts the thread; false when it could not be started (nothing can then be carried).
	bool Start();
	// Ends every exchange still carried (as failed) and joins the thread. Idempotent.
	void StopAndWait();

	// Any thread. A reset easy handle from the pool, or a new one, either with the options every
	// exchange sets alike (SetCommonOptions) and no other; null when libcurl refused.
	CURL* TakeEasyHandle();
	// Any thread, with a handle outside the multi handle: puts back what its exchange set (Use) and
	// keeps it for a later exchange, or frees it when the pool is full.
	void GiveBackEasyHandle(CURL* Easy, const FEasyHandleUse& Use);
	// Sets the options that are the same for every exchange (protocols, redirects, the exchange's
	// callbacks, progress, TLS checking) on a new or reset handle; the exchange sets the rest (its
	// URL, the callbacks' data, timeouts, verb, body, headers). False when libcurl refused one.
	static bool SetCommonOptions(CURL* Easy);

	// Any thread. A reference to a parse of Url, made as the transport parses the URL text it is
	// given (a scheme guessed where none is written, schemes it does not carry accepted), to be
	// handed to it in place of the text and released (FSharedParsedUrl::Release) after the handle
	// has let go of it; null when it could not be made (the text is then handed over, and the
	// transport parses or refuses it).
	FSharedParsedUrl* AcquireParsedUrl(const std::string& Url);

	// Any thread. The exchange's easy handle is built; the thread starts carrying it.
	void AddExchange(const TStrongPtr<FCurlHttpExchange>& Exchange);
	// Any thread. The thread stops the exchange (if it still carries it) and gives its handle back;
	// the record is not published as ready.
	void CancelExchange(const TStrongPtr<FCurlHttpExchange>& Exchange);
	// Any thread. The thread lets a transfer paused for room in its streamed body go on (nothing
	// when it no longer carries the exchange).
	void ResumeExchange(const TStrongPtr<FCurlHttpExchange>& Exchange);

	// Blocks SIGPIPE on the I/O thread: a TLS write to a peer that went away must not end the
	// process (the transport runs without signal handlers of its own).
	bool Init() override;
	uint32 Run() override;
	void Stop() override;

private:
	enum class ECommand : uint8
	{
		Add,
		Cancel,
		Resume,
	};
	struct FCommand
	{
		TStrongPtr<FCurlHttpExchange> Exchange;
		ECommand Kind = ECommand::Add;
	};

	// Queues a command; wakes the thread only when the queue was empty and the thread is asleep (or
	// on its way to sleep): an awake thread looks at the queue before it sleeps again, and it takes
	// the whole queue at once (one wake-up at most for a batch of requests).
	void PushCommand(const TStrongPtr<FCurlHttpExchange>& Exchange, ECommand Kind);
	// Carries out the queued commands; false when there were none.
	bool TakeCommands();
	// With no exchange left, waits without sleeping for the next command until the hand-over window
	// (HandOverSpinWindowSeconds) past LastWorkSeconds has passed; true when one came (or the
	// thread is stopping).
	bool SpinForWork(double LastWorkSeconds);
	// With exchanges waiting for their answers, looks at their sockets without sleeping for a short
	// window (AnswerSpinWindowSeconds) unless recent windows passed without an answer; true when a
	// socket, a command or the stop came within it.
	bool SpinForAnswer();
	// Sleeps until a socket, a wake-up or one of libcurl's timers needs the thread: with exchanges in
	// flight at most 1 s, with none and no timer of libcurl's pending until a wake-up.
	void SleepForWork();
	// The wait of the next sleep, in milliseconds (see SleepForWork).
	int SleepMilliseconds();
	// Wakes the thread out of its wait through WakeFd: an eventfd costs the waker less than
	// libcurl's own wake-up socket, and the thread empties it with one read.
	void Wake();
	int32 IndexOfExchange(const FCurlHttpExchange* Exchange) const;
	// Takes the exchange out of the multi handle (publishing its outcome when asked) and keeps it
	// in EndedTransports until the thread has nothing else to do.
	void EndExchange(int32 Index, int CurlResult, bool bPublish);
	// Releases the transports of the exchanges that ended (their handles back to the pool).
	void ReleaseEndedTransports();

	CURLM* Multi = nullptr;
	// Watched beside libcurl's sockets in every wait; -1 when it could not be made.
	int WakeFd = -1;
	FRunnableThread* Thread = nullptr;
	std::mutex CommandMutex;
	TArray<FCommand> Commands;
	// Commands.Num(), written under CommandMutex, read without it while the thread spins.
	std::atomic<int32> CommandCount{0};
	// False only while the thread sleeps or is about to: a pusher then writes WakeFd. The thread
	// clears it before its last look at the queue (under CommandMutex) and a pusher reads it after
	// queueing (under the same mutex), so either the pusher sees false and wakes the thread, or the
	// thread's last look finds the command.
	std::atomic<bool> bAwake{true};
	// The I/O thread's batch of commands being carried out (empty between batches).
	TArray<FCommand> TakenCommands;
	std::atomic<bool> bStopping{false};
	// Reset easy handles waiting for an exchange, at most MaxPooledHandles.
	static constexpr int32 MaxPooledHandles = 64;
	std::mutex PoolMutex;
	TArray<CURL*> PooledHandles;
	// The parse of the last URL an exchange was built for, which each exchange to that URL shares:
	// given a parse, the transport copies it where it would otherwise parse the text again, on the
	// I/O thread before the request's first byte (a copy costs about a third of a parse), and
	// requests mostly go to the same few URLs. The thread object holds one reference until another
	// URL replaces it or the object goes, so it is freed with the handles at the latest.
	std::mutex ParsedUrlMutex;
	std::string LastUrlText;
	FSharedParsedUrl* LastParsedUrl = nullptr;
	// Waits that sleep at once before the next answer window is tried, and how many the last window
	// that passed without an answer set (see SpinForAnswer). The I/O thread's own.
	int32 AnswerSpinSkipsLeft = 0;
	int32 AnswerSpinSkips = 0;
	// The I/O thread's own list of the exchanges it carries.
	TArray<TStrongPtr<FCurlHttpExchange>> Active;
	// Exchanges that ended and still hold their transports: released when the thread is about to
	// wait (looking at its queue or sockets, or sleeping), when they reach MaxPooledHandles, and
	// before it ends.
	TArray<TStrongPtr<FCurlHttpExchange>> EndedTransports;
	// The exchanges that ended in the current pass of the thread (empty between passes), kept so
	// that a pass does not allocate it.
	TArray<FCurlHttpExchange*> EndedInPass;
};
