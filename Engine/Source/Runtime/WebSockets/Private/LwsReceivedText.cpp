/*
 * Turns received bytes into text or a close code and reason, and prepares the code and reason of a
 * close frame to send. Append joins each chunk to the bytes held back before it and decodes the
 * complete part, so chunks must come in arrival order. Those held bytes are the only state kept
 * between calls.
 */
#include "LwsReceivedText.h"

#include "String/CharConversion.h"

#include <string>

namespace
{
// The number of bytes at the end of Data that begin a UTF-8 character not yet complete.
uint64 IncompleteTail(const uint8* Data, uint64 Size)
{
	// A character has at most four bytes, so an incomplete one has at most three.
	const uint64 Lookback = Size < 3 ? Size : 3;
	for (uint64 Back = 1; Back <= Lookback; ++Back)
	{
		const uint8 Byte = Data[Size - Back];
		if ((Byte & 0xC0) == 0x80)
		{
			continue;
		}
		uint64 Needed = 1;
		if ((Byte & 0xE0) == 0xC0)
		{
			Needed = 2;
		}
		else if ((Byte & 0xF0) == 0xE0)
		{
			Needed = 3;
		}
		else if ((Byte & 0xF8) == 0xF0)
		{
			Needed = 4;
		}
		// With E2 82 at the end, Back reaches 2 at E2, which needs 3, so 2 bytes are held; once AC
		// follows, nothing is.
		return Needed > Back ? Back : 0;
	}
	return 0;
}
} // namespace

FString DecodeUtf8Bytes(const uint8* Data, uint64 Size)
{
	// Decoded between zero bytes, each of which is a character of its own.
	FString Result;
	std::string Segment;
	// Runs one step past the last byte to flush the final segment; Data[Size] is never read.
	for (uint64 Index = 0; Index <= Size; ++Index)
	{
		if (Index == Size || Data[Index] == 0)
		{
			if (!Segment.empty())
			{
				const FUtf8ToWide Wide(Segment.c_str());
				Result.AppendChars(Wide.Get(), Wide.Length());
				Segment.clear();
			}
			if (Index < Size)
			{
				const TCHAR Zero = 0;
				Result.AppendChars(&Zero, 1);
			}
			continue;
		}
		Segment.push_back(static_cast<char>(Data[Index]));
	}
	return Result;
}

FString FLwsTextAssembler::Append(const uint8* Data, uint64 Size, bool bEndOfMessage)
{
	if (Size > 0)
	{
		Pending.Append(Data, static_cast<int32>(Size));
	}
	// At the end of a message everything is taken, so an empty last chunk still flushes the held
	// bytes.
	uint64 Complete = static_cast<uint64>(Pending.Num());
	if (!bEndOfMessage)
	{
		Complete -= IncompleteTail(Pending.GetData(), Complete);
	}
	if (Complete == 0)
	{
		return FString();
	}
	FString Text = DecodeUtf8Bytes(Pending.GetData(), Complete);
	Pending.RemoveAt(0, static_cast<int32>(Complete));
	return Text;
}

void ParsePeerClosePayload(const uint8* Payload, uint64 Size, uint16& OutCode, FString& OutReason)
{
	OutReason = FString();
	if (Payload == nullptr || Size < 2)
	{
		OutCode = 1005;
		return;
	}
	// High byte first: 03 E8 is 1000.
	OutCode = static_cast<uint16>((Payload[0] << 8) | Payload[1]);
	uint64 ReasonSize = Size - 2;
	if (ReasonSize > 0 && Payload[Size - 1] == 0)
	{
		--ReasonSize;
	}
	if (ReasonSize > 0)
	{
		OutReason = DecodeUtf8Bytes(Payload + 2, ReasonSize);
	}
}

uint16 SendableCloseCode(int32 Code)
{
	// Judged before narrowing: 68536 would otherwise be cut to 3000.
	const bool bRegistered = (Code >= 1000 && Code <= 1003) || (Code >= 1007 && Code <= 1014);
	const bool bApplication = Code >= 3000 && Code <= 4999;
	return (bRegistered || bApplication) ? static_cast<uint16>(Code) : uint16(1000);
}

TArray<uint8> CloseReasonBytes(const FString& Reason)
{
	constexpr int32 MaxReasonBytes = 123;
	TArray<uint8> Bytes;
	if (Reason.IsEmpty())
	{
		return Bytes;
	}
	const FWideToUtf8 Utf8(*Reason, Reason.Len());
	const uint8* Data = reinterpret_cast<const uint8*>(Utf8.Get());
	int32 Length = Utf8.Length();
	if (Length > MaxReasonBytes)
	{
		// With 122 ASCII bytes and a three-byte character, index 123 is a continuation byte, so
		// the cut moves back to 122.
		Length = MaxReasonBytes;
		// Back to the first byte of the character the cut falls in (continuation bytes are 10xxxxxx).
		while (Length > 0 && (Data[Length] & 0xC0) == 0x80)
		{
			--Length;
		}
	}
	Bytes.Append(Data, Length);
	return Bytes;
}
