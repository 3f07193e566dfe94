// The server checks of HTTPS requests against the emulator's listeners: system-style trust in the
// emulator's CA, the host's pins, and the key kinds the pins can name. Each check is its own test,
// and each test gets a new HTTP module, so no connection verified earlier is reused.
#include "CapturedLogLines.h"
#include "HttpEmulatorSupport.h"
#include "HttpModule.h"
#include "SslModule.h"

namespace
{
class HttpsPinningAgainstEmulator : public HttpAgainstEmulator
{
protected:
	void TearDown() override
	{
		LoadSslModule().GetCertificateManager()->ClearPins();
		HttpAgainstEmulator::TearDown();
	}

	void Pin(const std::string& Host, const std::string& Listener)
	{
		LoadSslModule().GetCertificateManager()->SetHostPins(FStringOf(Host), FStringOf(State.Pins.at(Listener)));
	}

	// Runs a GET to Listener.
	EHttpRequestStatus Fetch(const std::string& Listener)
	{
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/status/200?body=ok", Listener), Completion);
		EXPECT_TRUE(Request->ProcessRequest());
		EXPECT_TRUE(TickUntilComplete(Completion));
		if (Completion.bSucceeded)
		{
			EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), "ok");
		}
		return Request->GetStatus();
	}
};
} // namespace

TEST_F(HttpsPinningAgainstEmulator, MatchingLeafPinPasses)
{
	Pin("127.0.0.1", "rsa2048");
	const FCapturedLogLines Captured;
	EXPECT_EQ(Fetch("rsa2048"), EHttpRequestStatus::Succeeded);
	EXPECT_FALSE(Captured.HasLineContaining("failed certificate pinning validation")) << Captured.Text();
}

TEST_F(HttpsPinningAgainstEmulator, WrongPinFailsWithThePinningLine)
{
	Pin("127.0.0.1", "p256");
	const FCapturedLogLines Captured;
	EXPECT_EQ(Fetch("rsa2048"), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Captured.HasLineContaining("LogHttp: Error: failed certificate pinning validation: no SPKI hashes in "
										   "request matched pinned hashes for domain '127.0.0.1'"))
		<< Captured.Text();
}

TEST_F(HttpsPinningAgainstEmulator, LeafOfAnExcludedKeyKindCannotMatchItsPin)
{
	Pin("127.0.0.1", "ed25519");
	const FCapturedLogLines Captured;
	EXPECT_EQ(Fetch("ed25519"), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Captured.HasLineContaining("failed certificate pinning validation: no SPKI hashes")) << Captured.Text();
}

TEST_F(HttpsPinningAgainstEmulator, CertificateOfAnUntrustedAuthorityFails)
{
	const FCapturedLogLines Captured;
	EXPECT_EQ(Fetch("untrusted"), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Captured.HasLineContaining("failed certificate pinning validation: default certificate trust "
										   "evaluation failed for domain '127.0.0.1'"))
		<< Captured.Text();
}

TEST_F(HttpsPinningAgainstEmulator, WithoutTheTestAuthorityTheSystemStoreRefusesTheServer)
{
	GetHttpModule().SetCaCertificateFile(FString());
	EXPECT_EQ(Fetch("rsa2048"), EHttpRequestStatus::Failed);
}
