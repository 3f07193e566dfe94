// FP2PSocketId: the name of a channel of communication between two product users, in the layout
// of the public QNV_P2P_SocketId (the library copies the record whole and uses it as a map key).
// Names compare and hash ignoring the case of ASCII letters. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"
#include "Containers/KeyTraits.h"
#include "String/FString.h"
#include "qnv_p2p.h"

#include <cstring>

namespace Zelk::Farlink
{
struct FP2PSocketId : QNV_P2P_SocketId
{
	FP2PSocketId()
	{
		ApiVersion = 1;
		std::memset(SocketName, 0, sizeof(SocketName));
	}
	explicit FP2PSocketId(const QNV_P2P_SocketId& Record)
		: QNV_P2P_SocketId(Record)
	{
	}
	// An options field may be null: read as version 1 with an empty name, which is invalid.
	static FP2PSocketId FromOptionsField(const QNV_P2P_SocketId* Field) { return Field ? FP2PSocketId(*Field) : FP2PSocketId(); }
	static FP2PSocketId FromName(const char* Name);

	// Version 1 and a name of 1 to 32 letters, digits, space or "+-.=_", ended within the record.
	bool IsValid() const;
	// The name's length when it ends within the record; -1 when all 33 bytes are non-zero.
	int32 NameLength() const;
	// The name as text, or "INVALID SOCKET ID!".
	FString ToLogString() const;
	// The same version and the same 33 name bytes, terminator and what follows it included: the same
	// record for every check of it, without walking the name.
	bool SameBytes(const FP2PSocketId& Other) const
	{
		return ApiVersion == Other.ApiVersion && std::memcmp(SocketName, Other.SocketName, sizeof(SocketName)) == 0;
	}

	friend bool operator==(const FP2PSocketId& A, const FP2PSocketId& B);
};

// The CRC-32 walk of the name's bytes (MSB-first table of 0x04C11DB7, no final inversion), with
// "a" to "z" folded to upper case first.
uint32 HashSocketNameCaseless(const char* Name);

} // namespace Zelk::Farlink

template <>
struct TKeyTraits<Zelk::Farlink::FP2PSocketId>
{
	static uint32 Hash(const Zelk::Farlink::FP2PSocketId& Key) { return Zelk::Farlink::HashSocketNameCaseless(Key.SocketName); }
	static bool Equals(const Zelk::Farlink::FP2PSocketId& A, const Zelk::Farlink::FP2PSocketId& B) { return A == B; }
};
