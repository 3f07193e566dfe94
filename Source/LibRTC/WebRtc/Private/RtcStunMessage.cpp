/*
 * Builds STUN Binding requests and reads the success responses to them, working on bytes alone
 * with no socket and no state between calls. A caller makes a request from a transaction id and
 * passes the same id to the reader, which matches the answer by it and uses it again to unmask an
 * IPv6 address. The result is the caller's mapped address as "address:port" text.
 */
#include "StunProber.h"

#include <cstdio>
#include <cstring>

namespace LibRtc::Stun
{
namespace
{
constexpr uint16 BindingRequest = 0x0001;
constexpr uint16 BindingSuccess = 0x0101;
constexpr uint16 MappedAddress = 0x0001;
constexpr uint16 XorMappedAddress = 0x0020;
constexpr size_t HeaderSize = 20;

// An address attribute's value; with bXor, unmasked with the cookie and the transaction id.
bool ReadAddress(const uint8* Value, size_t Length, bool bXor, const uint8 (&TransactionId)[TransactionIdSize], std::string& Out)
{
	// The first four bytes are a reserved byte, the family and the port, so a shorter value cannot
	// even be looked at.
	if (Length < 4)
	{
		return false;
	}
	const uint8 Family = Value[1];
	uint16 Port = Read16(Value + 2);
	uint8 Mask[16];
	for (int Index = 0; Index < 4; ++Index)
	{
		// The mask is the cookie, most significant byte first, followed by the transaction id: 16
		// bytes, as long as an IPv6 address. IPv4 uses the first four only.
		Mask[Index] = static_cast<uint8>(MagicCookie >> (24 - 8 * Index));
	}
	std::memcpy(Mask + 4, TransactionId, TransactionIdSize);
	if (bXor)
	{
		Port = static_cast<uint16>(Port ^ (MagicCookie >> 16));
	}
	char Text[64];
	if (Family == 0x01 && Length == 8)
	{
		uint8 Bytes[4];
		for (int Index = 0; Index < 4; ++Index)
		{
			Bytes[Index] = static_cast<uint8>(Value[4 + Index] ^ (bXor ? Mask[Index] : 0));
		}
		std::snprintf(Text, sizeof(Text), "%u.%u.%u.%u:%u", Bytes[0], Bytes[1], Bytes[2], Bytes[3], Port);
		Out = Text;
		return true;
	}
	// Zero groups are not shortened: the address ::1 with port 5000 reads
	// "[0:0:0:0:0:0:0:1]:5000".
	if (Family == 0x02 && Length == 20)
	{
		std::string Address = "[";
		for (int Group = 0; Group < 8; ++Group)
		{
			const uint8 High = static_cast<uint8>(Value[4 + 2 * Group] ^ (bXor ? Mask[2 * Group] : 0));
			const uint8 Low = static_cast<uint8>(Value[5 + 2 * Group] ^ (bXor ? Mask[2 * Group + 1] : 0));
			std::snprintf(Text, sizeof(Text), Group == 0 ? "%x" : ":%x", (High << 8) | Low);
			Address += Text;
		}
		Out = Address + "]:" + std::to_string(Port);
		return true;
	}
	return false;
}
} // namespace

uint16 Read16(const uint8* At)
{
	return static_cast<uint16>((At[0] << 8) | At[1]);
}

uint32 Read32(const uint8* At)
{
	return (static_cast<uint32>(At[0]) << 24) | (static_cast<uint32>(At[1]) << 16) | (static_cast<uint32>(At[2]) << 8) | At[3];
}

std::vector<uint8> MakeBindingRequest(const uint8 (&TransactionId)[TransactionIdSize])
{
	// The length field, bytes 2 and 3, stays zero because no attributes follow the header.
	std::vector<uint8> Message(HeaderSize, 0);
	Message[0] = static_cast<uint8>(BindingRequest >> 8);
	Message[1] = static_cast<uint8>(BindingRequest);
	for (int Index = 0; Index < 4; ++Index)
	{
		Message[4 + Index] = static_cast<uint8>(MagicCookie >> (24 - 8 * Index));
	}
	std::memcpy(Message.data() + 8, TransactionId, TransactionIdSize);
	return Message;
}

bool ReadBindingResponse(const uint8* Data, size_t Size, const uint8 (&TransactionId)[TransactionIdSize], std::string& OutMappedAddress)
{
	if (!Data || Size < HeaderSize || Read16(Data) != BindingSuccess || Read32(Data + 4) != MagicCookie ||
		std::memcmp(Data + 8, TransactionId, TransactionIdSize) != 0)
	{
		return false;
	}
	// The length field leaves out the header, so the datagram must be exactly 20 bytes longer than
	// it says.
	const size_t BodySize = Read16(Data + 2);
	if (BodySize % 4 != 0 || HeaderSize + BodySize != Size)
	{
		return false;
	}
	std::string Mapped;
	std::string XorMapped;
	for (size_t At = HeaderSize; At < Size;)
	{
		if (Size - At < 4)
		{
			return false;
		}
		const uint16 Type = Read16(Data + At);
		const size_t Length = Read16(Data + At + 2);
		// An attribute states its unpadded length but takes up a multiple of four: a length of 5
		// moves the reader on by 4 + 8 bytes.
		const size_t Padded = (Length + 3) & ~static_cast<size_t>(3);
		// At least four bytes remain here, so the subtraction cannot wrap below zero.
		if (Size - At - 4 < Padded)
		{
			return false;
		}
		const uint8* Value = Data + At + 4;
		// The first attribute of each kind counts and later ones are skipped; a malformed one
		// fails the whole response.
		if (Type == XorMappedAddress && XorMapped.empty() && !ReadAddress(Value, Length, true, TransactionId, XorMapped))
		{
			return false;
		}
		if (Type == MappedAddress && Mapped.empty() && !ReadAddress(Value, Length, false, TransactionId, Mapped))
		{
			return false;
		}
		At += 4 + Padded;
	}
	// The masked form wins because some NATs rewrite a plain address they find in a payload.
	OutMappedAddress = !XorMapped.empty() ? XorMapped : Mapped;
	return !OutMappedAddress.empty();
}
} // namespace LibRtc::Stun
