/*
 * Writes and parses the type-length-value messages of the data channel. The writer checks an
 * element's full size before touching its buffer, then adds the header and the value, so a refused
 * element leaves the message as it was. The parser walks the message twice: once to verify that
 * the lengths add up exactly, once to collect the contents.
 */
#include "Protocols/Rtcp/RtcpTlv.h"

#include "String/CharConversion.h"

#include <cstring>

namespace LibRtc
{
namespace
{
// The bytes 0x01 0x2C give 300. The caller must guarantee two readable bytes.
uint16 ReadBigEndian16(const uint8* Bytes)
{
	return static_cast<uint16>((Bytes[0] << 8) | Bytes[1]);
}

// The cut-short checks of ParseTlvMessage, without reading any value.
bool IsWellFormed(const uint8* Bytes, size_t Size)
{
	if (Size == 0)
	{
		return false;
	}
	size_t Offset = 0;
	while (Offset < Size)
	{
		const size_t Left = Size - Offset;
		// Checked before the length is read, since the length lies inside the header. Together
		// with the next check it keeps Offset at or below Size, so the subtraction above cannot
		// wrap.
		if (Left < TlvHeaderSize)
		{
			return false;
		}
		const size_t Length = ReadBigEndian16(Bytes + Offset + 2);
		if (Left < Length + TlvHeaderSize)
		{
			return false;
		}
		Offset += Length + TlvHeaderSize;
	}
	return true;
}
} // namespace

FRtcpTlvWriter::FRtcpTlvWriter(uint32 InCapacity)
	: MessageCapacity(InCapacity)
{
	Bytes.reserve(MessageCapacity);
}

void FRtcpTlvWriter::WriteHeader(ETlvType Type, uint32 Length)
{
	const uint16 Code = static_cast<uint16>(Type);
	const uint8 Header[TlvHeaderSize] = {static_cast<uint8>(Code >> 8), static_cast<uint8>(Code),
		static_cast<uint8>(Length >> 8), static_cast<uint8>(Length)};
	Bytes.insert(Bytes.end(), Header, Header + TlvHeaderSize);
}

// The header counts towards the capacity: with 10 bytes of capacity and an empty buffer, a 6-byte
// value fits and a 7-byte one is refused.
bool FRtcpTlvWriter::Append(ETlvType Type, const uint8* Value, uint32 Length)
{
	// The length field holds 16 bits; the capacity bounds the whole message.
	if (Length > 0xFFFF || static_cast<uint64>(Bytes.size()) + TlvHeaderSize + Length > MessageCapacity)
	{
		return false;
	}
	WriteHeader(Type, Length);
	Bytes.insert(Bytes.end(), Value, Value + Length);
	return true;
}

bool FRtcpTlvWriter::AppendText(ETlvType Type, const FString& Text)
{
	// Measured before anything is written, because the header needs the length in UTF-8 bytes, not
	// characters: "é" takes 2. A negative measurement is refused.
	const int64 Length = MeasureWideAsUtf8(*Text, Text.Len());
	if (Length < 0 || Length > 0xFFFF || static_cast<uint64>(Bytes.size()) + TlvHeaderSize + static_cast<uint64>(Length) > MessageCapacity)
	{
		return false;
	}
	WriteHeader(Type, static_cast<uint32>(Length));
	const size_t At = Bytes.size();
	Bytes.resize(At + static_cast<size_t>(Length));
	WideToUtf8Chars(reinterpret_cast<UTF8CHAR*>(Bytes.data() + At), Length, *Text, Text.Len());
	return true;
}

bool ParseTlvMessage(const uint8* Bytes, size_t Size, FRtcpTlvContent& Out)
{
	Out = FRtcpTlvContent();
	// Verifying the whole message first means the loop below needs no bounds checks and a bad tail
	// never leaves a partly filled Out.
	if (!IsWellFormed(Bytes, Size))
	{
		return false;
	}
	for (size_t Offset = 0; Offset < Size;)
	{
		const uint16 Type = ReadBigEndian16(Bytes + Offset);
		const uint16 Length = ReadBigEndian16(Bytes + Offset + 2);
		const uint8* Value = Bytes + Offset + TlvHeaderSize;
		if (Type == static_cast<uint16>(ETlvType::Identifier))
		{
			Out.Identifiers.Add(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Value), Length));
		}
		else if (Type == static_cast<uint16>(ETlvType::Payload))
		{
			Out.Payload = Value;
			Out.PayloadLength = Length;
		}
		Offset += TlvHeaderSize + Length;
	}
	return true;
}
} // namespace LibRtc
