// The server checks of HTTPS requests against the emulator's listeners: system-style trust in the
// emulator's CA, the host's pins, and the key kinds the pins can name.
#include "CapturedLogLines.h"
#include "HttpEmulatorSupport.h"
#include "HttpModule.h"
#include "Modules/ModuleManager.h"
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

// Each row runs against a new module (so no connection verified by an earlier row is reused).
TEST_F(HttpsPinningAgainstEmulator, EachServerCheckPassesOrFailsWithItsLine)
{
	struct FCase
	{
		const char* Name;
		// The listener whose pin 127.0.0.1 gets; empty for no pin.
		std::string PinnedListener;
		std::string Listener;
		// Whether the emulator's CA is the one trusted (else the system's store).
		bool bTrustTheTestAuthority;
		EHttpRequestStatus Status;
		// A line that must be written; empty for none. A passing check writes no pinning failure.
		std::string Line;
	};
	const FCase Cases[] = {
		{"matching leaf pin", "rsa2048", "rsa2048", true, EHttpRequestStatus::Succeeded, ""},
		{"wrong pin", "p256", "rsa2048", true, EHttpRequestStatus::Failed,
			"LogHttp: Error: failed certificate pinning validation: no SPKI hashes in request matched pinned hashes for "
			"domain '127.0.0.1'"},
		{"leaf of an excluded key kind cannot match its pin", "ed25519", "ed25519", true, EHttpRequestStatus::Failed,
			"failed certificate pinning validation: no SPKI hashes"},
		{"certificate of an untrusted authority", "", "untrusted", true, EHttpRequestStatus::Failed,
			"failed certificate pinning validation: default certificate trust evaluation failed for domain '127.0.0.1'"},
		{"system store without the test authority", "", "rsa2048", false, EHttpRequestStatus::Failed, ""},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
		LoadSslModule().GetCertificateManager()->ClearPins();
		LoadHttpModule()->SetCaCertificateFile(Case.bTrustTheTestAuthority ? FStringOf(State.CaCertificatePath) : FString());
		if (!Case.PinnedListener.empty())
		{
			Pin("127.0.0.1", Case.PinnedListener);
		}
		const FCapturedLogLines Captured;
		EXPECT_EQ(Fetch(Case.Listener), Case.Status);
		if (!Case.Line.empty())
		{
			EXPECT_TRUE(Captured.HasLineContaining(Case.Line)) << Captured.Text();
		}
		if (Case.Status == EHttpRequestStatus::Succeeded)
		{
			EXPECT_FALSE(Captured.HasLineContaining("failed certificate pinning validation")) << Captured.Text();
		}
	}
}
