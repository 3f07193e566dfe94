// What the RTCP client builds a peer connection from (CreatePeerConnection, on its signalling
// thread): the connection options, the ICE servers, and the data channel's callables. Each call
// builds a fresh environment (device module, audio processing, the layer's factory on the client's
// threads) that only the returned connection and its channels keep alive.
#pragma once

#include "Containers/Array.h"
#include "PeerConnectionInterface.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/StrongPtr.h"

namespace LibRtc
{
class FRtcpDataMessage;

struct FRtcpIceServer
{
	FString Url;
	FString Username;
	FString Password;
};

struct FRtcpPeerConnectionOptions
{
	bool bCreateDataChannel = false;
	bool bDataChannelReliable = false;
	// Software processing of the capture, each run where the device does not do it itself.
	bool bEchoCancellation = false;
	bool bAutoGainControl = false;
	bool bNoiseSuppression = false;
	TArray<FRtcpIceServer> IceServers;
};

// The data channel's callables: the largest chunk that can be sent now, and each message received.
using FRtcpReadyToSend = TCallable<void(uint64)>;
using FRtcpDataReceived = TCallable<void(const TArray<FString>&, TStrongPtr<FRtcpDataMessage>)>;

// The echo detector the audio processing is given: it detects nothing and reports no likelihood.
class FStubEchoDetector final : public EchoDetector
{
public:
	void Initialize(int, int, int, int) override {}
	void AnalyzeRenderAudio(const float*, size_t) override {}
	void AnalyzeCaptureAudio(const float*, size_t) override {}
	Metrics GetMetrics() const override { return {}; }
};

// Test seam: the layer's factory maker CreatePeerConnection uses (null: the layer's own).
using FPeerConnectionFactoryMaker = TStrongPtr<PeerConnectionFactoryInterface> (*)(PeerConnectionFactoryDependencies);
void SetPeerConnectionFactoryMakerForTesting(FPeerConnectionFactoryMaker Maker);
} // namespace LibRtc
