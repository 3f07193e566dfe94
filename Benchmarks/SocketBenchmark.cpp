// The socket layer against the raw C library calls in the same run:
//   - address text: ParseAddress then ToString (no port) against inet_pton then inet_ntop on the
//     same texts, IPv4 and IPv6 mixed;
//   - UDP on 127.0.0.1: one 64-byte datagram sent and received through FSocket's SendTo and
//     RecvFrom against raw sendto and recvfrom on sockets of the same kind.
#include "IPAddress.h"
#include "SocketSubsystem.h"
#include "Sockets.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{
// Four IPv4 and four IPv6 texts, the latter including shortened, dotted-tail and fully written
// forms. The printed text need not equal the input: inet_ntop shortens the last one to
// 2001:db8:85a3::8a2e:370:7334.
const char* const AddressTexts[] = {
	"192.168.0.1", "10.0.0.254", "127.0.0.1", "203.0.113.77",
	"2001:db8::1", "fe80::1ff:fe23:4567:890a", "::ffff:10.0.0.1", "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
};
constexpr int32 TextCount = sizeof(AddressTexts) / sizeof(AddressTexts[0]);
constexpr int32 PayloadSize = 64;

// Widens the texts once, on the first call, so the conversion stays out of the timed loop. The
// cast per character relies on the texts being ASCII.
const FString* WideTexts()
{
	static FString Texts[TextCount];
	static const bool bMade = [] {
		for (int32 Index = 0; Index < TextCount; ++Index)
		{
			for (const char* Unit = AddressTexts[Index]; *Unit != 0; ++Unit)
			{
				Texts[Index].AppendChar(static_cast<TCHAR>(*Unit));
			}
		}
		// The value itself is not needed. Initializing a static from the lambda is what makes the
		// filling run exactly once.
		return true;
	}();
	(void)bMade;
	return Texts;
}

void BM_ParseAddressToString(benchmark::State& State)
{
	ISocketSubsystem* Subsystem = ISocketSubsystem::Get();
	const FString* Texts = WideTexts();
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < TextCount; ++Index)
		{
			// The result is used without a check, so every entry of AddressTexts has to be a valid
			// address.
			const TStrongPtr<FInternetAddr> Address = Subsystem->ParseAddress(Texts[Index]);
			FString Text = Address->ToString(false);
			benchmark::DoNotOptimize(Text);
		}
	}
	State.SetItemsProcessed(State.iterations() * TextCount);
}

void BM_Anchor_InetPtonNtop(benchmark::State& State)
{
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < TextCount; ++Index)
		{
			const char* Text = AddressTexts[Index];
			const int Family = std::strchr(Text, ':') != nullptr ? AF_INET6 : AF_INET;
			// Sized for the 16 bytes of an IPv6 address, which also holds the 4 bytes of IPv4.
			unsigned char Bytes[sizeof(in6_addr)];
			inet_pton(Family, Text, Bytes);
			char Printed[INET6_ADDRSTRLEN];
			benchmark::DoNotOptimize(inet_ntop(Family, Bytes, Printed, sizeof(Printed)));
		}
	}
	State.SetItemsProcessed(State.iterations() * TextCount);
}

void BM_UdpSendRecvThroughFSocket(benchmark::State& State)
{
	ISocketSubsystem* Subsystem = ISocketSubsystem::Get();
	FSocket* Sender = Subsystem->CreateSocket(DatagramSocketTypeName(), FString(u"bench sender"), FNetworkProtocolTypes::IPv4());
	FSocket* Receiver = Subsystem->CreateSocket(DatagramSocketTypeName(), FString(u"bench receiver"), FNetworkProtocolTypes::IPv4());
	TStrongPtr<FInternetAddr> Loopback = Subsystem->CreateAddress(FNetworkProtocolTypes::IPv4());
	Loopback->SetLoopbackAddress();
	Receiver->BindTo(*Loopback);
	// The receiver is bound first, and the port it got is then written into the same address,
	// which from here on is the destination of SendTo.
	Loopback->SetPort(Receiver->GetBoundPort());
	TStrongPtr<FInternetAddr> Source = Subsystem->CreateAddress(FNetworkProtocolTypes::IPv4());
	uint8 Payload[PayloadSize] = {};
	uint8 Buffer[PayloadSize];
	for (auto _ : State)
	{
		int32 Sent = 0;
		int32 Read = 0;
		// The receive is tried only if the send succeeded, so at most one datagram is under way at
		// a time.
		if (!Sender->SendTo(Payload, PayloadSize, Sent, *Loopback) || !Receiver->RecvFrom(Buffer, PayloadSize, Read, *Source))
		{
			State.SkipWithError("a datagram was lost");
			// Leaves only the loop, so the sockets below are still destroyed.
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadSize);
	Subsystem->DestroySocket(Sender);
	Subsystem->DestroySocket(Receiver);
}

void BM_Anchor_UdpSendtoRecvfrom(benchmark::State& State)
{
	const int Sender = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	const int Receiver = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
	sockaddr_in Loopback;
	// Zeroing also sets the port to 0, which makes bind pick a free one. getsockname then reads
	// the chosen port back into the same structure for sendto.
	std::memset(&Loopback, 0, sizeof(Loopback));
	Loopback.sin_family = AF_INET;
	Loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(Receiver, reinterpret_cast<const sockaddr*>(&Loopback), sizeof(Loopback));
	socklen_t Length = sizeof(Loopback);
	getsockname(Receiver, reinterpret_cast<sockaddr*>(&Loopback), &Length);
	uint8 Payload[PayloadSize] = {};
	uint8 Buffer[PayloadSize];
	for (auto _ : State)
	{
		sockaddr_storage Source;
		// Set again in each iteration because recvfrom overwrites it with the length of the
		// address it stored.
		socklen_t SourceLength = sizeof(Source);
		// These sockets block by default, so recvfrom would wait forever if the send had failed.
		// The order of the two conditions keeps it from being reached then.
		if (sendto(Sender, Payload, PayloadSize, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&Loopback), sizeof(Loopback)) < 0 ||
			recvfrom(Receiver, Buffer, PayloadSize, 0, reinterpret_cast<sockaddr*>(&Source), &SourceLength) < 0)
		{
			State.SkipWithError("a datagram was lost");
			break;
		}
	}
	State.SetBytesProcessed(State.iterations() * PayloadSize);
	close(Sender);
	close(Receiver);
}
} // namespace

// Both pairs are registered with the subject first and its raw anchor right after it.
BENCHMARK(BM_ParseAddressToString);
BENCHMARK(BM_Anchor_InetPtonNtop);
BENCHMARK(BM_UdpSendRecvThroughFSocket);
BENCHMARK(BM_Anchor_UdpSendtoRecvfrom);
