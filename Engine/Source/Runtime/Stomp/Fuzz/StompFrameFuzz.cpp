// Received STOMP bytes, as a server could send them. Input layout: the first byte's low three bits
// give a number of cuts N, the next N bytes choose where the rest is cut into ProcessData calls
// (each at that fraction of what is left). Properties:
//   - parsing never reads outside the bytes, and every dispatched frame is complete, with a command
//     of the list (or the heart-beat) and its required headers;
//   - a refusal leaves no unfinished frame;
//   - the same holds for the bytes parsed in one call;
//   - a frame built from the bytes (a command chosen by them, headers and a body cut from them),
//     written and parsed back, gives the same command, headers and body.
#include "StompFrame.h"
#include "FuzzRequire.h"
#include "FuzzSetUp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// Takes the refusal lines on the master thread, so the hub hands them on at once instead of
// keeping them for a device that never comes.
void InstallDevice()
{
	static const bool bInstalled = [] {
		DiscardFuzzLogLines();
		return true;
	}();
	(void)bInstalled;
}

void CheckFrame(const FStompFrame& Frame)
{
	Require(Frame.bHeadersComplete && Frame.bFrameComplete);
	const FStompNames& N = FStompNames::Get();
	if (Frame.Command.IsNone())
	{
		Require(Frame.Headers.Num() == 0 && Frame.Body.IsEmpty());
		return;
	}
	Require(Frame.Command == N.Connect ||
			Frame.Command == N.Stomp || Frame.Command == N.Connected || Frame.Command == N.Send ||
			Frame.Command == N.Subscribe || Frame.Command == N.Unsubscribe || Frame.Command == N.Begin ||
			Frame.Command == N.Commit || Frame.Command == N.Abort || Frame.Command == N.Ack || Frame.Command == N.Nack ||
			Frame.Command == N.Disconnect || Frame.Command == N.Message || Frame.Command == N.Receipt ||
			Frame.Command == N.Error);
	if (Frame.Command == N.Message)
	{
		Require(Frame.Headers.Find(N.Destination) && Frame.Headers.Find(N.MessageId) && Frame.Headers.Find(N.Subscription));
	}
	if (Frame.Command == N.Receipt)
	{
		Require(Frame.Headers.Find(N.ReceiptId) != nullptr);
	}
	for (const auto& Header : Frame.Headers)
	{
		Require(!Header.Key.IsNone());
	}
	for (const FStompTextHeader& Header : Frame.OtherHeaders)
	{
		Require(!Header.Name.IsEmpty());
	}
}

void ParseInCalls(const uint8_t* Cuts, size_t CutCount, const uint8_t* Data, size_t Size)
{
	FStompParser Parser([](const TStrongPtr<FStompFrame>& Frame) { CheckFrame(*Frame); });
	size_t Offset = 0;
	for (size_t Cut = 0; Cut <= CutCount && Offset <= Size; ++Cut)
	{
		const size_t Left = Size - Offset;
		const size_t Length = Cut == CutCount ? Left : Left * Cuts[Cut] / 255;
		if (!Parser.ProcessData(Data + Offset, static_cast<int64>(Length)))
		{
			Require(!Parser.GetPendingFrame().IsValid());
			return;
		}
		Offset += Length;
	}
}

// Text for a header from the bytes: printable ASCII and the four bytes that need escaping; without
// escaping (CONNECT, CONNECTED) the line bytes are left out, as such frames cannot carry them.
FString TextOf(const uint8_t* Data, size_t Size, bool bEscaped)
{
	FString Text;
	for (size_t Index = 0; Index < Size; ++Index)
	{
		const uint8_t Byte = Data[Index];
		if (Byte == '\n' || Byte == '\r' || Byte == '\\')
		{
			if (bEscaped)
			{
				Text.AppendChar(static_cast<TCHAR>(Byte));
			}
		}
		else if (Byte >= 0x20 && Byte < 0x7F)
		{
			Text.AppendChar(static_cast<TCHAR>(Byte));
		}
		else
		{
			Text.AppendChar(static_cast<TCHAR>(0xE0 + Byte % 32)); // a few non-ASCII letters
		}
	}
	return Text;
}

void RoundTrip(const uint8_t* Data, size_t Size)
{
	if (Size < 2)
	{
		return;
	}
	const FStompNames& N = FStompNames::Get();
	const FInternedName Commands[] = {N.Send, N.Error, N.Receipt, N.Message, N.Connect, N.Connected, N.Subscribe};
	const FInternedName Command = Commands[Data[0] % (sizeof(Commands) / sizeof(Commands[0]))];
	const bool bEscaped = Command != N.Connect && Command != N.Connected;
	const size_t HeaderCount = Data[1] % 5;
	size_t Offset = 2;
	FStompHeaders Headers;
	// The required headers first, so that every built frame is one the parser must accept.
	const FInternedName Required[] = {N.Destination, N.MessageId, N.Subscription, N.ReceiptId, N.Version, N.AcceptVersion,
		N.Host, N.Id};
	for (FInternedName Name : Required)
	{
		Headers.Put(Name, FString(u"r"));
	}
	for (size_t Index = 0; Index < HeaderCount && Offset < Size; ++Index)
	{
		const size_t Length = 1 + Data[Offset] % 16;
		++Offset;
		const size_t Take = Length < Size - Offset ? Length : Size - Offset;
		FString NameText = FString(u"h") + TextOf(Data + Offset, Take / 2, bEscaped);
		if (!bEscaped)
		{
			NameText.ReplaceCharInPlace(u':', u'.');
		}
		FString Value = TextOf(Data + Offset + Take / 2, Take - Take / 2, bEscaped) + FString(u"v");
		Offset += Take;
		// Names that only spell a number suffix or exceed the pool's length are not texts.
		const FInternedName Name = FInternedName::FromWide(*NameText, NameText.Len());
		if (Name.ToString() == NameText && !Headers.Find(Name))
		{
			Headers.Put(Name, Value);
		}
	}
	TArray<uint8> Body;
	Body.Append(Data + Offset, static_cast<int32>(Size - Offset));
	const FStompFrame Sent(Command, Headers, Body);

	TArray<uint8> Bytes;
	FStompParser::EncodeFrame(Sent, Bytes);
	std::vector<TStrongPtr<FStompFrame>> Received;
	FStompParser Parser([&Received](const TStrongPtr<FStompFrame>& Frame) { Received.push_back(Frame); });
	Require(Parser.ProcessData(Bytes.GetData(), Bytes.Num()));
	Require(Received.size() == 1);
	const FStompFrame& Got = *Received[0];
	Require(Got.Command == Sent.Command);
	Require(Got.Body.Num() == Sent.Body.Num());
	Require(Sent.Body.IsEmpty() || std::memcmp(Got.Body.GetData(), Sent.Body.GetData(), Sent.Body.Num()) == 0);
	// The protocol's names come back in the map, every other name as text.
	Require(Got.Headers.Num() + Got.OtherHeaders.Num() == Sent.Headers.Num());
	for (const auto& Header : Sent.Headers)
	{
		const FString* Value = Got.Headers.Find(Header.Key);
		for (const FStompTextHeader& Other : Got.OtherHeaders)
		{
			Value = Value != nullptr ? Value : (Other.Name == Header.Key.ToString() ? &Other.Value : nullptr);
		}
		Require(Value != nullptr);
		Require(Value->GetCharArray().Num() == Header.Value.GetCharArray().Num());
		Require(Header.Value.IsEmpty() ||
				std::memcmp(**Value, *Header.Value, sizeof(TCHAR) * static_cast<size_t>(Header.Value.Len())) == 0);
	}
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	InstallDevice();
	if (Size == 0)
	{
		return 0;
	}
	const size_t CutCount = Data[0] & 7u;
	if (Size < 1 + CutCount)
	{
		return 0;
	}
	const uint8_t* Payload = Data + 1 + CutCount;
	const size_t PayloadSize = Size - 1 - CutCount;
	ParseInCalls(Data + 1, CutCount, Payload, PayloadSize);
	ParseInCalls(Data + 1, 0, Payload, PayloadSize);
	RoundTrip(Payload, PayloadSize);
	return 0;
}
