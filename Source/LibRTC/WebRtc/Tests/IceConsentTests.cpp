// The consent check the layer sends as another ICE agent reads it: libnice's own STUN agent, set
// up as for a connectivity check it answers (short-term credentials, fingerprint), validates it
// with the receiver's credentials and refuses it with a wrong password or a changed byte. The
// answers that agent makes count as consent only when they come from the pair's remote end, answer
// one of our latest checks and carry the peer's integrity; the watch peeks at them on a real
// socket without taking them.
#include "IceConsent.h"

#include "Hash/Crc32.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stun/stunagent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <functional>

using namespace LibRtc;

namespace
{
struct FConsentCase
{
	const char* Name;
	const char* ReceiverPassword;
	// A byte of the request changed on the way (-1: none).
	int ChangedByte;
	StunValidationStatus Expected;
};

const FConsentCase ConsentCases[] = {
	{"the receiver's own credentials", "peer-password-0123456789", -1, STUN_VALIDATION_SUCCESS},
	{"another password", "not-the-password-01234567", -1, STUN_VALIDATION_UNAUTHORIZED},
	{"a changed username byte", "peer-password-0123456789", 24, STUN_VALIDATION_BAD_REQUEST},
};
} // namespace

TEST(IceConsent, APeersStunAgentValidatesTheCheckOnlyWithItsCredentials)
{
	FConsentCredentials Credentials;
	Credentials.LocalUfrag = "ourufrag";
	Credentials.RemoteUfrag = "peerufrag";
	Credentials.RemotePwd = "peer-password-0123456789";
	Credentials.bControlling = true;
	Credentials.TieBreaker = 0x0102030405060708ull;
	for (const FConsentCase& Case : ConsentCases)
	{
		SCOPED_TRACE(Case.Name);
		std::vector<uint8> Request = MakeConsentRequest(Credentials);
		if (Case.ChangedByte >= 0)
		{
			Request[static_cast<size_t>(Case.ChangedByte)] ^= 0x01;
		}
		static const uint16_t Known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_ICE_CONTROLLING,
			STUN_ATTRIBUTE_ICE_CONTROLLED, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_FINGERPRINT, 0};
		StunAgent Agent;
		stun_agent_init(&Agent, Known, STUN_COMPATIBILITY_RFC5389,
			static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | STUN_AGENT_USAGE_USE_FINGERPRINT));
		// The receiver reads "its ufrag:ours" and keys the integrity with its own password.
		const char* User = "peerufrag:ourufrag";
		StunDefaultValidaterData Validater[] = {
			{reinterpret_cast<uint8_t*>(const_cast<char*>(User)), std::strlen(User),
				reinterpret_cast<uint8_t*>(const_cast<char*>(Case.ReceiverPassword)), std::strlen(Case.ReceiverPassword)},
			{nullptr, 0, nullptr, 0}};
		StunMessage Message;
		EXPECT_EQ(stun_agent_validate(&Agent, &Message, Request.data(), Request.size(), stun_agent_default_validater, Validater),
			Case.Expected);
		if (Case.Expected == STUN_VALIDATION_SUCCESS)
		{
			EXPECT_EQ(stun_message_get_class(&Message), STUN_REQUEST);
			EXPECT_EQ(stun_message_get_method(&Message), STUN_BINDING);
			uint64_t TieBreaker = 0;
			EXPECT_EQ(stun_message_find64(&Message, STUN_ATTRIBUTE_ICE_CONTROLLING, &TieBreaker), STUN_MESSAGE_RETURN_SUCCESS);
			EXPECT_EQ(TieBreaker, Credentials.TieBreaker);
		}
	}
}

namespace
{
constexpr const char* PeerPassword = "peer-password-0123456789";

FConsentCredentials OurCredentials()
{
	FConsentCredentials Credentials;
	Credentials.LocalUfrag = "ourufrag";
	Credentials.RemoteUfrag = "peerufrag";
	Credentials.RemotePwd = PeerPassword;
	Credentials.TieBreaker = 7;
	return Credentials;
}

FStunTransactionId IdOf(const std::vector<uint8>& Message)
{
	FStunTransactionId Id;
	std::memcpy(Id.data(), Message.data() + 8, Id.size());
	return Id;
}

// The peer's answer to Request as libnice's STUN agent makes it: a binding success response with
// the sender's address, integrity keyed with Key and, with bFingerprint, a fingerprint.
std::vector<uint8> AnswerOf(const std::vector<uint8>& Request, const char* Key, bool bFingerprint = true)
{
	static const uint16_t Known[] = {STUN_ATTRIBUTE_USERNAME, STUN_ATTRIBUTE_PRIORITY, STUN_ATTRIBUTE_ICE_CONTROLLING,
		STUN_ATTRIBUTE_ICE_CONTROLLED, STUN_ATTRIBUTE_MESSAGE_INTEGRITY, STUN_ATTRIBUTE_FINGERPRINT, 0};
	StunAgent Agent;
	stun_agent_init(&Agent, Known, STUN_COMPATIBILITY_RFC5389,
		static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS | (bFingerprint ? STUN_AGENT_USAGE_USE_FINGERPRINT : 0)));
	const char* User = "peerufrag:ourufrag";
	StunDefaultValidaterData Validater[] = {{reinterpret_cast<uint8_t*>(const_cast<char*>(User)), std::strlen(User),
												reinterpret_cast<uint8_t*>(const_cast<char*>(PeerPassword)), std::strlen(PeerPassword)},
		{nullptr, 0, nullptr, 0}};
	StunMessage Check;
	EXPECT_EQ(stun_agent_validate(&Agent, &Check, Request.data(), Request.size(), stun_agent_default_validater, Validater),
		STUN_VALIDATION_SUCCESS);
	std::vector<uint8> Buffer(512);
	StunMessage Answer;
	EXPECT_TRUE(stun_agent_init_response(&Agent, &Answer, Buffer.data(), Buffer.size(), &Check));
	// The agent keys an answer with the password the check was validated with: Key in its place.
	Answer.key = reinterpret_cast<uint8_t*>(const_cast<char*>(Key));
	Answer.key_len = std::strlen(Key);
	sockaddr_in Mapped{};
	Mapped.sin_family = AF_INET;
	Mapped.sin_port = htons(4000);
	inet_pton(AF_INET, "10.0.0.1", &Mapped.sin_addr);
	stun_message_append_xor_addr(&Answer, STUN_ATTRIBUTE_XOR_MAPPED_ADDRESS, reinterpret_cast<const sockaddr_storage*>(&Mapped), sizeof(Mapped));
	Buffer.resize(stun_agent_finish_message(&Agent, &Answer, reinterpret_cast<const uint8_t*>(Key), std::strlen(Key)));
	return Buffer;
}

// Message inside a ChannelData message, as a TURN server relays it on a bound channel.
std::vector<uint8> InChannelData(const std::vector<uint8>& Message)
{
	std::vector<uint8> Wrapped = {0x40, 0x00, static_cast<uint8>(Message.size() >> 8), static_cast<uint8>(Message.size())};
	Wrapped.insert(Wrapped.end(), Message.begin(), Message.end());
	return Wrapped;
}

// Message as the DATA of a Data indication (with the peer's XOR-PEER-ADDRESS before it), as a TURN
// server relays it without a channel.
std::vector<uint8> InDataIndication(const std::vector<uint8>& Message)
{
	std::vector<uint8> Wrapped = {0x01, 0x17, 0, 0, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
		0x00, 0x12, 0x00, 0x08, 0x00, 0x01, 0x2B, 0x02, 0x2B, 0x12, 0xA4, 0x43, 0x00, 0x13, static_cast<uint8>(Message.size() >> 8),
		static_cast<uint8>(Message.size())};
	Wrapped.insert(Wrapped.end(), Message.begin(), Message.end());
	Wrapped.resize((Wrapped.size() + 3) & ~size_t(3), 0);
	const size_t Length = Wrapped.size() - 20;
	Wrapped[2] = static_cast<uint8>(Length >> 8);
	Wrapped[3] = static_cast<uint8>(Length);
	return Wrapped;
}

sockaddr_storage Ipv4(const char* Address, uint16 Port)
{
	sockaddr_storage Storage{};
	sockaddr_in& In = reinterpret_cast<sockaddr_in&>(Storage);
	In.sin_family = AF_INET;
	In.sin_port = htons(Port);
	inet_pton(AF_INET, Address, &In.sin_addr);
	return Storage;
}

struct FAnswerCase
{
	const char* Name;
	bool bRelayed;
	// The datagram, made from our latest check and one made before it.
	std::function<std::vector<uint8>(const std::vector<uint8>& Latest, const std::vector<uint8>& Older)> Datagram;
	// From the pair's remote end (the peer, or the TURN server of a relayed pair), or another address.
	bool bFromRemote;
	bool bHeard;
	bool bConsents;
};

const FAnswerCase AnswerCases[] = {
	{"the peer's answer", false, [](auto& Latest, auto&) { return AnswerOf(Latest, PeerPassword); }, true, true, true},
	{"an answer to an earlier check still awaited", false, [](auto&, auto& Older) { return AnswerOf(Older, PeerPassword); }, true, true,
		true},
	{"the peer's answer from another address", false, [](auto& Latest, auto&) { return AnswerOf(Latest, PeerPassword); }, false, false,
		false},
	{"an answer keyed with another password", false, [](auto& Latest, auto&) { return AnswerOf(Latest, "not-the-password-0123456"); },
		true, true, false},
	{"an answer to a check we never sent", false,
		[](auto&, auto&) { return AnswerOf(MakeConsentRequest(OurCredentials()), PeerPassword); }, true, true, false},
	{"an answer without a fingerprint", false, [](auto& Latest, auto&) { return AnswerOf(Latest, PeerPassword, false); }, true, true,
		false},
	{"a request, not an answer", false, [](auto& Latest, auto&) { return Latest; }, true, true, false},
	{"an answer cut short", false,
		[](auto& Latest, auto&) {
			std::vector<uint8> Answer = AnswerOf(Latest, PeerPassword);
			Answer.resize(Answer.size() - 8);
			return Answer;
		},
		true, true, false},
	{"an answer changed on the way, its fingerprint made again", false,
		[](auto& Latest, auto&) {
			std::vector<uint8> Answer = AnswerOf(Latest, PeerPassword);
			// A byte of the mapped address.
			Answer[28] ^= 0x01;
			const uint32 Crc = HashBytesCrc32(Answer.data(), static_cast<int32>(Answer.size() - 8)) ^ 0x5354554E;
			for (int Index = 0; Index < 4; ++Index)
			{
				Answer[Answer.size() - 4 + Index] = static_cast<uint8>(Crc >> (24 - 8 * Index));
			}
			return Answer;
		},
		true, true, false},
	{"ten bytes of data", false, [](auto&, auto&) { return std::vector<uint8>(10, 0x17); }, true, true, false},
	{"nothing at all", false, [](auto&, auto&) { return std::vector<uint8>(); }, true, true, false},
	{"the peer's answer relayed on a channel", true, [](auto& Latest, auto&) { return InChannelData(AnswerOf(Latest, PeerPassword)); },
		true, true, true},
	{"the peer's answer relayed in a Data indication", true,
		[](auto& Latest, auto&) { return InDataIndication(AnswerOf(Latest, PeerPassword)); }, true, true, true},
	{"a channel longer than its datagram", true,
		[](auto& Latest, auto&) {
			std::vector<uint8> Wrapped = InChannelData(AnswerOf(Latest, PeerPassword));
			Wrapped.pop_back();
			return Wrapped;
		},
		true, true, false},
	{"a relayed answer from another address", true, [](auto& Latest, auto&) { return InChannelData(AnswerOf(Latest, PeerPassword)); },
		false, false, false},
	{"an unwrapped answer on a relayed pair", true, [](auto& Latest, auto&) { return AnswerOf(Latest, PeerPassword); }, true, true,
		false},
};
} // namespace

TEST(IceConsent, OnlyAnAuthenticatedAnswerToOurCheckFromThePairsRemoteEndConsents)
{
	const sockaddr_storage Remote = Ipv4("10.78.0.2", 5000);
	// The same address on another port is someone else.
	const sockaddr_storage Stranger = Ipv4("10.78.0.2", 5001);
	for (const FAnswerCase& Case : AnswerCases)
	{
		SCOPED_TRACE(Case.Name);
		FConsentWatch Watch;
		Watch.Watch(-1, Remote, Case.bRelayed);
		const std::vector<uint8> Older = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(Older), PeerPassword);
		const std::vector<uint8> Latest = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(Latest), PeerPassword);
		Watch.Renew(1000);
		const std::vector<uint8> Datagram = Case.Datagram(Latest, Older);
		const sockaddr_storage& From = Case.bFromRemote ? Remote : Stranger;
		Watch.Hear(Datagram.data(), Datagram.size(), reinterpret_cast<const sockaddr*>(&From), sizeof(sockaddr_in), 2000);
		EXPECT_EQ(Watch.LastHeardNs(), Case.bHeard ? 2000 : 1000);
		EXPECT_EQ(Watch.LastAnswerNs(), Case.bConsents ? 2000 : 1000);
	}
}

TEST(IceConsent, OnlyTheLatestChecksUnderTheCurrentPasswordAreAwaited)
{
	const sockaddr_storage Remote = Ipv4("10.78.0.2", 5000);
	const auto Consents = [&](FConsentWatch& Watch, const std::vector<uint8>& Answer, int64 At) {
		Watch.Hear(Answer.data(), Answer.size(), reinterpret_cast<const sockaddr*>(&Remote), sizeof(sockaddr_in), At);
		return Watch.LastAnswerNs() == At;
	};
	{
		SCOPED_TRACE("eight newer checks");
		FConsentWatch Watch;
		Watch.Watch(-1, Remote, false);
		const std::vector<uint8> First = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(First), PeerPassword);
		std::vector<uint8> Latest;
		for (int Index = 0; Index < 8; ++Index)
		{
			Latest = MakeConsentRequest(OurCredentials());
			Watch.Expect(IdOf(Latest), PeerPassword);
		}
		EXPECT_FALSE(Consents(Watch, AnswerOf(First, PeerPassword), 10));
		EXPECT_TRUE(Consents(Watch, AnswerOf(Latest, PeerPassword), 20));
	}
	{
		SCOPED_TRACE("a new password (an ICE restart)");
		FConsentWatch Watch;
		Watch.Watch(-1, Remote, false);
		const std::vector<uint8> Before = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(Before), PeerPassword);
		const std::vector<uint8> After = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(After), "the-new-password-0123456");
		EXPECT_FALSE(Consents(Watch, AnswerOf(Before, PeerPassword), 10));
		EXPECT_TRUE(Consents(Watch, AnswerOf(After, "the-new-password-0123456"), 20));
	}
	{
		SCOPED_TRACE("no pair watched");
		FConsentWatch Watch;
		Watch.Watch(-1, Remote, false);
		const std::vector<uint8> Check = MakeConsentRequest(OurCredentials());
		Watch.Expect(IdOf(Check), PeerPassword);
		Watch.Unwatch();
		EXPECT_FALSE(Consents(Watch, AnswerOf(Check, PeerPassword), 10));
		EXPECT_EQ(Watch.LastHeardNs(), 0);
	}
}

// On a real socket: the watch sees the answer at the head of the queue and leaves it there for
// libnice, and a stranger's datagram at the head counts for nothing.
TEST(IceConsent, ThePeekSeesTheAnswerAndLeavesItToBeRead)
{
	const auto Bound = [](sockaddr_storage& Address) {
		const int Socket = socket(AF_INET, SOCK_DGRAM, 0);
		Address = Ipv4("127.0.0.1", 0);
		socklen_t Size = sizeof(sockaddr_in);
		EXPECT_EQ(bind(Socket, reinterpret_cast<const sockaddr*>(&Address), Size), 0);
		EXPECT_EQ(getsockname(Socket, reinterpret_cast<sockaddr*>(&Address), &Size), 0);
		return Socket;
	};
	sockaddr_storage OursAddress{};
	sockaddr_storage PeerAddress{};
	sockaddr_storage StrangerAddress{};
	const int Ours = Bound(OursAddress);
	const int Peer = Bound(PeerAddress);
	const int Stranger = Bound(StrangerAddress);
	FConsentWatch Watch;
	Watch.Watch(Ours, PeerAddress, false);
	const std::vector<uint8> Check = MakeConsentRequest(OurCredentials());
	Watch.Expect(IdOf(Check), PeerPassword);
	Watch.Renew(1);
	const auto SendFrom = [&](int Socket, const std::vector<uint8>& Datagram) {
		ASSERT_EQ(sendto(Socket, Datagram.data(), Datagram.size(), 0, reinterpret_cast<const sockaddr*>(&OursAddress), sizeof(sockaddr_in)),
			static_cast<ssize_t>(Datagram.size()));
	};
	uint8 Read[2048];
	SendFrom(Stranger, AnswerOf(Check, PeerPassword));
	Watch.Peek(10);
	EXPECT_EQ(Watch.LastHeardNs(), 1);
	EXPECT_GT(recv(Ours, Read, sizeof(Read), 0), 0);
	const std::vector<uint8> Answer = AnswerOf(Check, PeerPassword);
	SendFrom(Peer, Answer);
	Watch.Peek(20);
	Watch.Peek(30);
	EXPECT_EQ(Watch.LastAnswerNs(), 30);
	EXPECT_EQ(recv(Ours, Read, sizeof(Read), MSG_DONTWAIT), static_cast<ssize_t>(Answer.size()));
	// An empty queue: nothing heard, nothing waits.
	Watch.Peek(40);
	EXPECT_EQ(Watch.LastHeardNs(), 30);
	close(Ours);
	close(Peer);
	close(Stranger);
}
