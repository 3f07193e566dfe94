#include "StompFrame.h"

#include "Logging/CoreLogChannels.h"
#include "Logging/LogChannel.h"
#include "Logging/LogRedaction.h"
#include "String/CharConversion.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
struct FCommandEntry
{
	const TCHAR* Text;
	FInternedName FStompNames::*Member;
};

// The commands in the spelling log lines use; received commands are matched against these alone.
constexpr FCommandEntry Commands[] = {
	{u"Connect", &FStompNames::Connect},
	{u"Stomp", &FStompNames::Stomp},
	{u"Connected", &FStompNames::Connected},
	{u"Send", &FStompNames::Send},
	{u"Subscribe", &FStompNames::Subscribe},
	{u"Unsubscribe", &FStompNames::Unsubscribe},
	{u"Begin", &FStompNames::Begin},
	{u"Commit", &FStompNames::Commit},
	{u"Abort", &FStompNames::Abort},
	{u"Ack", &FStompNames::Ack},
	{u"Nack", &FStompNames::Nack},
	{u"Disconnect", &FStompNames::Disconnect},
	{u"Message", &FStompNames::Message},
	{u"Receipt", &FStompNames::Receipt},
	{u"Error", &FStompNames::Error},
};

FStompNames MakeNames()
{
	FStompNames Names;
	for (const FCommandEntry& Entry : Commands)
	{
		Names.*Entry.Member = FInternedName::FromWide(Entry.Text);
	}
	Names.AcceptVersion = FInternedName::FromWide(u"accept-version");
	Names.AckHeader = FInternedName::FromWide(u"ack");
	Names.ContentLength = FInternedName::FromWide(u"content-length");
	Names.ContentType = FInternedName::FromWide(u"content-type");
	Names.Destination = FInternedName::FromWide(u"destination");
	Names.HeartBeat = FInternedName::FromWide(u"heart-beat");
	Names.Host = FInternedName::FromWide(u"host");
	Names.Id = FInternedName::FromWide(u"id");
	Names.Login = FInternedName::FromWide(u"login");
	Names.MessageHeader = FInternedName::FromWide(u"message");
	Names.MessageId = FInternedName::FromWide(u"message-id");
	Names.Passcode = FInternedName::FromWide(u"passcode");
	Names.ReceiptHeader = FInternedName::FromWide(u"receipt");
	Names.ReceiptId = FInternedName::FromWide(u"receipt-id");
	Names.Session = FInternedName::FromWide(u"session");
	Names.Server = FInternedName::FromWide(u"server");
	Names.Subscription = FInternedName::FromWide(u"subscription");
	Names.Transaction = FInternedName::FromWide(u"transaction");
	Names.Version = FInternedName::FromWide(u"version");
	Names.Authorization = FInternedName::FromWide(u"authorization");
	return Names;
}

const TCHAR* FindCommandText(FInternedName Command)
{
	if (Command.IsNone())
	{
		return u"HEARTBEAT";
	}
	const FStompNames& Names = FStompNames::Get();
	for (const FCommandEntry& Entry : Commands)
	{
		if (Names.*Entry.Member == Command)
		{
			return Entry.Text;
		}
	}
	return nullptr;
}

bool IsCommand(FInternedName Name)
{
	return !Name.IsNone() && FindCommandText(Name) != nullptr;
}

// The headers a received frame must carry, in the order they are checked.
void RequiredHeaders(FInternedName Command, FInternedName (&Out)[3], int32& OutCount)
{
	const FStompNames& N = FStompNames::Get();
	OutCount = 0;
	auto Need = [&](FInternedName Header) { Out[OutCount++] = Header; };
	if (Command == N.Connect || Command == N.Stomp)
	{
		Need(N.AcceptVersion);
		Need(N.Host);
	}
	else if (Command == N.Connected)
	{
		Need(N.Version);
	}
	else if (Command == N.Send)
	{
		Need(N.Destination);
	}
	else if (Command == N.Subscribe)
	{
		Need(N.Destination);
		Need(N.Id);
	}
	else if (Command == N.Unsubscribe || Command == N.Ack || Command == N.Nack)
	{
		Need(N.Id);
	}
	else if (Command == N.Begin || Command == N.Commit || Command == N.Abort)
	{
		Need(N.Transaction);
	}
	else if (Command == N.Message)
	{
		Need(N.Destination);
		Need(N.MessageId);
		Need(N.Subscription);
	}
	else if (Command == N.Receipt)
	{
		Need(N.ReceiptId);
	}
}

// CONNECT and CONNECTED are written and read without escaping, so that 1.0 peers read them; 1.0
// has no escaping at all.
bool UsesEscaping(FInternedName Command, EStompVersion Version)
{
	const FStompNames& N = FStompNames::Get();
	return Version != EStompVersion::V10 && Command != N.Connect && Command != N.Connected;
}

// The names a received header is kept under in the frame's map; every other name stays plain text.
bool IsStompHeaderName(FInternedName Name)
{
	if (Name.IsNone())
	{
		return false;
	}
	const FStompNames& N = FStompNames::Get();
	for (const FInternedName Known : {N.AcceptVersion, N.AckHeader, N.ContentLength, N.ContentType, N.Destination,
			 N.HeartBeat, N.Host, N.Id, N.Login, N.MessageHeader, N.MessageId, N.Passcode, N.ReceiptHeader, N.ReceiptId,
			 N.Session, N.Server, N.Subscription, N.Transaction, N.Version, N.Authorization})
	{
		if (Known == Name)
		{
			return true;
		}
	}
	return false;
}

// A received frame may carry this many headers; a peer cannot make one hold more.
constexpr int32 MaxReceivedHeaders = 10000;

// Whether two header names that are no STOMP names are the same name. Header names are
// case-sensitive: "X-Zelk-Source" is not the service's "x-zelk-source", and a frame carrying both
// keeps both, so a mark in another case can never stand in for the service's own.
bool IsSameTextHeaderName(const FString& A, const FString& B)
{
	return FStringView(*A, A.Len()).Equals(FStringView(*B, B.Len()), ESearchCase::CaseSensitive);
}

// The text header names of one received frame, compared exactly (the caseless hash only picks the
// bucket: names equal exactly hash alike).
struct FTextHeaderNameTraits
{
	static uint32 Hash(const FString& Key) { return HashStringCaseless(Key); }
	static bool Equals(const FString& A, const FString& B) { return IsSameTextHeaderName(A, B); }
};

void AppendUtf8(TArray<uint8>& Out, const FString& Text)
{
	const int32 Units = Text.Len();
	if (Units == 0)
	{
		return;
	}
	const int64 Bytes = MeasureWideAsUtf8(*Text, Units);
	const int32 Start = Out.Num();
	Out.AddUninitialized(static_cast<int32>(Bytes));
	WideToUtf8Chars(reinterpret_cast<UTF8CHAR*>(Out.GetData() + Start), Bytes, *Text, Units);
}

void AppendEscaped(TArray<uint8>& Out, const FString& Text, bool bEscape, bool bEscapeCr = true)
{
	const int32 Start = Out.Num();
	AppendUtf8(Out, Text);
	if (!bEscape)
	{
		return;
	}
	int32 Specials = 0;
	for (int32 Index = Start; Index < Out.Num(); ++Index)
	{
		const uint8 Byte = Out[Index];
		Specials += (Byte == '\n' || Byte == '\\' || Byte == ':' || (bEscapeCr && Byte == '\r')) ? 1 : 0;
	}
	if (Specials == 0)
	{
		return;
	}
	// Widen in place from the back: every special byte becomes two.
	const int32 OldEnd = Out.Num();
	Out.AddUninitialized(Specials);
	uint8* Data = Out.GetData();
	int32 Write = Out.Num();
	for (int32 Read = OldEnd - 1; Read >= Start; --Read)
	{
		const uint8 Byte = Data[Read];
		uint8 Letter = 0;
		switch (Byte)
		{
		case '\n': Letter = 'n'; break;
		case '\\': Letter = '\\'; break;
		case ':': Letter = 'c'; break;
		case '\r': Letter = bEscapeCr ? 'r' : 0; break;
		default: break;
		}
		if (Letter != 0)
		{
			Data[--Write] = Letter;
			Data[--Write] = '\\';
		}
		else
		{
			Data[--Write] = Byte;
		}
	}
}

void AppendCaseMapped(TArray<uint8>& Out, FInternedName Name, bool bUpper, bool bEscape, bool bEscapeCr = true)
{
	FString Text = Name.ToString();
	if (bUpper)
	{
		Text.UpperCaseInPlace();
	}
	else
	{
		Text.LowerCaseInPlace();
	}
	AppendEscaped(Out, Text, bEscape, bEscapeCr);
}

bool IsSecretHeader(FInternedName Name)
{
	const FStompNames& N = FStompNames::Get();
	return Name == N.Login || Name == N.Passcode || Name == N.Authorization;
}

// What a frame log line shows: the command and headers as written (secret values redacted), and
// the body as its length only.
FString DescribeFrame(const FStompFrame& Frame)
{
	FString Text = Frame.Command.ToString().ToUpper();
	Text += u"\n";
	for (const auto& Header : Frame.Headers)
	{
		Text += Header.Key.ToString().ToLower();
		Text += u":";
		Text += IsSecretHeader(Header.Key) ? FString(RedactedText) : Header.Value;
		Text += u"\n";
	}
	Text.AppendFormatted(u"\n<%d bytes>", Frame.Body.Num());
	return Text;
}

// strtol's reading of a base-10 number: leading blanks, an optional sign, digits; no digits gives 0.
// Saturates instead of wrapping.
int64 ReadDecimal(const FString& Value)
{
	const FWideToNarrow Narrow(*Value);
	const long long Parsed = std::strtoll(Narrow.Get(), nullptr, 10);
	return static_cast<int64>(Parsed);
}

// ReadToken, also telling where the first colon that was written as a colon (not as \c) landed in
// the text, so that a header name may hold an escaped colon.
bool ReadTokenImpl(const uint8* Data, int64 Length, int64& OutConsumed, TArray<uint8>& OutText, bool bLineMode,
	bool bUnescape, int32* OutFirstColon, bool bCrEscape = true)
{
	OutConsumed = 0;
	OutText.Reset();
	if (OutFirstColon)
	{
		*OutFirstColon = -1;
	}
	if (!Data || Length <= 0)
	{
		return false;
	}
	if (!bLineMode && !bUnescape)
	{
		// The common body read: one scan for the terminator.
		const void* Nul = std::memchr(Data, 0, static_cast<size_t>(Length));
		if (!Nul)
		{
			return false;
		}
		const int64 Count = static_cast<const uint8*>(Nul) - Data + 1;
		if (Count > INT32_MAX)
		{
			return false;
		}
		OutText.Append(Data, static_cast<int32>(Count));
		OutConsumed = Count;
		return true;
	}
	// Ordinary bytes are copied in runs; only the bytes that end, escape or split a token are
	// looked at one by one.
	int64 RunStart = 0;
	for (int64 Index = 0; Index < Length; ++Index)
	{
		const uint8 Byte = Data[Index];
		const bool bSpecial = Byte == 0 || (bUnescape && Byte == '\\') ||
							  (bLineMode && (Byte == '\n' || Byte == '\r' || Byte == ':'));
		if (!bSpecial)
		{
			continue;
		}
		const int64 Run = Index - RunStart;
		if (static_cast<int64>(OutText.Num()) + Run > static_cast<int64>(INT32_MAX) - 3)
		{
			break;
		}
		OutText.Append(Data + RunStart, static_cast<int32>(Run));
		if (bUnescape && Byte == '\\')
		{
			if (++Index >= Length)
			{
				break;
			}
			uint8 Decoded = 0;
			switch (Data[Index])
			{
			case '\\': Decoded = '\\'; break;
			case 'c': Decoded = ':'; break;
			case 'n': Decoded = '\n'; break;
			case 'r':
				if (!bCrEscape)
				{
					// 1.1 has no \r: an escape it does not define is an error.
					OutText.Reset();
					return false;
				}
				Decoded = '\r';
				break;
			default:
				OutText.Reset();
				return false;
			}
			OutText.Add(Decoded);
			RunStart = Index + 1;
			continue;
		}
		if (!bLineMode)
		{
			// Byte is the terminating NUL.
			OutText.Add(0);
			OutConsumed = Index + 1;
			return true;
		}
		if (Byte == 0)
		{
			break;
		}
		if (Byte == '\n' || (Byte == '\r' && Index + 1 < Length && Data[Index + 1] == '\n'))
		{
			OutConsumed = Index + (Byte == '\r' ? 2 : 1);
			OutText.Add('\n');
			OutText.Add(0);
			return true;
		}
		if (Byte == '\r' && Index + 1 >= Length)
		{
			break;
		}
		if (Byte == ':' && OutFirstColon && *OutFirstColon == -1)
		{
			*OutFirstColon = OutText.Num();
		}
		// A colon, or a CR that does not end the line.
		OutText.Add(Byte);
		RunStart = Index + 1;
	}
	OutText.Reset();
	OutConsumed = 0;
	return false;
}
} // namespace

const FStompNames& FStompNames::Get()
{
	// Made once and kept for the life of the process: parsers on any client may ask at any time,
	// also while the process exits.
	static const FStompNames* Names = new FStompNames(MakeNames());
	return *Names;
}

FString StompCommandText(FInternedName Command)
{
	const TCHAR* Text = FindCommandText(Command);
	return Text ? FString(Text) : Command.ToString();
}

FStompFrame::FStompFrame(FInternedName InCommand, const FStompHeaders& InHeaders, const TArray<uint8>& InBody)
	: Command(InCommand)
	, Headers(InHeaders)
	, Body(InBody)
{
	const FInternedName ContentLength = FStompNames::Get().ContentLength;
	if (!Body.IsEmpty() && !Headers.Find(ContentLength))
	{
		Headers.Put(ContentLength, Int32ToString(Body.Num()));
	}
}

FString FStompMessage::GetBodyAsString() const
{
	return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Frame->Body.GetData()), Frame->Body.Num());
}

FString FStompMessage::GetHeader(const FString& Name) const
{
	// A name the frame holds among its other headers is not a STOMP name (the parser sorted it by
	// the same test): found there, it needs no name lookup.
	for (const FStompTextHeader& Header : Frame->OtherHeaders)
	{
		if (IsSameTextHeaderName(Header.Name, Name))
		{
			return Header.Value;
		}
	}
	const FInternedName Known = FInternedName::FromWide(*Name, EInternMode::FindOnly);
	return IsStompHeaderName(Known) ? HeaderOrEmpty(Frame->Headers, Known) : FString();
}

FString FStompMessage::GetSubscriptionId() const
{
	return HeaderOrEmpty(Frame->Headers, FStompNames::Get().Subscription);
}

FString FStompMessage::GetDestination() const
{
	return HeaderOrEmpty(Frame->Headers, FStompNames::Get().Destination);
}

FString FStompMessage::GetMessageId() const
{
	return HeaderOrEmpty(Frame->Headers, FStompNames::Get().MessageId);
}

FString FStompMessage::GetAckId() const
{
	return HeaderOrEmpty(Frame->Headers, FStompNames::Get().AckHeader);
}

bool FStompParser::CanEncode(const FStompFrame& Frame, EStompVersion Version)
{
	if (Frame.Command.IsNone() || UsesEscaping(Frame.Command, Version))
	{
		return true;
	}
	auto Breaks = [](const FString& Text, bool bName) {
		for (int32 Index = 0; Index < Text.Len(); ++Index)
		{
			const TCHAR Unit = (*Text)[Index];
			if (Unit == u'\n' || Unit == u'\r' || Unit == 0 || (bName && Unit == u':'))
			{
				return true;
			}
		}
		return false;
	};
	for (const auto& Header : Frame.Headers)
	{
		if (Breaks(Header.Key.ToString(), true) || Breaks(Header.Value, false))
		{
			return false;
		}
	}
	return true;
}

void FStompParser::EncodeFrame(const FStompFrame& Frame, TArray<uint8>& Out, EStompVersion Version)
{
	if (Frame.Command.IsNone())
	{
		if (Frame.Headers.Num() != 0)
		{
			QNV_LOG(LogStomp, Warning, u"Ignoring header fields for heartbeat frame.");
		}
		if (!Frame.Body.IsEmpty())
		{
			QNV_LOG(LogStomp, Warning, u"Ignoring body for heartbeat frame.");
		}
		Out.Add('\n');
		return;
	}
	const bool bEscape = UsesEscaping(Frame.Command, Version);
	const bool bEscapeCr = Version == EStompVersion::V12;
	AppendCaseMapped(Out, Frame.Command, /*bUpper=*/true, /*bEscape=*/false);
	Out.Add('\n');
	for (const auto& Header : Frame.Headers)
	{
		AppendCaseMapped(Out, Header.Key, /*bUpper=*/false, bEscape, bEscapeCr);
		Out.Add(':');
		AppendEscaped(Out, Header.Value, bEscape, bEscapeCr);
		Out.Add('\n');
	}
	Out.Add('\n');
	Out.Append(Frame.Body.GetData(), Frame.Body.Num());
	Out.Add(0);
	// The whole frame would show CONNECT credentials and message bodies: the line shows the frame
	// with those replaced.
	if (LogStomp.Allows(EVerbosity::VeryVerbose))
	{
		QNV_LOG(LogStomp, VeryVerbose, u"Sending Stomp message. Body=[%s]", *DescribeFrame(Frame));
	}
}

bool FStompParser::ReadToken(const uint8* Data, int64 Length, int64& OutConsumed, TArray<uint8>& OutText,
	bool bLineMode, bool bUnescape)
{
	return ReadTokenImpl(Data, Length, OutConsumed, OutText, bLineMode, bUnescape, nullptr);
}

bool FStompParser::ReadHeaders(FStompFrame& Frame, const uint8* Data, int64 Length, int64& Offset)
{
	const FStompNames& Names = FStompNames::Get();
	// Heart-beat: a lone LF or CR LF where a frame would start.
	if (Data[Offset] == '\n' || (Data[Offset] == '\r' && Offset + 1 < Length && Data[Offset + 1] == '\n'))
	{
		Offset += Data[Offset] == '\n' ? 1 : 2;
		Frame.bHeadersComplete = true;
		Frame.bFrameComplete = true;
		return true;
	}

	int64 Consumed = 0;
	if (!ReadToken(Data + Offset, Length - Offset, Consumed, Token, /*bLineMode=*/true, /*bUnescape=*/false))
	{
		QNV_LOG(LogStomp, Warning, u"Unable to read stomp frame command name");
		return false;
	}
	Offset += Consumed;
	// The text without its LF and zero byte.
	const FString CommandText = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Token.GetData()), Token.Num() - 2);
	// Looked up without storing: an unknown command must not grow the name pool.
	const FInternedName Command =
		CommandText.IsEmpty() ? FInternedName() : FInternedName::FromWide(*CommandText, EInternMode::FindOnly);
	if (!IsCommand(Command))
	{
		QNV_LOG(LogStomp, Warning, u"Unknown stomp command '%s' received", *CommandText);
		return false;
	}
	Frame.Command = Command;
	const TCHAR* const PrintedCommand = FindCommandText(Command);

	const bool bUnescape = UsesEscaping(Command, Version);
	int32 HeaderCount = 0;
	// The other names seen so far (compared exactly): a repeated one keeps its first value.
	THashMap<FString, bool, FTextHeaderNameTraits> OtherNames;
	for (;;)
	{
		if (Offset >= Length)
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' headers ended unexpectedly", PrintedCommand);
			return false;
		}
		int32 Colon = -1;
		if (!ReadTokenImpl(Data + Offset, Length - Offset, Consumed, Token, /*bLineMode=*/true, bUnescape, &Colon,
				Version == EStompVersion::V12))
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' received with invalid header", PrintedCommand);
			return false;
		}
		Offset += Consumed;
		const int32 LineLength = Token.Num() - 2;
		if (LineLength == 0)
		{
			break;
		}
		// A name is needed; an empty value is a value (1.2 allows it).
		if (Colon <= 0 || ++HeaderCount > MaxReceivedHeaders)
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' received with invalid header", PrintedCommand);
			return false;
		}
		const UTF8CHAR* Line = reinterpret_cast<const UTF8CHAR*>(Token.GetData());
		const FString NameText = Utf8ToFString(Line, Colon);
		// Looked up, never added: a name a peer makes up stays a plain text of this frame.
		const FInternedName Name = FInternedName::FromWide(*NameText, EInternMode::FindOnly);
		if (IsStompHeaderName(Name))
		{
			// A repeated header: the first value wins.
			if (!Frame.Headers.Find(Name))
			{
				Frame.Headers.Put(Name, Utf8ToFString(Line + Colon + 1, LineLength - Colon - 1));
			}
		}
		else
		{
			if (!OtherNames.Find(NameText))
			{
				OtherNames.Put(NameText, true);
				Frame.OtherHeaders.Add(FStompTextHeader{NameText, Utf8ToFString(Line + Colon + 1, LineLength - Colon - 1)});
			}
		}
	}

	FInternedName Required[3];
	int32 RequiredCount = 0;
	RequiredHeaders(Command, Required, RequiredCount);
	for (int32 Index = 0; Index < RequiredCount; ++Index)
	{
		if (!Frame.Headers.Find(Required[Index]))
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' missing required header '%s'", PrintedCommand,
				*Required[Index].ToString().ToLower());
			return false;
		}
	}
	// A body must fit the frame's byte array; a larger "content-length" cannot be honoured.
	if (const FString* ContentLength = Frame.Headers.Find(Names.ContentLength))
	{
		const int64 Announced = ReadDecimal(*ContentLength);
		if (Announced > static_cast<int64>(INT32_MAX) - 1)
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' received with invalid header", PrintedCommand);
			return false;
		}
		if (Announced > MaxFrameBytes)
		{
			bPassedFrameLimit = true;
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' announces a body of %lld bytes, more than the limit of %lld",
				PrintedCommand, static_cast<long long>(Announced), static_cast<long long>(MaxFrameBytes));
			return false;
		}
	}
	Frame.bHeadersComplete = true;
	return true;
}

bool FStompParser::ReadBody(FStompFrame& Frame, const uint8* Data, int64 Length, int64& Offset)
{
	const FStompNames& Names = FStompNames::Get();
	if (const FString* ContentLength = Frame.Headers.Find(Names.ContentLength))
	{
		int64 Missing = ReadDecimal(*ContentLength) - Frame.Body.Num();
		Missing = Missing < 0 ? 0 : Missing;
		const int64 Available = Length - Offset;
		const int64 Taken = Missing < Available ? Missing : Available;
		Frame.Body.Append(Data + Offset, static_cast<int32>(Taken));
		Offset += Taken;
		if (Offset >= Length)
		{
			// The rest of the body, or its terminator, comes with the next call.
			return true;
		}
		if (Data[Offset] != 0)
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' was missing body null-terminator",
				FindCommandText(Frame.Command));
			return false;
		}
		++Offset;
	}
	else
	{
		int64 Consumed = 0;
		if (!ReadToken(Data + Offset, Length - Offset, Consumed, Token, /*bLineMode=*/false, /*bUnescape=*/false))
		{
			QNV_LOG(LogStomp, Warning, u"Stomp command '%s' was missing body null-terminator",
				FindCommandText(Frame.Command));
			return false;
		}
		Offset += Consumed;
		Frame.Body.Append(Token.GetData(), Token.Num() - 1);
	}
	// End-of-line bytes may follow the terminator.
	while (Offset < Length)
	{
		if (Data[Offset] == '\n')
		{
			++Offset;
		}
		else if (Data[Offset] == '\r' && Offset + 1 < Length && Data[Offset + 1] == '\n')
		{
			Offset += 2;
		}
		else
		{
			break;
		}
	}
	Frame.bFrameComplete = true;
	return true;
}

bool FStompParser::ProcessData(const uint8* Data, int64 Length)
{
	bPassedFrameLimit = false;
	int64 Offset = 0;
	while (Data && Offset < Length)
	{
		if (!PendingFrame)
		{
			PendingFrame = MakeStrong<FStompFrame>();
		}
		FStompFrame& Frame = *PendingFrame;
		if (!Frame.bHeadersComplete)
		{
			if (!ReadHeaders(Frame, Data, Length, Offset))
			{
				PendingFrame = nullptr;
				return false;
			}
			if (!Frame.bFrameComplete && Offset >= Length)
			{
				return true;
			}
		}
		if (!Frame.bFrameComplete && !ReadBody(Frame, Data, Length, Offset))
		{
			PendingFrame = nullptr;
			return false;
		}
		if (Frame.bFrameComplete)
		{
			// The slot is emptied first: the callback may end this parser's owner's interest in it.
			TStrongPtr<FStompFrame> Finished = std::move(PendingFrame);
			PendingFrame = nullptr;
			if (OnFrame.IsSet())
			{
				OnFrame.Invoke(Finished);
			}
		}
	}
	return true;
}

FString HeaderOrEmpty(const FStompHeaders& Headers, FInternedName Name)
{
	const FString* Value = Headers.Find(Name);
	return Value ? *Value : FString();
}
