// The real-time library's owner of the WebRTC layer's execution environment: the network, worker
// and signalling threads, the WebRTC log sink while they run, and the tasks posted to them. One per
// process (Get), made in one shared block whose WeakSelf later work checks.
//
// Threads: Initialize and Uninitialize on the game thread (callers serialise them); InvokeOnThread
// and RunsElsewhere from any thread, also while Uninitialize stops the threads (channels are
// released on audio and decode threads). Tasks posted to one thread run there in posting order; one
// still pending when Uninitialize runs never runs.
#pragma once

#include "AsyncInvoker.h"
#include "Platform/LibRtcPlatform.h"
#include "Protocols/Rtcp/RtcpAudioChannels.h"
#include "Protocols/Rtcp/RtcpConnection.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "Protocols/Rtcp/RtcpVideoFrame.h"
#include "Registry/ServiceRegistry.h"
#include "Sessions/TickService.h"
#include "RtcThread.h"
#include "Templates/StrongPtr.h"

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>

namespace LibRtc
{
// "RtcSignalingThread", "RtcNetworkThread", "RtcWorkerThread"; "Unknown" for any other value.
const char* ThreadNameOf(EThreadContext Context);

class FRtcpClient
{
public:
	// The registry's client (GetService<FRtcpClient>); empty once the teardown released it.
	static TStrongPtr<FRtcpClient> Get();

	FRtcpClient();
	virtual ~FRtcpClient();

	// Registers the WebRTC log sink, then starts the network, worker and signalling threads with
	// their affinity masks; a thread that fails stops those started before it and unregisters the
	// sink again. True when already initialised.
	virtual bool Initialize(uint64 NetworkAffinity, uint64 WorkerAffinity, uint64 SignalingAffinity);
	// Drops pending tasks, stops the threads (signalling first) and unregisters the sink; false
	// when the sink was not registered. True when not initialised.
	virtual bool Uninitialize();
	// Builds a peer connection to a media server and its FRtcpConnection: events go to Events
	// through TickService's tick. Empty (with an Error line) when a step fails. Signalling thread only.
	virtual TStrongPtr<FRtcpConnection> CreatePeerConnection(TStrongPtr<ITickService> TickService,
		const FRtcpPeerConnectionOptions& Options, FRtcpConnectionEvents Events, FRtcpReadyToSend OnReadyToSend,
		FRtcpDataReceived OnDataReceived);
	// The audio channels' format check: 0 when Format can be pushed and popped, else 4
	// (InvalidParameters), each failed test logged. Any thread.
	virtual int32 CheckStreamFormat(const FRtcpStreamFormat& Format) const;
	// The shared frame over the application's pixel memory that Buffer describes, for the outgoing
	// video channel; FrameType (0 I420, 1 I010, 2 native) becomes its form and pixel format. It takes
	// over Buffer's release callable, called when the last reference goes. Empty for any other type,
	// Buffer left untouched. Any thread.
	virtual TStrongPtr<FRtcpVideoFrame> CreateVideoFrame(int32 FrameType, FVideoBuffer& Buffer) const;
	// Posts Task to the thread of Context; without that thread the task is destroyed here at once.
	virtual void InvokeOnThread(EThreadContext Context, TCallable<void()> Task);

	bool IsInitialized() const { return bInitialized.load(); }
	// The running thread of Context while initialised (the peer-connection factories run on
	// them); null otherwise. The thread lives only as long as callers serialise their use of it
	// with Initialize and Uninitialize.
	Thread* FindThread(EThreadContext Context) const;
	// True while Context's thread runs and the calling thread is another one. Any thread.
	bool RunsElsewhere(EThreadContext Context) const;

	// Test seam: the next start of that thread fails (-1: none).
	static void FailThreadStartForTesting(int32 Context);

	TWeakRef<FRtcpClient> WeakSelf;

private:
	bool StartRtcThread(EThreadContext Context, uint64 Affinity);
	void StopRtcThread(EThreadContext Context);

	std::atomic<bool> bInitialized{false};
	// Guards Threads: the game thread adds and removes threads while other threads post to them and
	// ask where they run. Never held while a thread starts or stops, nor while a task runs or is
	// destroyed, so a task that posts again cannot wait on it.
	mutable std::shared_mutex ThreadsLock;
	std::map<EThreadContext, std::unique_ptr<Thread>> Threads;
	std::unique_ptr<AsyncInvoker> Invoker;
};

template <>
void BuildService<FRtcpClient>(TStrongPtr<FRtcpClient>& Slot);

// Which last releases of an object held by AdoptReleasedOnSignaling move its destruction to the
// signalling thread. An incoming channel is pinned for a moment by the media thread that hands it a
// frame, which may so hold its last reference: destroyed there, it would wait for the delivery it is
// inside of to end.
enum class EDeferredRelease : uint8
{
	FromGameThread,
	FromAnyOtherThread,
};

// Holds Object so that its last release on the game thread (or, with FromAnyOtherThread, on any
// thread but the signalling thread), while the client exists and is initialised, destroys it on the
// signalling thread; released anywhere else (or with the client gone or uninitialised) it is
// destroyed at once. For the channels that hold WebRTC media objects.
template <typename T>
TStrongPtr<T> AdoptReleasedOnSignaling(
	T* Object, TWeakRef<FRtcpClient> Client, EDeferredRelease From = EDeferredRelease::FromGameThread)
{
	return AdoptStrong(Object, [Object, Client, From]() mutable {
		TStrongPtr<FRtcpClient> Pinned = Client.Acquire();
		const auto Moves = [&] {
			if (From == EDeferredRelease::FromGameThread)
			{
				return IsGameThread();
			}
			return Pinned->RunsElsewhere(EThreadContext::Signaling);
		};
		if (Pinned && Pinned->IsInitialized() && Moves())
		{
			Pinned->InvokeOnThread(EThreadContext::Signaling, [Owned = std::unique_ptr<T>(Object)] {});
			return;
		}
		delete Object;
	});
}
} // namespace LibRtc
