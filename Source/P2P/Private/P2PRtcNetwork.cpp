#include "P2P/P2PRtcNetwork.h"

#include "Logging/CoreLogChannels.h"
#include "String/FString.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace Zelk::Farlink
{
namespace
{
std::atomic<FP2PPeerConnectionFactoryMaker> GFactoryMaker{nullptr};

// The process's sink: shared while any client holds it, made again after the last one let go.
std::mutex GLogSinkMutex;
TWeakRef<FP2PWebRtcLogSink> GLogSink;
} // namespace

void SetP2PPeerConnectionFactoryMaker(FP2PPeerConnectionFactoryMaker Maker)
{
	GFactoryMaker.store(Maker, std::memory_order_release);
}

FP2PPeerConnectionFactoryMaker GetP2PPeerConnectionFactoryMaker()
{
	const FP2PPeerConnectionFactoryMaker Maker = GFactoryMaker.load(std::memory_order_acquire);
	return Maker != nullptr ? Maker : &LibRtc::CreateModularPeerConnectionFactory;
}

FRtcCertificateGenerator::FRtcCertificateGenerator(const TStrongPtr<LibRtc::Thread>& InSignalingThread,
	const TStrongPtr<LibRtc::Thread>& InWorkerThread, int32 InMaxLifetimeMilliseconds)
	: SignalingThread(InSignalingThread)
	, WorkerThread(InWorkerThread)
	, MaxLifetimeMilliseconds(InMaxLifetimeMilliseconds)
	, Generator(InSignalingThread.Get(), InWorkerThread.Get())
{
}

uint64 FRtcCertificateGenerator::CappedLifetime(std::optional<uint64> RequestedMs, int32 MaxLifetimeMs)
{
	const uint64 Maximum = static_cast<uint64>(std::max(MaxLifetimeMs, 0));
	return RequestedMs.has_value() ? std::min(*RequestedMs, Maximum) : Maximum;
}

void FRtcCertificateGenerator::GenerateCertificateAsync(std::optional<uint64> ExpiresMs,
	TCallable<void(std::shared_ptr<LibRtc::RTCCertificate>)> Callback)
{
	Generator.GenerateCertificateAsync(CappedLifetime(ExpiresMs, MaxLifetimeMilliseconds), std::move(Callback));
}

FP2PWebRtcLogSink::FP2PWebRtcLogSink(LibRtc::LoggingSeverity InPreviousDebugLevel)
	: PreviousDebugLevel(InPreviousDebugLevel)
{
}

FP2PWebRtcLogSink::~FP2PWebRtcLogSink()
{
	// Under the lock, so that a sink made meanwhile by another client sets its level after this
	// one has put the old one back.
	const std::lock_guard<std::mutex> Lock(GLogSinkMutex);
	LibRtc::LogMessage::RemoveLogToStream(this);
	LibRtc::LogMessage::LogToDebug(PreviousDebugLevel);
}

void FP2PWebRtcLogSink::OnLogMessage(const std::string& Message, LibRtc::LoggingSeverity Severity)
{
	size_t Length = Message.size();
	while (Length > 0 && (Message[Length - 1] == '\r' || Message[Length - 1] == '\n'))
	{
		--Length;
	}
	const FString Line = Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Message.data()), static_cast<int32>(Length));
	switch (Severity)
	{
	case LibRtc::LS_VERBOSE:
		QNV_LOG(LogWebRTC, VeryVerbose, u"%s", *Line);
		break;
	case LibRtc::LS_INFO:
		QNV_LOG(LogWebRTC, Verbose, u"%s", *Line);
		break;
	case LibRtc::LS_WARNING:
		QNV_LOG(LogWebRTC, Warning, u"%s", *Line);
		break;
	case LibRtc::LS_ERROR:
		QNV_LOG(LogWebRTC, Error, u"%s", *Line);
		break;
	case LibRtc::LS_NONE:
		break;
	}
}

TStrongPtr<FP2PWebRtcLogSink> AcquireWebRtcLogSink()
{
	const std::lock_guard<std::mutex> Lock(GLogSinkMutex);
	if (TStrongPtr<FP2PWebRtcLogSink> Shared = GLogSink.Acquire())
	{
		return Shared;
	}
	// Registered at the threshold none, as the debug output: the layer hands it nothing until the
	// threshold is lowered.
	TStrongPtr<FP2PWebRtcLogSink> Sink = MakeStrong<FP2PWebRtcLogSink>(LibRtc::LogMessage::GetLogToDebug());
	LibRtc::LogMessage::LogToDebug(LibRtc::LS_NONE);
	LibRtc::LogMessage::AddLogToStream(Sink.Get(), LibRtc::LS_NONE);
	GLogSink = TWeakRef<FP2PWebRtcLogSink>(Sink);
	return Sink;
}
} // namespace Zelk::Farlink
