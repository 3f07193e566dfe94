// What the peer connection's sources share: the clock the liveness checks read, the bounds on what a
// connection holds, and the two ways a GStreamer thread's callback reaches the signalling thread
// (a context reference as a signal's or probe's user data, a promise whose reply is posted).
// Private to the connection's sources; the types they serve are in GstPeerConnectionImpl.h.
#pragma once

#include "GstPeerConnection.h"

#include "GstIncludes.h"

#include <chrono>
#include <memory>

namespace LibRtc
{
inline int64 NowNs()
{
	return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
		.count();
}

constexpr int DefaultReceivingTimeoutMs = 2500;
constexpr int DefaultInactiveTimeoutMs = 30000;
// As the WebSocket module's queue limits.
constexpr uint64 DefaultMaxUnreadBytes = 16 * 1024 * 1024;
// What a queued message costs beyond its bytes (the buffer, the task), so that a flood of empty
// messages is bounded too.
constexpr uint64 UnreadCostPerMessage = 64;

// A shared context handed to GLib as a signal's or a probe's user data, freed with it.
inline std::shared_ptr<FGstContext>* NewContextRef(const std::shared_ptr<FGstContext>& Context)
{
	return new std::shared_ptr<FGstContext>(Context);
}

inline void FreeContextRef(gpointer Data, GClosure*)
{
	delete static_cast<std::shared_ptr<FGstContext>*>(Data);
}

inline void FreeContextRefNotify(gpointer Data)
{
	delete static_cast<std::shared_ptr<FGstContext>*>(Data);
}

inline FGstContext& ContextOf(gpointer Data)
{
	return **static_cast<std::shared_ptr<FGstContext>*>(Data);
}

// A promise reference that travels to the signalling thread.
class FPromiseRef
{
public:
	explicit FPromiseRef(GstPromise* InPromise)
		: Promise(gst_promise_ref(InPromise))
	{
	}
	FPromiseRef(const FPromiseRef& Other)
		: Promise(gst_promise_ref(Other.Promise))
	{
	}
	FPromiseRef& operator=(const FPromiseRef&) = delete;
	~FPromiseRef() { gst_promise_unref(Promise); }
	GstPromise* Get() const { return Promise; }

	// The reply's error, or OK.
	RTCError Error(RTCErrorType Type) const
	{
		if (gst_promise_wait(Promise) != GST_PROMISE_RESULT_REPLIED)
		{
			return RTCError(Type, "the operation was interrupted");
		}
		const GstStructure* Reply = gst_promise_get_reply(Promise);
		GError* Failure = nullptr;
		if (Reply && gst_structure_has_field(Reply, "error"))
		{
			gst_structure_get(Reply, "error", G_TYPE_ERROR, &Failure, nullptr);
			RTCError Result(Type, Failure ? Failure->message : "failed");
			g_clear_error(&Failure);
			return Result;
		}
		return RTCError::OK();
	}

private:
	GstPromise* Promise;
};

struct FPromiseData
{
	std::shared_ptr<FGstContext> Context;
	TCallable<void(FGstPeerConnection&, const FPromiseRef&)> Done;
};

inline void OnPromiseChanged(GstPromise* Promise, gpointer UserData)
{
	auto* Data = static_cast<FPromiseData*>(UserData);
	FPromiseRef Reference(Promise);
	Data->Context->Post([Reference, Done = std::move(Data->Done)](FGstPeerConnection& Connection) mutable {
		Done.Invoke(Connection, Reference);
	});
}

inline GstPromise* NewPromise(const std::shared_ptr<FGstContext>& Context,
	TCallable<void(FGstPeerConnection&, const FPromiseRef&)> Done)
{
	auto* Data = new FPromiseData{Context, std::move(Done)};
	return gst_promise_new_with_change_func(&OnPromiseChanged, Data,
		[](gpointer Pointer) { delete static_cast<FPromiseData*>(Pointer); });
}

TStrongPtr<FGstPeerConnection> KeepAlive(FGstPeerConnection& Connection);
} // namespace LibRtc
