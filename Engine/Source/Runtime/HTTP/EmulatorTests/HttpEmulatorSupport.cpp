/*
 * Supports tests that send real HTTP requests to a local emulator and fails the run if a logged
 * request went elsewhere. The fixture loads the emulator's state and CA before each test, then
 * abandons the module afterwards so the next test starts fresh. Requests record their outcome
 * through delegates into a completion record owned by the test, and ticking the core ticker on the
 * test's thread drives them until that record shows a call.
 */
#include "HttpEmulatorSupport.h"

#include "CapturedLogLines.h"
#include "HttpModule.h"
#include "Logging/CoreLogChannels.h"
#include "Logging/LogVerbosity.h"
#include "Misc/ConfigCache.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

namespace
{
// Over the whole run: every request the transport sent went to the loopback address, whatever
// host name or redirect led there (the emulator listens nowhere else, and no test may reach out).
class FLoopbackOnlyEnvironment final : public testing::Environment
{
public:
	void SetUp() override
	{
		// The check at the end reads Verbose lines, so without this level it would find none and
		// pass having examined nothing.
		LogHttp.SetVerbosity(static_cast<uint8>(EVerbosity::Verbose));
		Captured = std::make_unique<FCapturedLogLines>();
	}

	void TearDown() override
	{
		int32 Sent = 0;
		for (const std::string& Line : Captured->Lines())
		{
			if (Line.rfind("LogHttp: Verbose: Sending request to ", 0) == 0)
			{
				++Sent;
				EXPECT_NE(Line.find(" at 127.0.0.1 port "), std::string::npos) << Line;
			}
		}
		Captured.reset();
		LogHttp.RestoreDefault();
		// A run that sent nothing checked nothing (a filter may select tests without requests).
		testing::Test::RecordProperty("RequestsSentToLoopback", Sent);
	}

private:
	std::unique_ptr<FCapturedLogLines> Captured;
};

// GoogleTest takes ownership of the environment; the variable exists so that registration runs
// during static initialization.
[[maybe_unused]] testing::Environment* const GLoopbackOnly = testing::AddGlobalTestEnvironment(new FLoopbackOnlyEnvironment);
} // namespace


void HttpAgainstEmulator::SetUp()
{
	// A server that drops the connection must not end the test process.
	std::signal(SIGPIPE, SIG_IGN);
	std::string Error;
	// A fatal failure here skips the test body, but TearDown still runs.
	ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	LoadHttpModule()->SetCaCertificateFile(FStringOf(State.CaCertificatePath));
}

void HttpAgainstEmulator::TearDown()
{
	// The next test starts with a new module: new I/O thread, no pooled connection, no TLS session.
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
	if (GConfig != nullptr)
	{
		ShutdownConfigCache();
	}
}

void HttpAgainstEmulator::RestartModuleWith(const std::string& IniText)
{
	// A test may restart several times, so an earlier configuration is dropped first. The new one
	// must be in place before the module loads again.
	if (GConfig != nullptr)
	{
		ShutdownConfigCache();
	}
	ASSERT_TRUE(InitializeConfigCache(FStringOf("[SDKConfig]\n" + IniText)));
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
	FHttpModule* Module = LoadHttpModule();
	ASSERT_NE(Module, nullptr);
	Module->SetCaCertificateFile(FStringOf(State.CaCertificatePath));
}

std::string HttpAgainstEmulator::EscapeQueryValue(const std::string& Text)
{
	static constexpr char Hex[] = "0123456789ABCDEF";
	std::string Escaped;
	// Unsigned, so bytes above 127 give table indexes from 0 to 15: '/' is 0x2F and becomes "%2F".
	for (const unsigned char Unit : Text)
	{
		if ((Unit >= 'A' && Unit <= 'Z') || (Unit >= 'a' && Unit <= 'z') || (Unit >= '0' && Unit <= '9') || Unit == '-' ||
			Unit == '.' || Unit == '_' || Unit == '~')
		{
			Escaped += static_cast<char>(Unit);
		}
		else
		{
			Escaped += '%';
			Escaped += Hex[Unit >> 4];
			Escaped += Hex[Unit & 15];
		}
	}
	return Escaped;
}

FString HttpAgainstEmulator::HttpsUrl(const std::string& Path, const std::string& Listener) const
{
	// An unknown listener name makes at() throw instead of yielding port 0.
	return FStringOf("https://127.0.0.1:" + std::to_string(State.Ports.at(Listener)) + Path);
}

FString HttpAgainstEmulator::HttpUrl(const std::string& Path) const
{
	return FStringOf("http://127.0.0.1:" + std::to_string(State.HttpPort) + Path);
}

TStrongPtr<IHttpRequest> HttpAgainstEmulator::MakeRequest(const FString& Url, FCompletion& Completion, const FString& Verb)
{
	TStrongPtr<IHttpRequest> Request = LoadHttpModule()->CreateRequest();
	Request->SetURL(Url);
	Request->SetVerb(Verb);
	// The delegates keep this bare pointer, so the completion must stay alive and unmoved while
	// they can still fire.
	FCompletion* Record = &Completion;
	Request->OnProcessRequestComplete().BindLambda(
		[Record](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bSucceeded) {
			// Counted rather than flagged, so a test can detect a second completion.
			++Record->Calls;
			Record->bSucceeded = bSucceeded;
			Record->Response = Response;
		});
	Request->OnHeaderReceived().BindLambda([Record](TStrongPtr<IHttpRequest>, const FString& Name, const FString& Value) {
		Record->ReceivedHeaders.push_back(Utf8Of(Name) + "=" + Utf8Of(Value));
	});
	return Request;
}

bool HttpAgainstEmulator::TickUntilComplete(const FCompletion& Completion, double MaxSeconds)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(MaxSeconds);
	while (Completion.Calls == 0 && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
		FCoreTicker::GetCoreTicker()->Tick(0.005f);
	}
	// Judged by the call count, not the clock, so a completion during the last tick still counts.
	return Completion.Calls != 0;
}
