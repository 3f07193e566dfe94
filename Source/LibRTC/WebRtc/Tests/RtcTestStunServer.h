// A STUN server for tests, and the STUN bytes it answers with, built here apart from the layer's
// own reader: a binding request gets a success response with the XOR-MAPPED-ADDRESS a test
// chooses (the sender's own address is what a server behind no NAT reports). Header-only, for the
// layer's tests and the P2P client's.
#pragma once

#include "CoreTypes.h"
#include "StunProber.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LibRtcTest
{
inline void StunPut16(std::vector<uint8>& Out, uint16 Value)
{
	Out.push_back(static_cast<uint8>(Value >> 8));
	Out.push_back(static_cast<uint8>(Value));
}

// An IPv4 address attribute; with bXor, masked as XOR-MAPPED-ADDRESS is.
inline std::vector<uint8> AddressAttribute(uint16 Type, const char* Ip, uint16 Port, bool bXor)
{
	in_addr Address{};
	inet_pton(AF_INET, Ip, &Address);
	uint8 Bytes[4];
	std::memcpy(Bytes, &Address, 4);
	const uint8 Cookie[4] = {0x21, 0x12, 0xA4, 0x42};
	std::vector<uint8> Out;
	StunPut16(Out, Type);
	StunPut16(Out, 8);
	Out.push_back(0);
	Out.push_back(1);
	StunPut16(Out, bXor ? static_cast<uint16>(Port ^ 0x2112) : Port);
	for (int Index = 0; Index < 4; ++Index)
	{
		Out.push_back(static_cast<uint8>(Bytes[Index] ^ (bXor ? Cookie[Index] : 0)));
	}
	return Out;
}

// A STUN message of Type for the transaction, holding Attributes as given.
inline std::vector<uint8> StunMessageOf(uint16 Type, const uint8* TransactionId, const std::vector<std::vector<uint8>>& Attributes)
{
	std::vector<uint8> Body;
	for (const std::vector<uint8>& Attribute : Attributes)
	{
		Body.insert(Body.end(), Attribute.begin(), Attribute.end());
	}
	std::vector<uint8> Out;
	StunPut16(Out, Type);
	StunPut16(Out, static_cast<uint16>(Body.size()));
	const uint8 Cookie[4] = {0x21, 0x12, 0xA4, 0x42};
	Out.insert(Out.end(), Cookie, Cookie + 4);
	Out.insert(Out.end(), TransactionId, TransactionId + LibRtc::Stun::TransactionIdSize);
	Out.insert(Out.end(), Body.begin(), Body.end());
	return Out;
}

// A STUN server of the test: answers every binding request with the address Answer gives for the
// sender ("ip:port"), or stays silent when it gives nothing. It listens on Ip (127.0.0.1 by
// default) and Port (0: any free one), in the network namespace of NamespacePath
// ("/proc/<pid>/ns/net") when one is given, else in the caller's.
class FTestStunServer
{
public:
	explicit FTestStunServer(std::function<std::optional<std::string>(const std::string& Sender)> InAnswer, const std::string& Ip = "127.0.0.1",
		int InPort = 0, const std::string& NamespacePath = std::string())
		: Answer(std::move(InAnswer))
	{
		const auto Open = [&] {
			Socket = socket(AF_INET, SOCK_DGRAM, 0);
			sockaddr_in Address{};
			Address.sin_family = AF_INET;
			Address.sin_port = htons(static_cast<uint16_t>(InPort));
			inet_pton(AF_INET, Ip.c_str(), &Address.sin_addr);
			bBound = bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
			socklen_t Length = sizeof(Address);
			getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
			Port = ntohs(Address.sin_port);
		};
		if (NamespacePath.empty())
		{
			Open();
		}
		else
		{
			// A socket stays in the namespace it was made in: a thread of its own enters the
			// namespace to make it, and the caller's threads keep theirs.
			std::thread Entering([&] {
				const int Namespace = open(NamespacePath.c_str(), O_RDONLY | O_CLOEXEC);
				if (Namespace >= 0 && setns(Namespace, CLONE_NEWNET) == 0)
				{
					Open();
				}
				if (Namespace >= 0)
				{
					close(Namespace);
				}
			});
			Entering.join();
		}
		Runner = std::thread([this] { Serve(); });
	}
	~FTestStunServer()
	{
		bStop = true;
		Runner.join();
		if (Socket >= 0)
		{
			close(Socket);
		}
	}

	int Port = 0;
	bool bBound = false;
	std::atomic<int> Requests{0};

private:
	void Serve()
	{
		while (!bStop && Socket >= 0)
		{
			pollfd Poll{Socket, POLLIN, 0};
			if (poll(&Poll, 1, 10) <= 0)
			{
				continue;
			}
			uint8 Buffer[512];
			sockaddr_in From{};
			socklen_t Length = sizeof(From);
			const ssize_t Size = recvfrom(Socket, Buffer, sizeof(Buffer), 0, reinterpret_cast<sockaddr*>(&From), &Length);
			if (Size != 20)
			{
				continue;
			}
			++Requests;
			char Ip[INET_ADDRSTRLEN] = {};
			inet_ntop(AF_INET, &From.sin_addr, Ip, sizeof(Ip));
			const std::optional<std::string> Mapped = Answer(std::string(Ip) + ":" + std::to_string(ntohs(From.sin_port)));
			if (!Mapped)
			{
				continue;
			}
			const size_t Colon = Mapped->rfind(':');
			const std::vector<uint8> Reply = StunMessageOf(0x0101, Buffer + 8,
				{AddressAttribute(0x0020, Mapped->substr(0, Colon).c_str(), static_cast<uint16>(std::stoi(Mapped->substr(Colon + 1))), true)});
			sendto(Socket, Reply.data(), Reply.size(), 0, reinterpret_cast<sockaddr*>(&From), Length);
		}
	}

	std::function<std::optional<std::string>(const std::string&)> Answer;
	int Socket = -1;
	std::atomic<bool> bStop{false};
	std::thread Runner;
};

// The ICE side of an ICE-lite server (RFC 8445 section 2.5): it never checks on its own and only
// answers the connectivity checks it receives on Ip, each one signed with Password and addressed
// to Ufrag ("Ufrag:<peer's ufrag>"), with a success response holding the sender's address, signed
// with the same password and carrying a FINGERPRINT. A check that is not addressed to it or not
// signed with its password is counted and left unanswered. Header-only, like the server above.
class FIceLiteAnswerer
{
public:
	FIceLiteAnswerer(std::string InUfrag, std::string InPassword, const std::string& Ip)
		: Ufrag(std::move(InUfrag))
		, Password(std::move(InPassword))
	{
		Socket = socket(AF_INET, SOCK_DGRAM, 0);
		sockaddr_in Address{};
		Address.sin_family = AF_INET;
		inet_pton(AF_INET, Ip.c_str(), &Address.sin_addr);
		bBound = bind(Socket, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)) == 0;
		socklen_t Length = sizeof(Address);
		getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Length);
		Port = ntohs(Address.sin_port);
		Runner = std::thread([this] { Serve(); });
	}
	~FIceLiteAnswerer()
	{
		bStop = true;
		Runner.join();
		close(Socket);
	}

	int Port = 0;
	bool bBound = false;
	// Checks answered, those of them that nominated (USE-CANDIDATE), those that claimed the
	// controlling role (ICE-CONTROLLING), and checks refused (wrong user or signature).
	std::atomic<int> Answered{0};
	std::atomic<int> Nominations{0};
	std::atomic<int> Controlling{0};
	std::atomic<int> Refused{0};

	static uint32 Crc32(const uint8* Data, size_t Size)
	{
		uint32 Crc = 0xFFFFFFFFu;
		for (size_t Index = 0; Index < Size; ++Index)
		{
			Crc ^= Data[Index];
			for (int Bit = 0; Bit < 8; ++Bit)
			{
				Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
			}
		}
		return ~Crc;
	}

private:
	std::vector<uint8> Hmac(const uint8* Data, size_t Size) const
	{
		unsigned char Digest[EVP_MAX_MD_SIZE];
		unsigned int DigestSize = 0;
		HMAC(EVP_sha1(), Password.data(), static_cast<int>(Password.size()), Data, Size, Digest, &DigestSize);
		return std::vector<uint8>(Digest, Digest + DigestSize);
	}

	// Sets the header's length to what the message holds up to End plus Extra bytes, as
	// MESSAGE-INTEGRITY and FINGERPRINT are computed over.
	static void SetLength(std::vector<uint8>& Message, size_t End, size_t Extra)
	{
		const size_t Length = End - 20 + Extra;
		Message[2] = static_cast<uint8>(Length >> 8);
		Message[3] = static_cast<uint8>(Length);
	}

	void Handle(const uint8* Data, size_t Size, const sockaddr_in& From, socklen_t FromLength)
	{
		if (Size < 20 || Data[0] != 0x00 || Data[1] != 0x01)
		{
			return;
		}
		const size_t Length = (size_t(Data[2]) << 8) | Data[3];
		if (20 + Length > Size)
		{
			return;
		}
		std::string User;
		size_t IntegrityAt = 0;
		bool bUse = false;
		bool bControlling = false;
		for (size_t At = 20; At + 4 <= 20 + Length;)
		{
			const uint16 Type = static_cast<uint16>((Data[At] << 8) | Data[At + 1]);
			const size_t AttributeLength = (size_t(Data[At + 2]) << 8) | Data[At + 3];
			if (At + 4 + AttributeLength > 20 + Length)
			{
				return;
			}
			if (Type == 0x0006)
			{
				User.assign(reinterpret_cast<const char*>(Data + At + 4), AttributeLength);
			}
			else if (Type == 0x0008 && AttributeLength == 20)
			{
				IntegrityAt = At;
			}
			else if (Type == 0x0025)
			{
				bUse = true;
			}
			else if (Type == 0x802A)
			{
				bControlling = true;
			}
			At += 4 + ((AttributeLength + 3) & ~size_t(3));
		}
		std::vector<uint8> Signed(Data, Data + (IntegrityAt ? IntegrityAt : 20));
		bool bValid = IntegrityAt != 0 && User.rfind(Ufrag + ":", 0) == 0;
		if (bValid)
		{
			SetLength(Signed, IntegrityAt, 24);
			bValid = Hmac(Signed.data(), Signed.size()) == std::vector<uint8>(Data + IntegrityAt + 4, Data + IntegrityAt + 24);
		}
		if (!bValid)
		{
			++Refused;
			return;
		}
		char Ip[INET_ADDRSTRLEN] = {};
		inet_ntop(AF_INET, &From.sin_addr, Ip, sizeof(Ip));
		std::vector<uint8> Reply = StunMessageOf(0x0101, Data + 8, {AddressAttribute(0x0020, Ip, ntohs(From.sin_port), true)});
		SetLength(Reply, Reply.size(), 24);
		const std::vector<uint8> Integrity = Hmac(Reply.data(), Reply.size());
		StunPut16(Reply, 0x0008);
		StunPut16(Reply, 20);
		Reply.insert(Reply.end(), Integrity.begin(), Integrity.end());
		SetLength(Reply, Reply.size(), 8);
		const uint32 Fingerprint = Crc32(Reply.data(), Reply.size()) ^ 0x5354554Eu;
		StunPut16(Reply, 0x8028);
		StunPut16(Reply, 4);
		StunPut16(Reply, static_cast<uint16>(Fingerprint >> 16));
		StunPut16(Reply, static_cast<uint16>(Fingerprint));
		sendto(Socket, Reply.data(), Reply.size(), 0, reinterpret_cast<const sockaddr*>(&From), FromLength);
		Nominations += bUse ? 1 : 0;
		Controlling += bControlling ? 1 : 0;
		++Answered;
	}

	void Serve()
	{
		while (!bStop && Socket >= 0)
		{
			pollfd Poll{Socket, POLLIN, 0};
			if (poll(&Poll, 1, 10) <= 0)
			{
				continue;
			}
			uint8 Buffer[1500];
			sockaddr_in From{};
			socklen_t Length = sizeof(From);
			const ssize_t Size = recvfrom(Socket, Buffer, sizeof(Buffer), 0, reinterpret_cast<sockaddr*>(&From), &Length);
			if (Size > 0)
			{
				Handle(Buffer, static_cast<size_t>(Size), From, Length);
			}
		}
	}

	std::string Ufrag;
	std::string Password;
	int Socket = -1;
	std::atomic<bool> bStop{false};
	std::thread Runner;
};

} // namespace LibRtcTest
