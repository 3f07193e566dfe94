// A WebRTC layer factory for tests whose connections gather on loopback alone: the tests reach
// nothing else, and a connection left to itself gathers on every interface but loopback. Installed
// through SetPeerConnectionFactoryMakerForTesting.
#pragma once

#include "NetworkManager.h"
#include "PeerConnectionInterface.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace LibRtcTest
{
namespace Rtc = LibRtc;

class FLoopbackFactory final : public Rtc::PeerConnectionFactoryInterface
{
public:
	explicit FLoopbackFactory(TStrongPtr<Rtc::PeerConnectionFactoryInterface> InInner)
		: Inner(std::move(InInner))
	{
	}
	static TStrongPtr<Rtc::PeerConnectionFactoryInterface> Make(Rtc::PeerConnectionFactoryDependencies Dependencies)
	{
		TStrongPtr<Rtc::PeerConnectionFactoryInterface> Made = Rtc::CreateModularPeerConnectionFactory(std::move(Dependencies));
		return Made ? TStrongPtr<Rtc::PeerConnectionFactoryInterface>(MakeStrong<FLoopbackFactory>(Made)) : nullptr;
	}
	void SetOptions(const Options& InOptions) override { Inner->SetOptions(InOptions); }
	TStrongPtr<Rtc::PeerConnectionInterface> CreatePeerConnection(const Rtc::PeerConnectionInterface::RTCConfiguration& Configuration,
		std::unique_ptr<Rtc::BasicPortAllocator> Allocator, std::unique_ptr<Rtc::RTCCertificateGeneratorInterface> Generator,
		Rtc::PeerConnectionObserver* Observer) override
	{
		if (!Allocator)
		{
			Allocator = std::make_unique<Rtc::BasicPortAllocator>(&LoopbackAddresses());
		}
		return Inner->CreatePeerConnection(Configuration, std::move(Allocator), std::move(Generator), Observer);
	}
	TStrongPtr<Rtc::AudioSourceInterface> CreateAudioSource(const Rtc::AudioOptions& InOptions) override
	{
		return Inner->CreateAudioSource(InOptions);
	}
	TStrongPtr<Rtc::AudioTrackInterface> CreateAudioTrack(const std::string& Id, Rtc::AudioSourceInterface* Source) override
	{
		return Inner->CreateAudioTrack(Id, Source);
	}
	TStrongPtr<Rtc::VideoTrackInterface> CreateVideoTrack(const std::string& Id, TStrongPtr<Rtc::VideoTrackSourceInterface> Source) override
	{
		return Inner->CreateVideoTrack(Id, std::move(Source));
	}

private:
	// Never destroyed: connections of any test may still refer to it while the program ends.
	static Rtc::BasicNetworkManager& LoopbackAddresses()
	{
		static Rtc::BasicNetworkManager* const Manager = [] {
			auto* Made = new Rtc::BasicNetworkManager();
			Made->SetAllowedAddresses({"127.0.0.1"});
			Made->SetPollIntervalMs(0);
			return Made;
		}();
		return *Manager;
	}

	TStrongPtr<Rtc::PeerConnectionFactoryInterface> Inner;
};
} // namespace LibRtcTest
