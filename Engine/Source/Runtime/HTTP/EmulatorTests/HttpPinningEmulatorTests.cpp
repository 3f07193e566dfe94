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

	// Runs a GET to Listener; the log lines written meanwhile go to OutLines.
	EHttpRequestStatus Fetch(const std::string& Listener, std::vector<std::string>& OutLines)
	{
		FCapturedLogLines Captured;
		FCompletion Completion;
		TStrongPtr<IHttpRequest> Request = MakeRequest(HttpsUrl("/test/status/200?body=ok", Listener), Completion);
		EXPECT_TRUE(Request->ProcessRequest());
		EXPECT_TRUE(TickUntilComplete(Completion));
		OutLines = Captured.Lines();
		if (Completion.bSucceeded)
		{
			EXPECT_EQ(Utf8Of(Completion.Response->GetContentAsString()), "ok");
		}
		return Request->GetStatus();
	}

	static bool Mentions(const std::vector<std::string>& Lines, const std::string& Text)
	{
		for (const std::string& Line : Lines)
		{
			if (Line.find(Text) != std::string::npos)
			{
				return true;
			}
		}
		return false;
	}
};
} // namespace

TEST_F(HttpsPinningAgainstEmulator, MatchingLeafPinPasses)
{
	Pin("127.0.0.1", "rsa2048");
	std::vector<std::string> Lines;
	EXPECT_EQ(Fetch("rsa2048", Lines), EHttpRequestStatus::Succeeded);
	EXPECT_FALSE(Mentions(Lines, "failed certificate pinning validation"));
}

TEST_F(HttpsPinningAgainstEmulator, WrongPinFailsWithThePinningLine)
{
	Pin("127.0.0.1", "p256");
	std::vector<std::string> Lines;
	EXPECT_EQ(Fetch("rsa2048", Lines), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Mentions(Lines, "LogHttp: Error: failed certificate pinning validation: no SPKI hashes in request matched "
								"pinned hashes for domain '127.0.0.1'"));
}

TEST_F(HttpsPinningAgainstEmulator, LeafOfAnExcludedKeyKindCannotMatchItsPin)
{
	Pin("127.0.0.1", "ed25519");
	std::vector<std::string> Lines;
	EXPECT_EQ(Fetch("ed25519", Lines), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Mentions(Lines, "failed certificate pinning validation: no SPKI hashes"));
}

TEST_F(HttpsPinningAgainstEmulator, CertificateOfAnUntrustedAuthorityFails)
{
	std::vector<std::string> Lines;
	EXPECT_EQ(Fetch("untrusted", Lines), EHttpRequestStatus::Failed);
	EXPECT_TRUE(Mentions(Lines, "failed certificate pinning validation: default certificate trust evaluation failed for domain "
								"'127.0.0.1'"));
}

TEST_F(HttpsPinningAgainstEmulator, WithoutTheTestAuthorityTheSystemStoreRefusesTheServer)
{
	GetHttpModule().SetCaCertificateFile(FString());
	std::vector<std::string> Lines;
	EXPECT_EQ(Fetch("rsa2048", Lines), EHttpRequestStatus::Failed);
}
