// STOMP frames as the messaging connections speak them inside WebSocket text frames: how a frame is
// held, written to bytes and cut out of received bytes, and the read-only view that subscription
// callbacks get. Header escaping follows the negotiated version: none in 1.0, \\ \c \n in 1.1,
// and \r too in 1.2 (the default until a version is negotiated).
//
// Wire form of a frame:
//   COMMAND LF
//   name:value LF        (repeated; ":" LF CR "\" escaped as \c \n \r \\ except in CONNECT/CONNECTED)
//   LF
//   body bytes NUL       (exactly "content-length" bytes when that header is present)
// A lone LF (or CR LF) between frames is a heart-beat. Received lines may end in CR LF.
//
// Frames and parsers belong to one thread at a time (the client's ticking thread); the names may be
// read from any thread.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Misc/InternedName.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

// Header name to value; iteration runs in insertion order, and putting a present name replaces its
// value in its place. Frames never remove headers.
using FStompHeaders = THashMap<FInternedName, FString>;

// The value of the header Name, or the empty text when Headers has none.
FString HeaderOrEmpty(const FStompHeaders& Headers, FInternedName Name);

// The protocol version a connection speaks; it decides the header escaping.
enum class EStompVersion : uint8
{
	V10,
	V11,
	V12,
};

// A received header whose name is none of the STOMP names: kept as plain text, so that names a peer
// makes up never enter the process-wide name table. Its name is compared exactly: a frame keeps the
// first value of each name, and "X-Kind" and "x-kind" are two names.
struct FStompTextHeader
{
	FString Name;
	FString Value;
};

// The command and header names, made once on first use. Names compare without regard to ASCII
// case; the heart-beat pseudo command is the empty name.
struct FStompNames
{
	static const FStompNames& Get();

	FInternedName Heartbeat;
	FInternedName Connect, Stomp, Connected, Send, Subscribe, Unsubscribe, Begin, Commit, Abort, Ack, Nack,
		Disconnect, Message, Receipt, Error;
	FInternedName AcceptVersion, AckHeader, ContentLength, ContentType, Destination, HeartBeat, Host, Id, Login,
		MessageHeader, MessageId, Passcode, ReceiptHeader, ReceiptId, Session, Server, Subscription, Transaction,
		Version;
	// Not a STOMP header: its value never reaches a log line either.
	FInternedName Authorization;
};

// A command's text for log lines in the spelling of the command list ("Subscribe"), "HEARTBEAT"
// for the pseudo command; a name that is no command prints its own text.
FString StompCommandText(FInternedName Command);

struct FStompFrame
{
	FStompFrame() = default;
	// Copies the fields; a non-empty body without "content-length" gains that header (the body's
	// length in decimal) after the given ones.
	FStompFrame(FInternedName InCommand, const FStompHeaders& InHeaders, const TArray<uint8>& InBody);

	FInternedName Command;
	// The STOMP headers (FStompNames); a received frame keeps every other header in OtherHeaders.
	FStompHeaders Headers;
	TArray<FStompTextHeader> OtherHeaders;
	TArray<uint8> Body;
	// The command line and every header line have been read.
	bool bHeadersComplete = false;
	// The body and its terminating zero byte have been read.
	bool bFrameComplete = false;
};

// The view of a received frame given to subscription callbacks; valid during the callback, and it
// keeps the frame alive for as long as it lives.
class IStompMessage
{
public:
	// The headers named by FStompNames; a header of any other name is read with GetHeader.
	virtual const FStompHeaders& GetHeaders() const = 0;
	// The value of the header Name, or an empty string. A STOMP name (FStompNames) is matched as the
	// frame's map matches it, ignoring ASCII case; any other name exactly, since header names are
	// case-sensitive ("X-Kind" is not "x-kind"). A name the frame repeats gives its first value.
	virtual FString GetHeader(const FString& Name) const = 0;
	// The body decoded from UTF-8; empty for an empty body.
	virtual FString GetBodyAsString() const = 0;
	virtual const uint8* GetRawBody() const = 0;
	virtual int64 GetRawBodySize() const = 0;
	// The body's bytes (those GetRawBody points at, which never change once the frame is raised),
	// kept alive for as long as the answer lives: a reader that keeps them past the call holds this
	// instead of a copy.
	virtual TStrongPtr<const TArray<uint8>> ShareRawBody() const = 0;
	// The header's value, or an empty string.
	virtual FString GetSubscriptionId() const = 0;
	virtual FString GetDestination() const = 0;
	virtual FString GetMessageId() const = 0;
	virtual FString GetAckId() const = 0;
	virtual ~IStompMessage() = default;
};

// The view over one received frame.
class FStompMessage final : public IStompMessage
{
public:
	explicit FStompMessage(TStrongPtr<FStompFrame> InFrame)
		: Frame(std::move(InFrame))
	{
	}

	const FStompHeaders& GetHeaders() const override { return Frame->Headers; }
	FString GetHeader(const FString& Name) const override;
	FString GetBodyAsString() const override;
	const uint8* GetRawBody() const override { return Frame->Body.GetData(); }
	int64 GetRawBodySize() const override { return Frame->Body.Num(); }
	TStrongPtr<const TArray<uint8>> ShareRawBody() const override { return TStrongPtr<const TArray<uint8>>(Frame, &Frame->Body); }
	FString GetSubscriptionId() const override;
	FString GetDestination() const override;
	FString GetMessageId() const override;
	FString GetAckId() const override;

private:
	TStrongPtr<FStompFrame> Frame;
};

// Writes frames and cuts received bytes into frames. A parser keeps the unfinished frame between
// ProcessData calls and hands each finished frame to its callback, on the calling thread, before
// ProcessData returns. Every refusal is logged once in "LogStomp" at Warning.
class FStompParser
{
public:
	using FOnFrame = TCallable<void(const TStrongPtr<FStompFrame>&)>;

	explicit FStompParser(FOnFrame InOnFrame = FOnFrame())
		: OnFrame(std::move(InOnFrame))
	{
	}

	// Appends the frame's bytes to Out: a heart-beat is the single byte LF (its headers and body
	// are dropped with a warning); nothing follows the final NUL and no CR is ever written. Headers
	// are escaped as Version has it (never in CONNECT and CONNECTED). When "LogStomp" is at
	// VeryVerbose the frame is logged with secret header values redacted and the body as its length.
	static void EncodeFrame(const FStompFrame& Frame, TArray<uint8>& Out, EStompVersion Version = EStompVersion::V12);
	// Whether every header of the frame can be written in Version: where no escaping applies (1.0,
	// CONNECT, CONNECTED) a line break or NUL would end the line early and pose as headers of its
	// own, and a colon in a name would move the split.
	static bool CanEncode(const FStompFrame& Frame, EStompVersion Version);

	// Reads one token from Data, one byte at a time. Line mode: a line ends at LF or CR LF (a CR
	// not followed by LF stays in the text), a NUL fails; the text gets LF and a zero byte appended.
	// Body mode: the text ends with (and includes) the first NUL. bUnescape decodes \\ \c \n \r and
	// fails on any other escape. Running out of bytes fails. On failure OutConsumed is 0 and
	// OutText empty; on success OutConsumed counts the bytes read, terminator included.
	static bool ReadToken(const uint8* Data, int64 Length, int64& OutConsumed, TArray<uint8>& OutText,
		bool bLineMode, bool bUnescape);

	// Parses the bytes of one received WebSocket frame. Command and header lines must arrive within
	// one call; a body with "content-length" may span calls. Returns false on a refusal: the
	// unfinished frame is dropped and the rest of the bytes are ignored.
	bool ProcessData(const uint8* Data, int64 Length);

	// Drops the unfinished frame.
	void Reset() { PendingFrame = nullptr; }
	// The version received headers are unescaped for (1.2 until set).
	void SetVersion(EStompVersion InVersion) { Version = InVersion; }
	// The largest body a frame may announce in "content-length"; a larger one is refused.
	void SetMaxFrameBytes(int64 InMaxFrameBytes) { MaxFrameBytes = InMaxFrameBytes; }
	// Whether the last refusal was of a frame past that limit.
	bool PassedFrameLimit() const { return bPassedFrameLimit; }
	const TStrongPtr<FStompFrame>& GetPendingFrame() const { return PendingFrame; }

private:
	bool ReadHeaders(FStompFrame& Frame, const uint8* Data, int64 Length, int64& Offset);
	bool ReadBody(FStompFrame& Frame, const uint8* Data, int64 Length, int64& Offset);

	TStrongPtr<FStompFrame> PendingFrame;
	FOnFrame OnFrame;
	EStompVersion Version = EStompVersion::V12;
	bool bPassedFrameLimit = false;
	int64 MaxFrameBytes = static_cast<int64>(INT32_MAX) - 1;
	// Scratch for the token being read, kept to avoid an allocation per line.
	TArray<uint8> Token;
};
