// The WebRTC runtime of a P2P client, as the real-time layer gives it: the peer connection factory
// (made through a replaceable maker, so that tests run on a scripted factory without starting
// GStreamer), the certificate generator that caps a peer connection's certificate lifetime, and
// the one log sink of the process that carries the layer's lines to "LogWebRTC".
#pragma once

#include "CoreTypes.h"
#include "PeerConnectionInterface.h"
#include "RtcCertificateGenerator.h"
#include "RtcLogging.h"
#include "RtcThread.h"
#include "Templates/StrongPtr.h"

#include <optional>

namespace Zelk::Farlink
{
// Makes the peer connection factory on a client's three threads; null when it cannot.
using FP2PPeerConnectionFactoryMaker = TStrongPtr<LibRtc::PeerConnectionFactoryInterface> (*)(LibRtc::PeerConnectionFactoryDependencies);

// The maker every client uses from its next network start on; null restores the layer's own.
// Process-wide; set it before any platform starts its P2P network.
void SetP2PPeerConnectionFactoryMaker(FP2PPeerConnectionFactoryMaker Maker);
FP2PPeerConnectionFactoryMaker GetP2PPeerConnectionFactoryMaker();

// A certificate generator for one peer connection that never makes a certificate living longer
// than MaxLifetimeMilliseconds. It keeps both threads it runs on alive while it exists.
class FRtcCertificateGenerator final : public LibRtc::RTCCertificateGeneratorInterface
{
public:
	FRtcCertificateGenerator(const TStrongPtr<LibRtc::Thread>& InSignalingThread, const TStrongPtr<LibRtc::Thread>& InWorkerThread,
		int32 InMaxLifetimeMilliseconds);

	void GenerateCertificateAsync(std::optional<uint64> ExpiresMs, TCallable<void(std::shared_ptr<LibRtc::RTCCertificate>)> Callback) override;

	// The smaller of the requested lifetime and the maximum; the maximum when none is requested.
	static uint64 CappedLifetime(std::optional<uint64> RequestedMs, int32 MaxLifetimeMs);
	int32 GetMaxLifetimeMilliseconds() const { return MaxLifetimeMilliseconds; }

private:
	TStrongPtr<LibRtc::Thread> SignalingThread;
	TStrongPtr<LibRtc::Thread> WorkerThread;
	int32 MaxLifetimeMilliseconds;
	LibRtc::RTCCertificateGenerator Generator;
};

// The layer's log lines in "LogWebRTC": verbose at VeryVerbose, info at Verbose, warnings and
// errors at their own level, trailing line ends removed. One sink serves every client of the
// process; the last share to go unregisters it and puts back the debug-output level it found.
class FP2PWebRtcLogSink final : public LibRtc::LogSink
{
public:
	explicit FP2PWebRtcLogSink(LibRtc::LoggingSeverity InPreviousDebugLevel);
	~FP2PWebRtcLogSink() override;
	FP2PWebRtcLogSink(const FP2PWebRtcLogSink&) = delete;
	FP2PWebRtcLogSink& operator=(const FP2PWebRtcLogSink&) = delete;

	using LibRtc::LogSink::OnLogMessage;
	void OnLogMessage(const std::string& Message, LibRtc::LoggingSeverity Severity) override;

private:
	LibRtc::LoggingSeverity PreviousDebugLevel;
};

// A share of the process's sink, made and registered when no client holds one. Any thread.
TStrongPtr<FP2PWebRtcLogSink> AcquireWebRtcLogSink();
} // namespace Zelk::Farlink
