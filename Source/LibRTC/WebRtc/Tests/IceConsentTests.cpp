// The consent check the layer sends as another ICE agent reads it: libnice's own STUN agent, set
// up as for a connectivity check it answers (short-term credentials, fingerprint), validates it
// with the receiver's credentials and refuses it with a wrong password or a changed byte.
#include "IceConsent.h"

#include <gtest/gtest.h>

#include <stun/stunagent.h>

#include <cstring>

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
