// The chain checks against the real certificates of the backend emulator: one TLS listener per
// leaf key kind (RSA 2048, RSA 3072, ECDSA P-256, Ed25519; all signed by a P-256 test CA) and one
// whose leaf is signed by a CA nobody trusts.
#include "CapturedLogLines.h"
#include "EmulatorTlsClient.h"
#include "SslCertificateManager.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <csignal>
#include <openssl/x509_vfy.h>

#include <string>
#include <vector>

namespace
{
std::string NoPinMatchedLine(const std::string& Host, int Digests)
{
	return "LogHttp: Error: failed certificate pinning validation: no SPKI hashes in request matched pinned hashes for domain '" +
		Host + "' (was provided " + std::to_string(Digests) + " certificates in request)";
}

std::string TrustFailedLine(const std::string& Host)
{
	return "LogHttp: Error: failed certificate pinning validation: default certificate trust evaluation failed for domain '" +
		Host + "'";
}

bool MentionsPinningFailure(const std::vector<std::string>& Lines)
{
	for (const std::string& Line : Lines)
	{
		if (Line.find("failed certificate pinning validation") != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

class ChainCheckAgainstEmulator : public testing::Test
{
protected:
	void SetUp() override
	{
		// A server that drops the connection must not end the test process.
		std::signal(SIGPIPE, SIG_IGN);
		std::string Error;
		ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
		CaPin = PinOfCertificateFile(State.CaCertificatePath);
		ASSERT_FALSE(CaPin.empty()) << State.CaCertificatePath;
		for (const char* Listener : {"rsa2048", "rsa3072", "p256", "ed25519", "untrusted"})
		{
			ASSERT_EQ(State.Ports.count(Listener), 1u) << Listener;
			ASSERT_EQ(State.Pins.count(Listener), 1u) << Listener;
		}
	}

	// The pin of a listener's leaf key, or of the CA for "ca".
	std::string Pin(const std::string& Name) const { return Name == "ca" ? CaPin : State.Pins.at(Name); }

	FBackendEmulatorState State;
	std::string CaPin;
};

struct FCase
{
	const char* Name;
	const char* Listener;
	// Pin entry host ("" for none) and the listener whose key it pins.
	const char* PinnedHost;
	const char* PinnedKey;
	// The host the connection is for.
	const char* Host;
	bool bAccepted;
	// The lines expected in LogHttp when the server is refused.
	std::vector<std::string> Lines;
	long VerifyResult;
};
} // namespace

TEST_F(ChainCheckAgainstEmulator, ServerTrustAdmitsOnlyPinnedKeysOfAdmittedKinds)
{
	const FCase Cases[] = {
		{"leaf pin matches", "rsa2048", "127.0.0.1", "rsa2048", "127.0.0.1", true, {}, X509_V_OK},
		{"P-256 leaf pin matches", "p256", "127.0.0.1", "p256", "127.0.0.1", true, {}, X509_V_OK},
		{"CA pin matches", "rsa2048", "127.0.0.1", "ca", "127.0.0.1", true, {}, X509_V_OK},
		{"no pins", "rsa2048", "", "", "127.0.0.1", true, {}, X509_V_OK},
		{"pins of another host", "rsa2048", "other.test", "p256", "127.0.0.1", true, {}, X509_V_OK},
		{"pattern covers its own domain", "rsa2048", ".localhost", "rsa2048", "localhost", true, {}, X509_V_OK},
		{"wrong pin", "rsa2048", "127.0.0.1", "p256", "127.0.0.1", false, {NoPinMatchedLine("127.0.0.1", 2)},
			X509_V_ERR_CERT_UNTRUSTED},
		{"wrong pin on a pattern", "rsa2048", ".localhost", "p256", "localhost", false, {NoPinMatchedLine("localhost", 2)},
			X509_V_ERR_CERT_UNTRUSTED},
		// The leaf's own pin cannot match: its key kind is not admitted, only the CA's key is digested.
		{"RSA 3072 leaf", "rsa3072", "127.0.0.1", "rsa3072", "127.0.0.1", false, {NoPinMatchedLine("127.0.0.1", 1)},
			X509_V_ERR_CERT_UNTRUSTED},
		// An Ed25519 key has no raw form to rebuild its SubjectPublicKeyInfo from.
		{"Ed25519 leaf", "ed25519", "127.0.0.1", "ed25519", "127.0.0.1", false,
			{"LogHttp: Warning: could not extract public key from certificate 0 for domain '127.0.0.1'; skipping!",
				NoPinMatchedLine("127.0.0.1", 1)},
			X509_V_ERR_CERT_UNTRUSTED},
		{"Ed25519 leaf under a pinned CA", "ed25519", "127.0.0.1", "ca", "127.0.0.1", true, {}, X509_V_OK},
		{"untrusted CA", "untrusted", "127.0.0.1", "untrusted", "127.0.0.1", false, {TrustFailedLine("127.0.0.1")},
			X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
		{"certificate for another name", "rsa2048", "", "", "evil.test", false, {TrustFailedLine("evil.test")},
			X509_V_ERR_HOSTNAME_MISMATCH},
		{"certificate for another address", "rsa2048", "", "", "127.0.0.2", false, {TrustFailedLine("127.0.0.2")},
			X509_V_ERR_IP_ADDRESS_MISMATCH},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FSslCertificateManager Certificates;
		if (*Case.PinnedHost != 0)
		{
			Certificates.SetHostPins(FStringOf(Case.PinnedHost), FStringOf(Pin(Case.PinnedKey)));
		}
		FCapturedLogLines Captured;
		const FHandshakeResult Result =
			HandshakeWithEmulator(State, State.Ports.at(Case.Listener), EChainCheck::ServerTrust, Certificates, FStringOf(Case.Host));
		const std::vector<std::string> Lines = Captured.Lines();

		ASSERT_TRUE(Result.bConnected);
		EXPECT_EQ(Result.bHandshakeDone, Case.bAccepted);
		EXPECT_EQ(Result.VerifyResult, Case.VerifyResult);
		if (Case.bAccepted)
		{
			EXPECT_FALSE(MentionsPinningFailure(Lines));
		}
		else
		{
			EXPECT_EQ(Lines, Case.Lines);
		}
	}
}

// The WebSocket path digests every key of the verified chain, whatever its kind, and logs nothing.
TEST_F(ChainCheckAgainstEmulator, VerifyChainMatchesAnyKeyOfTheVerifiedChain)
{
	const FCase Cases[] = {
		{"leaf pin matches", "rsa2048", "127.0.0.1", "rsa2048", "127.0.0.1", true, {}, X509_V_OK},
		{"Ed25519 leaf pin matches", "ed25519", "127.0.0.1", "ed25519", "127.0.0.1", true, {}, X509_V_OK},
		{"RSA 3072 leaf pin matches", "rsa3072", "127.0.0.1", "rsa3072", "127.0.0.1", true, {}, X509_V_OK},
		{"CA pin on a pattern matches", "p256", ".localhost", "ca", "localhost", true, {}, X509_V_OK},
		{"no pins", "p256", "", "", "127.0.0.1", true, {}, X509_V_OK},
		{"wrong pin", "rsa2048", "127.0.0.1", "p256", "127.0.0.1", false, {}, X509_V_ERR_CERT_UNTRUSTED},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FSslCertificateManager Certificates;
		if (*Case.PinnedHost != 0)
		{
			Certificates.SetHostPins(FStringOf(Case.PinnedHost), FStringOf(Pin(Case.PinnedKey)));
		}
		FCapturedLogLines Captured;
		const FHandshakeResult Result =
			HandshakeWithEmulator(State, State.Ports.at(Case.Listener), EChainCheck::VerifyChain, Certificates, FStringOf(Case.Host));
		const std::vector<std::string> Lines = Captured.Lines();

		ASSERT_TRUE(Result.bConnected);
		EXPECT_EQ(Result.bHandshakeDone, Case.bAccepted);
		EXPECT_EQ(Result.VerifyResult, Case.VerifyResult);
		EXPECT_TRUE(Lines.empty()) << Lines.front();
	}
}
