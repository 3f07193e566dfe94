#include "IceConsent.h"

#include "Hash/Crc32.h"
#include "StunProber.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <dirent.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace LibRtc
{
namespace
{
constexpr uint16 Username = 0x0006;
constexpr uint16 MessageIntegrity = 0x0008;
constexpr uint16 Priority = 0x0024;
constexpr uint16 Fingerprint = 0x8028;
constexpr uint16 IceControlled = 0x8029;
constexpr uint16 IceControlling = 0x802A;
constexpr uint32 FingerprintXor = 0x5354554E;
// The priority a peer-reflexive candidate of component 1 would have (type preference 110).
constexpr uint32 PeerReflexivePriority = (110u << 24) | (65535u << 8) | 255u;

void Put16(std::vector<uint8>& Message, uint16 Value)
{
	Message.push_back(static_cast<uint8>(Value >> 8));
	Message.push_back(static_cast<uint8>(Value));
}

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
	const size_t Length = Message.size() - 20 + Extra;
	Message[2] = static_cast<uint8>(Length >> 8);
	Message[3] = static_cast<uint8>(Length);
}

int64 SteadyNowNs()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::vector<uint8> MakeConsentRequest(const FConsentCredentials& Credentials)
{
	uint8 TransactionId[Stun::TransactionIdSize] = {};
	RAND_bytes(TransactionId, sizeof(TransactionId));
	std::vector<uint8> Message = Stun::MakeBindingRequest(TransactionId);

	const std::string User = Credentials.RemoteUfrag + ":" + Credentials.LocalUfrag;
	PutAttribute(Message, Username, reinterpret_cast<const uint8*>(User.data()), User.size());
	const uint8 PriorityValue[4] = {static_cast<uint8>(PeerReflexivePriority >> 24), static_cast<uint8>(PeerReflexivePriority >> 16),
		static_cast<uint8>(PeerReflexivePriority >> 8), static_cast<uint8>(PeerReflexivePriority)};
	PutAttribute(Message, Priority, PriorityValue, sizeof(PriorityValue));
	uint8 TieBreaker[8];
	for (int Index = 0; Index < 8; ++Index)
	{
		TieBreaker[Index] = static_cast<uint8>(Credentials.TieBreaker >> (56 - 8 * Index));
	}
	PutAttribute(Message, Credentials.bControlling ? IceControlling : IceControlled, TieBreaker, sizeof(TieBreaker));

	SetLength(Message, 24);
	uint8 Digest[EVP_MAX_MD_SIZE];
	unsigned int DigestSize = 0;
	HMAC(EVP_sha1(), Credentials.RemotePwd.data(), static_cast<int>(Credentials.RemotePwd.size()), Message.data(), Message.size(),
		Digest, &DigestSize);
	PutAttribute(Message, MessageIntegrity, Digest, 20);

	SetLength(Message, 8);
	const uint32 Crc = HashBytesCrc32(Message.data(), static_cast<int32>(Message.size())) ^ FingerprintXor;
	const uint8 CrcValue[4] = {static_cast<uint8>(Crc >> 24), static_cast<uint8>(Crc >> 16), static_cast<uint8>(Crc >> 8),
		static_cast<uint8>(Crc)};
	PutAttribute(Message, Fingerprint, CrcValue, sizeof(CrcValue));
	return Message;
}

namespace
{
// The descriptor of this process's UDP socket bound to Base, or -1. libnice keeps a relayed
// candidate's socket to itself (its packets come wrapped from the TURN server), but the relayed
// candidate names the local socket it was allocated from as its base, where those packets arrive.
int FindUdpSocketBoundTo(const NiceAddress& Base)
{
	sockaddr_storage Wanted{};
	nice_address_copy_to_sockaddr(&Base, reinterpret_cast<sockaddr*>(&Wanted));
	DIR* Descriptors = opendir("/proc/self/fd");
	if (!Descriptors)
	{
		return -1;
	}
	int Found = -1;
	while (const dirent* Entry = readdir(Descriptors))
	{
		char* End = nullptr;
		const long Descriptor = std::strtol(Entry->d_name, &End, 10);
		if (End == Entry->d_name || *End != 0 || Descriptor == dirfd(Descriptors))
		{
			continue;
		}
		int Type = 0;
		socklen_t TypeSize = sizeof(Type);
		sockaddr_storage Bound{};
		socklen_t BoundSize = sizeof(Bound);
		if (getsockopt(static_cast<int>(Descriptor), SOL_SOCKET, SO_TYPE, &Type, &TypeSize) != 0 || Type != SOCK_DGRAM ||
			getsockname(static_cast<int>(Descriptor), reinterpret_cast<sockaddr*>(&Bound), &BoundSize) != 0)
		{
			continue;
		}
		NiceAddress Address;
		nice_address_init(&Address);
		nice_address_set_from_sockaddr(&Address, reinterpret_cast<const sockaddr*>(&Bound));
		if (nice_address_equal(&Address, &Base))
		{
			Found = static_cast<int>(Descriptor);
			break;
		}
	}
	closedir(Descriptors);
	return Found;
}

// The receive time of the last packet read from Descriptor (steady clock, as NowNs), or 0. The
// kernel stamps it on the real-time clock; the first call turns the socket's timestamps on and
// answers ENOENT until a packet was read.
int64 LastPacketNs(int Descriptor)
{
	timeval Stamp{};
	if (Descriptor < 0 || ioctl(Descriptor, SIOCGSTAMP, &Stamp) != 0 || Stamp.tv_sec <= 0)
	{
		return 0;
	}
	timespec Now{};
	clock_gettime(CLOCK_REALTIME, &Now);
	const int64 AgeNs = (static_cast<int64>(Now.tv_sec) - Stamp.tv_sec) * 1000000000 + Now.tv_nsec - static_cast<int64>(Stamp.tv_usec) * 1000;
	return SteadyNowNs() - (AgeNs > 0 ? AgeNs : 0);
}
} // namespace

int64 LastSelectedPairPacketNs(NiceAgent* Agent, guint Stream)
{
	if (!Agent)
	{
		return 0;
	}
	if (GSocket* Socket = nice_agent_get_selected_socket(Agent, Stream, NICE_COMPONENT_TYPE_RTP))
	{
		const int64 Last = LastPacketNs(g_socket_get_fd(Socket));
		g_object_unref(Socket);
		return Last;
	}
	NiceCandidate* Local = nullptr;
	NiceCandidate* Remote = nullptr;
	if (!nice_agent_get_selected_pair(Agent, Stream, NICE_COMPONENT_TYPE_RTP, &Local, &Remote) || !Local ||
		Local->type != NICE_CANDIDATE_TYPE_RELAYED)
	{
		return 0;
	}
	return LastPacketNs(FindUdpSocketBoundTo(Local->base_addr));
}
} // namespace LibRtc
