// The client's NAT probe on its real network thread: the STUN servers read from the selected
// entries, a probe of a STUN server on 127.0.0.1 answering its callers on the ticking thread, and
// the outcomes that end a query before any answer can come (no server, a server that cannot be
// reached, the network stopping under a running probe). The threaded cases also run under
// ThreadSanitizer.
#include "P2PTestSupport.h"
#include "RtcTestStunServer.h"

#include <chrono>
#include <string>
#include <thread>

namespace
{
using namespace P2PTest;

TEST(P2PNatProbe, TheServersComeFromTheSelectedStunEntries)
{
	struct FCase
	{
		const char16_t* Entry;
		const char* Host; // null: no server
		int Port;
	};
	const FCase Cases[] = {
		{u"stun:127.0.0.1:3479", "127.0.0.1", 3479},
		{u"STUN:stun.example.test:19302", "stun.example.test", 19302},
		{u"stun:stun.example.test", "stun.example.test", 3478},
		{u"stun.example.test", "stun.example.test", 3478},
		{u"stun:[::1]:3478", "[::1]", 3478},
		// A port that is no number in range reaches nothing: the probe's preparation refuses it.
		{u"stun:host.test:34x", "host.test", -1},
		{u"stun:host.test:123456", "host.test", -1},
		{u"stun:", nullptr, 0},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FString> Entries;
		Entries.Add(FString(Case.Entry));
		const std::vector<LibRtc::StunServerAddress> Servers = FP2PClient::NatProbeServers(Entries);
		if (!Case.Host)
		{
			EXPECT_TRUE(Servers.empty()) << Utf8Of(FString(Case.Entry));
			continue;
		}
		ASSERT_EQ(Servers.size(), 1u) << Utf8Of(FString(Case.Entry));
		EXPECT_EQ(Servers[0].host, Case.Host) << Utf8Of(FString(Case.Entry));
		EXPECT_EQ(Servers[0].port, Case.Port) << Utf8Of(FString(Case.Entry));
	}
}

struct FNatCalls
{
	std::vector<std::pair<QNV_EResult, QNV_ENATType>> Answers;
};

void RecordNatCall(const QNV_P2P_OnQueryNATTypeCompleteInfo* Info)
{
	static_cast<FNatCalls*>(Info->ClientData)->Answers.emplace_back(Info->ResultCode, Info->NATType);
}

// Ticks until Count answers came, bounded.
bool TickForAnswers(FP2PPlatform& P2P, const FNatCalls& Calls, size_t Count)
{
	const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
	while (Calls.Answers.size() < Count && std::chrono::steady_clock::now() < Deadline)
	{
		P2P.Platform->Tick();
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	return Calls.Answers.size() == Count;
}

TEST(P2PNatProbe, AQueryThatCannotProbeAnswersEveryCallerAfterTheCallWithoutAType)
{
	struct FCase
	{
		const char* What;
		const char16_t* Config;
		QNV_EResult Expected;
	};
	const FCase Cases[] = {
		{"no STUN server", u"", QNV_InvalidParameters},
		{"a port out of range", u"[P2PClient]\nIceServers=stun:127.0.0.1:99999\n", QNV_NoConnection},
	};
	for (const FCase& Case : Cases)
	{
		FP2PPlatform P2P(Case.Config);
		FNatCalls Calls;
		const QNV_P2P_QueryNATTypeOptions Options = {1};
		P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
		P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
		EXPECT_TRUE(Calls.Answers.empty()) << Case.What;
		ASSERT_TRUE(TickForAnswers(P2P, Calls, 2)) << Case.What;
		for (const auto& Answer : Calls.Answers)
		{
			EXPECT_EQ(Answer, std::make_pair(Case.Expected, QNV_NAT_Unknown)) << Case.What;
		}
		QNV_ENATType Type = QNV_NAT_Open;
		EXPECT_EQ(P2P.Client->GetNATType(QNV_P2P_GetNATTypeOptions{1}, Type), QNV_NotFound) << Case.What;
		EXPECT_FALSE(P2P.Client->IsNatQueryInFlight()) << Case.What;
	}
}

std::u16string StunConfig(int Port)
{
	const std::string Text = std::to_string(Port);
	return u"[P2PClient]\nIceServers=stun:127.0.0.1:" + std::u16string(Text.begin(), Text.end()) + u"\n";
}

TEST(P2PNatProbeConcurrency, TheProbeOnTheNetworkThreadAnswersEveryCallerOnTheTickingThread)
{
	LibRtcTest::FTestStunServer Server([](const std::string& Sender) { return std::optional<std::string>(Sender); });
	const std::u16string Config = StunConfig(Server.Port);
	FP2PPlatform P2P(Config.c_str());
	FNatCalls Calls;
	const QNV_P2P_QueryNATTypeOptions Options = {1};
	P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
	P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
	ASSERT_TRUE(TickForAnswers(P2P, Calls, 2));
	for (const auto& Answer : Calls.Answers)
	{
		EXPECT_EQ(Answer, std::make_pair(QNV_Success, QNV_NAT_Open));
	}
	// One probe of ten requests for both callers.
	EXPECT_EQ(Server.Requests.load(), 10);
}

TEST(P2PNatProbeConcurrency, TheNetworkStoppingUnderARunningProbeAnswersItsCallersWithNoConnection)
{
	// A STUN server that never answers: the probe would wait seconds for it.
	LibRtcTest::FTestStunServer Silent([](const std::string&) { return std::optional<std::string>(); });
	const std::u16string Config = StunConfig(Silent.Port);
	{
		FP2PPlatform P2P(Config.c_str());
		FNatCalls Calls;
		const QNV_P2P_QueryNATTypeOptions Options = {1};
		P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
		P2P.Client->QueryNATType(Options, &Calls, &RecordNatCall);
		ASSERT_TRUE(P2P.Client->IsNatQueryInFlight());
		ASSERT_EQ(P2P.Platform->SetNetworkStatus(QNV_NS_Disabled), QNV_Success);
		ASSERT_TRUE(TickForAnswers(P2P, Calls, 2));
		for (const auto& Answer : Calls.Answers)
		{
			EXPECT_EQ(Answer, std::make_pair(QNV_NoConnection, QNV_NAT_Unknown));
		}
		EXPECT_FALSE(P2P.Client->IsNatQueryInFlight());
	}
}
} // namespace
