/*
 * Builds the STUN binding requests that ask an ICE peer for its consent, and recognises the peer's
 * authenticated answers among the datagrams of a socket. MakeConsentRequest and IsConsentAnswer
 * are two halves of one exchange: the request is keyed with the remote password, and so is the
 * answer. FConsentWatch keeps the socket, the expected sender, the password and the outstanding
 * transaction ids under its mutex. Expect must have recorded a request's id before its answer can
 * count. Peek copies a waiting datagram and passes it to Hear, which updates the two times.
 */
#include "IceConsent.h"

#include "Hash/Crc32.h"
#include "StunProber.h"

#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

namespace LibRtc
{
namespace
{
constexpr uint16 BindingSuccess = 0x0101;
constexpr uint16 DataIndication = 0x0117;
constexpr uint16 Username = 0x0006;
constexpr uint16 Data = 0x0013;
constexpr uint16 MessageIntegrity = 0x0008;
constexpr uint16 Priority = 0x0024;
constexpr uint16 Fingerprint = 0x8028;
constexpr uint16 IceControlled = 0x8029;
constexpr uint16 IceControlling = 0x802A;
constexpr uint32 FingerprintXor = 0x5354554E;
constexpr size_t HeaderSize = 20;
constexpr size_t IntegritySize = 20;
// An answer to a check is a few dozen bytes; nothing longer is read as one.
constexpr size_t MaxAnswerSize = 1024;
// The priority a peer-reflexive candidate of component 1 would have (type preference 110).
constexpr uint32 PeerReflexivePriority = (110u << 24) | (65535u << 8) | 255u;

void Put16(std::vector<uint8>& Message, uint16 Value)
{
	Message.push_back(static_cast<uint8>(Value >> 8));
	Message.push_back(static_cast<uint8>(Value));
}

// The length field holds the unpadded size, while zeros fill the message up to a multiple of 4: a
// 9-byte value takes 4 + 9 + 3 = 16 bytes. Padding goes by the whole message's size, so the
// attribute must start on a multiple of 4.
void PutAttribute(std::vector<uint8>& Message, uint16 Type, const uint8* Value, size_t Length)
{
	Put16(Message, Type);
	Put16(Message, static_cast<uint16>(Length));
	Message.insert(Message.end(), Value, Value + Length);
	while (Message.size() % 4 != 0)
	{
		Message.push_back(0);
	}
}

// The header's length field as it must read when the attribute of Extra bytes that follows is
// written: MESSAGE-INTEGRITY and FINGERPRINT each cover a message whose length already counts them.
void SetLength(std::vector<uint8>& Message, size_t Extra)
{
	// With 56 bytes written and Extra 24, the field reads 60. Once those 24 are appended, Extra 8
	// makes it 68, the final length of the 88-byte message.
	const size_t Length = Message.size() - 20 + Extra;
	Message[2] = static_cast<uint8>(Length >> 8);
	Message[3] = static_cast<uint8>(Length);
}

// A STUN message of Type that fills Size exactly: the header's length, and attributes that each
// fit in what is left.
bool IsWholeStunMessage(const uint8* Message, size_t Size, uint16 Type)
{
	// The size test comes first so that the header reads stay inside the buffer.
	if (Size < HeaderSize || Stun::Read16(Message) != Type || Stun::Read32(Message + 4) != Stun::MagicCookie ||
		Stun::Read16(Message + 2) + HeaderSize != Size || Size % 4 != 0)
	{
		return false;
	}
	for (size_t At = HeaderSize; At < Size;)
	{
		// The first test keeps the second subtraction from wrapping below zero. Lengths are
		// rounded up to the padding, 9 to 12, so a value whose padding is cut off is refused too.
		if (Size - At < 4 || Size - At - 4 < ((Stun::Read16(Message + At + 2) + 3u) & ~3u))
		{
			return false;
		}
		At += 4 + ((Stun::Read16(Message + At + 2) + 3u) & ~3u);
	}
	return true;
}

// The offset of the first attribute of Type in a whole message, or 0.
size_t FindAttribute(const uint8* Message, size_t Size, uint16 Type)
{
	// Does no bounds checks of its own: Message must have passed IsWholeStunMessage. 0 can mean
	// "none" because attributes start at offset 20.
	for (size_t At = HeaderSize; At < Size; At += 4 + ((Stun::Read16(Message + At + 2) + 3u) & ~3u))
	{
		if (Stun::Read16(Message + At) == Type)
		{
			return At;
		}
	}
	return 0;
}

// A binding success response to one of Outstanding, MESSAGE-INTEGRITY (keyed with Key) and then
// FINGERPRINT its last two attributes, both right.
bool IsAuthenticatedAnswer(const uint8* Message, size_t Size, const FStunTransactionId* Outstanding, size_t OutstandingCount,
	const std::string& Key)
{
	if (Size > MaxAnswerSize || !IsWholeStunMessage(Message, Size, BindingSuccess) ||
		std::none_of(Outstanding, Outstanding + OutstandingCount,
			[&](const FStunTransactionId& Id) { return std::memcmp(Id.data(), Message + 8, Id.size()) == 0; }))
	{
		return false;
	}
	const size_t Integrity = FindAttribute(Message, Size, MessageIntegrity);
	const size_t Print = Integrity + 4 + IntegritySize;
	// The order matters: Print + 8 must equal Size before the fingerprint is read at Print, which
	// keeps the reads in bounds and proves that nothing follows it.
	if (Integrity == 0 || Stun::Read16(Message + Integrity + 2) != IntegritySize || Print + 8 != Size ||
		Stun::Read16(Message + Print) != Fingerprint || Stun::Read16(Message + Print + 2) != 4)
	{
		return false;
	}
	if ((HashBytesCrc32(Message, static_cast<int32>(Print)) ^ FingerprintXor) != Stun::Read32(Message + Print + 4))
	{
		return false;
	}
	// The integrity covers the message up to itself, as if it were the last attribute.
	uint8 Covered[MaxAnswerSize];
	// The received length also counts the fingerprint, so it is rewritten before hashing. With the
	// integrity at offset 32 in a 64-byte answer, the header says 44 and the copy must say 32 + 24
	// - 20 = 36.
	std::memcpy(Covered, Message, Integrity);
	Covered[2] = static_cast<uint8>((Integrity + 4 + IntegritySize - HeaderSize) >> 8);
	Covered[3] = static_cast<uint8>(Integrity + 4 + IntegritySize - HeaderSize);
	uint8 Digest[EVP_MAX_MD_SIZE];
	unsigned int DigestSize = 0;
	return HMAC(EVP_sha1(), Key.data(), static_cast<int>(Key.size()), Covered, Integrity, Digest, &DigestSize) && DigestSize == IntegritySize &&
		CRYPTO_memcmp(Digest, Message + Integrity + 4, IntegritySize) == 0;
}

// Compares family, port and address. A zeroed Right, as Unwatch leaves it, has neither family and
// matches nothing.
bool SameAddress(const sockaddr* Left, socklen_t LeftSize, const sockaddr_storage& Right)
{
	if (Left->sa_family == AF_INET && LeftSize >= sizeof(sockaddr_in) && Right.ss_family == AF_INET)
	{
		const sockaddr_in& A = *reinterpret_cast<const sockaddr_in*>(Left);
		const sockaddr_in& B = reinterpret_cast<const sockaddr_in&>(Right);
		return A.sin_port == B.sin_port && A.sin_addr.s_addr == B.sin_addr.s_addr;
	}
	if (Left->sa_family == AF_INET6 && LeftSize >= sizeof(sockaddr_in6) && Right.ss_family == AF_INET6)
	{
		const sockaddr_in6& A = *reinterpret_cast<const sockaddr_in6*>(Left);
		const sockaddr_in6& B = reinterpret_cast<const sockaddr_in6&>(Right);
		return A.sin6_port == B.sin6_port && std::memcmp(&A.sin6_addr, &B.sin6_addr, sizeof(A.sin6_addr)) == 0;
	}
	return false;
}
} // namespace

std::vector<uint8> MakeConsentRequest(const FConsentCredentials& Credentials)
{
	uint8 TransactionId[Stun::TransactionIdSize] = {};
	RAND_bytes(TransactionId, sizeof(TransactionId));
	std::vector<uint8> Message = Stun::MakeBindingRequest(TransactionId);

	// The receiver's fragment goes first: remote "abcd" and local "wxyz" give "abcd:wxyz".
	const std::string User = Credentials.RemoteUfrag + ":" + Credentials.LocalUfrag;
	PutAttribute(Message, Username, reinterpret_cast<const uint8*>(User.data()), User.size());
	const uint8 PriorityValue[4] = {static_cast<uint8>(PeerReflexivePriority >> 24), static_cast<uint8>(PeerReflexivePriority >> 16),
		static_cast<uint8>(PeerReflexivePriority >> 8), static_cast<uint8>(PeerReflexivePriority)};
	PutAttribute(Message, Priority, PriorityValue, sizeof(PriorityValue));
	uint8 TieBreaker[8];
	for (int Index = 0; Index < 8; ++Index)
	{
		// Most significant byte first: index 0 shifts by 56, index 7 by 0.
		TieBreaker[Index] = static_cast<uint8>(Credentials.TieBreaker >> (56 - 8 * Index));
	}
	PutAttribute(Message, Credentials.bControlling ? IceControlling : IceControlled, TieBreaker, sizeof(TieBreaker));

	// 24 is the integrity attribute to come, 4 bytes of header and 20 of digest. The length must
	// be set before the HMAC, which covers it.
	SetLength(Message, 24);
	uint8 Digest[EVP_MAX_MD_SIZE];
	unsigned int DigestSize = 0;
	HMAC(EVP_sha1(), Credentials.RemotePwd.data(), static_cast<int>(Credentials.RemotePwd.size()), Message.data(), Message.size(),
		Digest, &DigestSize);
	PutAttribute(Message, MessageIntegrity, Digest, 20);

	// 8 is the fingerprint attribute, 4 + 4 bytes. It goes last because its CRC covers the
	// integrity as well.
	SetLength(Message, 8);
	const uint32 Crc = HashBytesCrc32(Message.data(), static_cast<int32>(Message.size())) ^ FingerprintXor;
	const uint8 CrcValue[4] = {static_cast<uint8>(Crc >> 24), static_cast<uint8>(Crc >> 16), static_cast<uint8>(Crc >> 8),
		static_cast<uint8>(Crc)};
	PutAttribute(Message, Fingerprint, CrcValue, sizeof(CrcValue));
	return Message;
}

// On a relayed path the answer must come wrapped, as ChannelData or in a data indication; a bare
// binding success is refused there. The same authentication then decides on the inner bytes.
bool IsConsentAnswer(const uint8* Datagram, size_t Size, bool bRelayed, const FStunTransactionId* Outstanding, size_t OutstandingCount,
	const std::string& RemotePwd)
{
	if (!Datagram || OutstandingCount == 0)
	{
		return false;
	}
	if (!bRelayed)
	{
		return IsAuthenticatedAnswer(Datagram, Size, Outstanding, OutstandingCount, RemotePwd);
	}
	// ChannelData: a channel number (0x4000 to 0x7FFF), the length, the peer's datagram (padded or not).
	if (Size >= 4 && (Datagram[0] & 0xC0) == 0x40)
	{
		const size_t Length = Stun::Read16(Datagram + 2);
		// Bytes beyond Length are tolerated as padding, but a datagram shorter than its Length is
		// refused.
		return Size - 4 >= Length && IsAuthenticatedAnswer(Datagram + 4, Length, Outstanding, OutstandingCount, RemotePwd);
	}
	if (!IsWholeStunMessage(Datagram, Size, DataIndication))
	{
		return false;
	}
	const size_t At = FindAttribute(Datagram, Size, Data);
	return At != 0 && IsAuthenticatedAnswer(Datagram + At + 4, Stun::Read16(Datagram + At + 2), Outstanding, OutstandingCount, RemotePwd);
}

// Outstanding ids and both times stay as they are, so a request sent before the switch can still
// be answered on the new path.
void FConsentWatch::Watch(int NewDescriptor, const sockaddr_storage& NewFrom, bool bNewRelayed)
{
	std::lock_guard Lock(Mutex);
	Descriptor = NewDescriptor;
	From = NewFrom;
	bRelayed = bNewRelayed;
}

void FConsentWatch::Unwatch()
{
	std::lock_guard Lock(Mutex);
	Descriptor = -1;
	From = {};
}

// A new password drops the outstanding ids, since their answers would be keyed with the old one.
// The ids form a ring: when it is full, the newest replaces the oldest. Resetting count and
// position together keeps the filled slots at the front, where Hear looks for them.
void FConsentWatch::Expect(const FStunTransactionId& TransactionId, const std::string& NewRemotePwd)
{
	std::lock_guard Lock(Mutex);
	if (NewRemotePwd != RemotePwd)
	{
		RemotePwd = NewRemotePwd;
		OutstandingCount = 0;
		NextOutstanding = 0;
	}
	Outstanding[NextOutstanding] = TransactionId;
	NextOutstanding = (NextOutstanding + 1) % MaxOutstanding;
	OutstandingCount = std::min(OutstandingCount + 1, MaxOutstanding);
}

// Sets both times as if an authenticated answer had just arrived.
void FConsentWatch::Renew(int64 NowNs)
{
	HeardNs.store(NowNs);
	AnswerNs.store(NowNs);
}

void FConsentWatch::Peek(int64 NowNs)
{
	int Socket = -1;
	{
		// The lock covers just the copy: Hear takes the same mutex below.
		std::lock_guard Lock(Mutex);
		Socket = Descriptor;
	}
	if (Socket < 0)
	{
		return;
	}
	uint8 Head[MaxAnswerSize];
	sockaddr_storage Sender{};
	iovec Vector{Head, sizeof(Head)};
	msghdr Message{};
	Message.msg_name = &Sender;
	Message.msg_namelen = sizeof(Sender);
	Message.msg_iov = &Vector;
	Message.msg_iovlen = 1;
	// MSG_TRUNC: the datagram's whole size, so that a longer one is not read cut as an answer.
	const ssize_t Size = recvmsg(Socket, &Message, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
	// Nothing waiting, or an error, leaves both times unchanged.
	if (Size < 0)
	{
		return;
	}
	// MSG_PEEK left the datagram queued for the socket's reader. One over 1024 bytes is passed on
	// with size 0, so it still counts as heard from the peer but cannot pass as an answer.
	Hear(Head, static_cast<size_t>(Size) <= sizeof(Head) ? static_cast<size_t>(Size) : 0, reinterpret_cast<const sockaddr*>(&Sender),
		Message.msg_namelen, NowNs);
}

// HeardNs moves on with any datagram from the watched address, AnswerNs only with an authenticated
// answer to an outstanding request. Checking the sender under the lock also drops a datagram
// peeked just before Unwatch or a change of address.
void FConsentWatch::Hear(const uint8* Datagram, size_t Size, const sockaddr* Sender, socklen_t SenderSize, int64 NowNs)
{
	std::lock_guard Lock(Mutex);
	if (!SameAddress(Sender, SenderSize, From))
	{
		return;
	}
	HeardNs.store(NowNs);
	if (IsConsentAnswer(Datagram, Size, bRelayed, Outstanding.data(), OutstandingCount, RemotePwd))
	{
		AnswerNs.store(NowNs);
	}
}
} // namespace LibRtc
