// The NAT probe of FP2PClient: a STUN prober over the selected STUN servers, prepared and run on
// the network thread; each outcome goes to the ticking thread through the callback queue, where
// it becomes the query's result and NAT type for every waiting caller.
#include "Async/PostedCompletions.h"
#include "Logging/CoreLogChannels.h"
#include "P2P/P2PClient.h"
#include "Platform/PlatformInterface.h"
#include "String/CharConversion.h"

#include <string>

namespace Zelk::Farlink
{
namespace
{
// How the probe runs: one socket for every server, a request every 35 ms, ten per server, and
// 3.5 s for the answers.
constexpr bool NatProbeSharedSocket = true;
constexpr int NatProbeIntervalMs = 35;
constexpr int NatProbeRequestsPerServer = 10;
constexpr int NatProbeTimeoutMs = 3500;

std::string NarrowText(const FString& Text)
{
	const FWideToUtf8 Converted(*Text, Text.Len());
	return std::string(reinterpret_cast<const char*>(Converted.Get()), static_cast<size_t>(Converted.Length()));
}

// The outcome of the probe as the ticking thread gets it, or nothing once the client is gone.
// Run is the probe it comes from (empty for an outcome of no probe).
void PostNatOutcome(const TWeakRef<IPlatformInterface>& Platform, const TWeakRef<IComponent>& Client, std::weak_ptr<FP2PNatProbeRun> Run,
	FP2PClient::ENatProbeStage Stage, int32 Status, TMaybe<int32> NatClass, TMaybe<QNV_EResult> Direct = TMaybe<QNV_EResult>())
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	PostToCallbackQueue(*Pinned, [Client, Run = std::move(Run), Stage, Status, NatClass, Direct] {
		const TStrongPtr<IComponent> Component = Client.Acquire();
		if (!Component)
		{
			return;
		}
		FP2PClient& P2P = static_cast<FP2PClient&>(*Component);
		QNV_EResult Result = QNV_UnexpectedError;
		TMaybe<int32> Type;
		if (Direct.HasValue())
		{
			Result = Direct.Get();
		}
		else
		{
			FP2PClient::MapNatProbeOutcome(Stage, Status, NatClass, Result, Type);
		}
		P2P.OnNatProbeOutcome(Run, Result, Type);
	});
}
} // namespace

// One probe: the prober and its observer, living on the network thread while the probe runs.
struct FP2PNatProbeRun final : public LibRtc::StunProber::Observer, public std::enable_shared_from_this<FP2PNatProbeRun>
{
	FP2PNatProbeRun(LibRtc::Thread* InThread, TWeakRef<IPlatformInterface> InPlatform, TWeakRef<IComponent> InClient)
		: Prober(InThread)
		, Platform(std::move(InPlatform))
		, Client(std::move(InClient))
	{
	}

	void OnPrepared(LibRtc::StunProber* Probing, LibRtc::StunProber::Status Result) override
	{
		if (Result != LibRtc::StunProber::SUCCESS)
		{
			Report(FP2PClient::ENatProbeStage::PreparationFailed, Result, TMaybe<int32>());
			return;
		}
		if (!Probing->Start(this))
		{
			Report(FP2PClient::ENatProbeStage::ProbeFailed, LibRtc::StunProber::GENERIC_FAILURE, TMaybe<int32>());
		}
	}

	void OnFinished(LibRtc::StunProber* Probing, LibRtc::StunProber::Status Result) override
	{
		if (Result != LibRtc::StunProber::SUCCESS)
		{
			Report(FP2PClient::ENatProbeStage::ProbeFailed, Result, TMaybe<int32>());
			return;
		}
		LibRtc::StunProber::Stats Stats;
		const bool bStats = Probing->GetStats(&Stats);
		Report(FP2PClient::ENatProbeStage::ProbeSucceeded, Result, bStats ? TMaybe<int32>(static_cast<int32>(Stats.nat_type)) : TMaybe<int32>());
	}

	void Report(FP2PClient::ENatProbeStage Stage, int32 Status, TMaybe<int32> NatClass)
	{
		PostNatOutcome(Platform, Client, weak_from_this(), Stage, Status, NatClass);
	}

	LibRtc::StunProber Prober;
	TWeakRef<IPlatformInterface> Platform;
	TWeakRef<IComponent> Client;
};

std::vector<LibRtc::StunServerAddress> FP2PClient::NatProbeServers(const TArray<FString>& StunServers)
{
	std::vector<LibRtc::StunServerAddress> Servers;
	for (const FString& Entry : StunServers)
	{
		std::string Text = NarrowText(Entry);
		if (Text.size() >= 5 && (Text[0] | 0x20) == 's' && (Text[1] | 0x20) == 't' && (Text[2] | 0x20) == 'u' && (Text[3] | 0x20) == 'n' &&
			Text[4] == ':')
		{
			Text = Text.substr(5);
		}
		LibRtc::StunServerAddress Server;
		const size_t Colon = Text.rfind(':');
		if (Colon == std::string::npos)
		{
			Server.host = Text;
		}
		else
		{
			Server.host = Text.substr(0, Colon);
			// A port that is not a decimal number in range cannot be reached: the prober's
			// resolution refuses it.
			const std::string Port = Text.substr(Colon + 1);
			int Value = Port.empty() || Port.size() > 5 ? -1 : 0;
			for (const char Digit : Port)
			{
				Value = (Value < 0 || Digit < '0' || Digit > '9') ? -1 : Value * 10 + (Digit - '0');
			}
			Server.port = Value;
		}
		if (!Server.host.empty())
		{
			Servers.push_back(std::move(Server));
		}
	}
	return Servers;
}

void FP2PClient::StartNatProbe()
{
	const TWeakRef<IComponent> Weak(AsSharedComponent());
	const TWeakRef<IPlatformInterface> WeakPlatform(GetPlatform());
	const std::vector<LibRtc::StunServerAddress> Servers = NatProbeServers(SelectedStunServers);
	if (Servers.empty())
	{
		PostNatOutcome(WeakPlatform, Weak, {}, ENatProbeStage::PreparationRefused, 0, TMaybe<int32>(), TMaybe<QNV_EResult>(QNV_InvalidParameters));
		return;
	}
	QNV_LOG(LogQNVP2P, Log, u"Starting NAT Detection");
	std::shared_ptr<FP2PNatProbeRun> Run = std::make_shared<FP2PNatProbeRun>(NetworkThread.Get(), WeakPlatform, Weak);
	NatProbeRun = Run;
	const bool bPosted = NetworkThread->PostTask([Run, Servers] {
		if (!Run->Prober.Prepare(Servers, NatProbeSharedSocket, NatProbeIntervalMs, NatProbeRequestsPerServer, NatProbeTimeoutMs, Run.get()))
		{
			Run->Report(ENatProbeStage::PreparationRefused, 0, TMaybe<int32>());
		}
	});
	if (!bPosted)
	{
		// The network thread is ending.
		NatProbeRun.reset();
		PostNatOutcome(WeakPlatform, Weak, {}, ENatProbeStage::PreparationRefused, 0, TMaybe<int32>(), TMaybe<QNV_EResult>(QNV_InvalidState));
	}
}

void FP2PClient::OnNatProbeOutcome(const std::weak_ptr<FP2PNatProbeRun>& Run, QNV_EResult Result, TMaybe<int32> Type)
{
	// Only the running probe's outcome counts: one that was abandoned when the network stopped
	// may still report (its thread ran what it had before ending), after its callers were
	// answered or while the abandonment's answer waits.
	const bool bCurrent = !Run.owner_before(NatProbeRun) && !NatProbeRun.owner_before(Run);
	if (!bNatQueryInFlight || !bCurrent)
	{
		return;
	}
	// The prober goes on the thread it ran on, where its last call may still be returning.
	if (std::shared_ptr<FP2PNatProbeRun> Finished = std::move(NatProbeRun))
	{
		if (NetworkThread)
		{
			NetworkThread->PostTask([Finished = std::move(Finished)] {});
		}
	}
	CompleteNatQuery(Result, Type);
}

void FP2PClient::AbandonNatProbe()
{
	// The network thread has stopped: nothing of the probe runs any more.
	NatProbeRun.reset();
	if (bNatQueryInFlight)
	{
		PostNatOutcome(GetPlatform(), AsSharedComponent(), {}, ENatProbeStage::PreparationRefused, 0, TMaybe<int32>(),
			TMaybe<QNV_EResult>(QNV_NoConnection));
	}
}
} // namespace Zelk::Farlink
