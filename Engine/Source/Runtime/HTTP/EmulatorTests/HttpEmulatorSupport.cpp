#include "HttpEmulatorSupport.h"

#include "HttpModule.h"
#include "Misc/CoreTicker.h"
#include "Modules/ModuleManager.h"


#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>


void HttpAgainstEmulator::SetUp()
{
	// A server that drops the connection must not end the test process.
	std::signal(SIGPIPE, SIG_IGN);
	std::string Error;
	ASSERT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	GetHttpModule().SetCaCertificateFile(FStringOf(State.CaCertificatePath));
}

void HttpAgainstEmulator::TearDown()
{
	// The next test starts with a new module: new I/O thread, no pooled connection, no TLS session.
	FModuleManager::Get().ShutdownAndAbandonModule(FInternedName::FromAnsi("HTTP"));
}

FString HttpAgainstEmulator::HttpsUrl(const std::string& Path, const std::string& Listener) const
{
	return FStringOf("https://127.0.0.1:" + std::to_string(State.Ports.at(Listener)) + Path);
}

FString HttpAgainstEmulator::HttpUrl(const std::string& Path) const
{
	return FStringOf("http://127.0.0.1:" + std::to_string(State.HttpPort) + Path);
}

TStrongPtr<IHttpRequest> HttpAgainstEmulator::MakeRequest(const FString& Url, FCompletion& Completion, const FString& Verb)
{
	TStrongPtr<IHttpRequest> Request = GetHttpModule().CreateRequest();
	Request->SetURL(Url);
	Request->SetVerb(Verb);
	FCompletion* Record = &Completion;
	Request->OnProcessRequestComplete().BindLambda(
		[Record](TStrongPtr<IHttpRequest>, TStrongPtr<IHttpResponse> Response, bool bSucceeded) {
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
	return Completion.Calls != 0;
}
