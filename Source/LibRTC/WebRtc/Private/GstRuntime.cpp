#include "GstRuntime.h"

#include "RtcLogging.h"

#include "GstIncludes.h"
#include "Linux/ProcessThreads.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace LibRtc::GstRuntime
{
namespace
{
struct FState
{
	std::mutex Mutex;
	bool bStarted = false;
	bool bShutDown = false;
	bool bOwnsGStreamer = false;
	uint64 NextId = 1;
	std::map<uint64, TCallable<void()>> Connections;
	// See KeepSctpStack.
	GstElement* SctpKeeper = nullptr;
	// The layer's kind of thread that ran before the runtime started: the host's own, not waited for.
	std::vector<int32> ThreadsBeforeStart;
};

// Never destroyed: GStreamer's threads may still log, and the teardown may run, after static
// destructors.
FState& GetState()
{
	static FState* State = new FState();
	return *State;
}

LoggingSeverity SeverityOfGstLevel(GstDebugLevel Level)
{
	switch (Level)
	{
	case GST_LEVEL_ERROR:
		return LS_ERROR;
	case GST_LEVEL_WARNING:
	case GST_LEVEL_FIXME:
		return LS_WARNING;
	case GST_LEVEL_INFO:
		return LS_INFO;
	default:
		return LS_VERBOSE;
	}
}

void ForwardGstLine(GstDebugCategory* Category, GstDebugLevel Level, const gchar* File, const gchar* Function,
	gint Line, GObject* Object, GstDebugMessage* Message, gpointer UserData)
{
	(void)File, (void)Function, (void)Line, (void)Object, (void)UserData;
	const LoggingSeverity Severity = SeverityOfGstLevel(Level);
	if (Severity < LogMessage::GetMinLogSeverity())
	{
		return;
	}
	const gchar* Text = gst_debug_message_get(Message);
	std::string Formatted = std::string("gst ") + gst_debug_category_get_name(Category) + ": " + (Text ? Text : "");
	LogMessage::Log(Severity, RedactRtcLogLine(Formatted));
}

void ForwardGLibLine(const gchar* Domain, GLogLevelFlags Level, const gchar* Text, gpointer UserData)
{
	(void)UserData;
	LoggingSeverity Severity = LS_VERBOSE;
	if (Level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL))
	{
		Severity = LS_ERROR;
	}
	else if (Level & G_LOG_LEVEL_WARNING)
	{
		Severity = LS_WARNING;
	}
	else if (Level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO))
	{
		Severity = LS_INFO;
	}
	if (Severity < LogMessage::GetMinLogSeverity())
	{
		return;
	}
	LogMessage::Log(Severity, RedactRtcLogLine(std::string(Domain ? Domain : "") + ": " + (Text ? Text : "")));
}

// The GLib log domains of libnice and of GStreamer's own g_warning lines; the game's other
// domains keep their handlers.
constexpr const char* ForwardedDomains[] = {"libnice", "libnice-stun", "libnice-socket", "libnice-pseudotcp",
	"libnice-verbose", "GStreamer", "GStreamer-WebRTC", "gupnp-context", "gupnp-context-manager"};

bool HasElements()
{
	for (const char* Name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpdec", "dtlssrtpenc", "sctpenc", "sctpdec"})
	{
		GstElementFactory* Factory = gst_element_factory_find(Name);
		if (!Factory)
		{
			LogMessage::Log(LS_ERROR, std::string("GStreamer element missing: ") + Name);
			return false;
		}
		gst_object_unref(Factory);
	}
	return true;
}
// GStreamer's SCTP elements share one SCTP stack per process (libgstsctp's own copy of usrsctp),
// set up when the first association is made and torn down when the last one goes. The teardown
// gives up while a closed connection's socket still lingers in the stack, as it does under load,
// and the next association then sets the stack up again over the live one: the first set of tables
// is lost (the leak report from libgstsctp at exit) and a second timer thread starts beside the
// first, which goes on using the stack under the new set-up. An association of the layer's own,
// never started (a decoder alone has no sending side, so it makes no socket), keeps the stack up
// from the first SCTP element on (HoldSctpStack, before that element makes its association) to the
// runtime's shutdown. A process whose connections carry no data never sets the stack up, so its
// timer thread (a wake every 10 ms) never runs. Its id is the one webrtcbin never draws (it draws
// below 65535).
GstElement* KeepSctpStack()
{
	GstElement* Keeper = gst_element_factory_make("sctpdec", nullptr);
	if (!Keeper)
	{
		return nullptr;
	}
	gst_object_ref_sink(Keeper);
	g_object_set(Keeper, "sctp-association-id", 65535u, nullptr);
	if (gst_element_set_state(Keeper, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
	{
		LogMessage::Log(LS_WARNING, "The SCTP stack could not be held for the runtime's life");
		gst_element_set_state(Keeper, GST_STATE_NULL);
		gst_object_unref(Keeper);
		return nullptr;
	}
	return Keeper;
}
// The SCTP stack's clock: each of its ticks (10 ms) is one sleep of this thread.
constexpr const char* SctpTimerThread = "SCTP timer";
constexpr int64 SctpTicksToFreeClosedSockets = 10;
constexpr auto SctpSettleLimit = std::chrono::seconds(2);
constexpr auto ThreadEndLimit = std::chrono::seconds(5);

// The stack frees a closed socket on a later tick of its timer thread (an aborted association is
// freed about 20 ms on), and ends itself, joining its threads, only when the last association goes
// while no socket is left; otherwise its threads run for the rest of the process. Under load the
// timer thread runs late, so the wait counts the ticks it has made, not the time that passed.
void LetSctpStackFreeClosedSockets()
{
	std::vector<FProcessThread> Threads = ListProcessThreads();
	const auto Timer =
		std::find_if(Threads.begin(), Threads.end(), [](const FProcessThread& Thread) { return Thread.Name == SctpTimerThread; });
	if (Timer == Threads.end())
	{
		return;
	}
	const int64 Start = CountVoluntarySwitches(Timer->Id);
	const auto Deadline = std::chrono::steady_clock::now() + SctpSettleLimit;
	while (std::chrono::steady_clock::now() < Deadline)
	{
		const int64 Now = CountVoluntarySwitches(Timer->Id);
		if (Start < 0 || Now < 0 || Now - Start >= SctpTicksToFreeClosedSockets)
		{
			return;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
	}
	LogMessage::Log(LS_WARNING, "The SCTP stack's timer did not run while the connections closed");
}

// The threads of the layer's kind (IsLayerThread) but those in Excluded.
std::vector<FProcessThread> LayerThreadsBut(const std::vector<int32>& Excluded)
{
	std::vector<FProcessThread> Found;
	for (FProcessThread& Thread : ListProcessThreads())
	{
		if (IsLayerThread(Thread.Name) && std::find(Excluded.begin(), Excluded.end(), Thread.Id) == Excluded.end())
		{
			Found.push_back(std::move(Thread));
		}
	}
	return Found;
}

// Returns once every thread the layer started or caused has ended: stopping a pipeline joins its
// streaming threads, but webrtcbin's and libnice's own threads end when the last reference to
// their object goes, which a late callback may hold a moment longer.
void WaitForLayerThreadsToEnd(const std::vector<int32>& Excluded)
{
	const auto Deadline = std::chrono::steady_clock::now() + ThreadEndLimit;
	std::vector<FProcessThread> Left = LayerThreadsBut(Excluded);
	while (!Left.empty() && std::chrono::steady_clock::now() < Deadline)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
		Left = LayerThreadsBut(Excluded);
	}
	if (!Left.empty())
	{
		std::string Names;
		for (const FProcessThread& Thread : Left)
		{
			Names += (Names.empty() ? "" : ", ") + Thread.Name;
		}
		LogMessage::Log(LS_WARNING, "The WebRTC runtime ended with threads still running: " + Names);
	}
}
} // namespace

bool IsLayerThread(const std::string& Name)
{
	// Streaming threads are named after their element and pad; webrtcbin's, libnice's, GLib's
	// pools and the SCTP stack's after themselves.
	for (const char* Part : {"webrtc", "nice", "sctp", "SCTP", "dtls", "gst", "Gst", ":src", ":sink", "pool"})
	{
		if (Name.find(Part) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}

int32 CountLayerThreads()
{
	return static_cast<int32>(LayerThreadsBut({}).size());
}

bool Start()
{
	FState& State = GetState();
	std::lock_guard Lock(State.Mutex);
	if (State.bShutDown)
	{
		return false;
	}
	if (State.bStarted)
	{
		return true;
	}
	if (!gst_is_initialized())
	{
		for (const FProcessThread& Thread : LayerThreadsBut({}))
		{
			State.ThreadsBeforeStart.push_back(Thread.Id);
		}
		// Before gst_init, so that GStreamer never installs its stderr printer nor its handler of
		// fatal signals in the game's process. The registry's helper process stays on: a stale
		// registry (a first start, a plugin package updated) is rebuilt by loading every plugin on
		// the machine, and a plugin whose loading crashes or misbehaves must not do so inside the
		// game; the layer's process loads only the plugins of the elements it makes.
		gst_debug_remove_log_function(gst_debug_log_default);
		gst_segtrap_set_enabled(FALSE);
		gst_debug_add_log_function(&ForwardGstLine, nullptr, nullptr);
		for (const char* Domain : ForwardedDomains)
		{
			g_log_set_handler(Domain,
				static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION), &ForwardGLibLine,
				nullptr);
		}
		GError* Error = nullptr;
		if (!gst_init_check(nullptr, nullptr, &Error))
		{
			LogMessage::Log(LS_ERROR, std::string("GStreamer could not start: ") + (Error ? Error->message : ""));
			g_clear_error(&Error);
			return false;
		}
		// Without the game's own GST_DEBUG, the sinks' thresholds decide what GStreamer formats.
		if (!std::getenv("GST_DEBUG"))
		{
			const LoggingSeverity Min = LogMessage::GetMinLogSeverity();
			gst_debug_set_default_threshold(Min <= LS_VERBOSE ? GST_LEVEL_INFO
					: Min <= LS_WARNING							 ? GST_LEVEL_WARNING
					: Min <= LS_ERROR							 ? GST_LEVEL_ERROR
																 : GST_LEVEL_NONE);
		}
		State.bOwnsGStreamer = true;
	}
	if (!HasElements())
	{
		return false;
	}
	State.bStarted = true;
	return true;
}

uint64 RegisterConnection(TCallable<void()> Close)
{
	FState& State = GetState();
	std::lock_guard Lock(State.Mutex);
	const uint64 Id = State.NextId++;
	State.Connections.emplace(Id, std::move(Close));
	return Id;
}

void HoldSctpStack()
{
	FState& State = GetState();
	std::lock_guard Lock(State.Mutex);
	if (!State.SctpKeeper && !State.bShutDown)
	{
		State.SctpKeeper = KeepSctpStack();
	}
}

void UnregisterConnection(uint64 Id)
{
	FState& State = GetState();
	std::lock_guard Lock(State.Mutex);
	State.Connections.erase(Id);
}

int32 GetLiveConnectionCount()
{
	FState& State = GetState();
	std::lock_guard Lock(State.Mutex);
	return static_cast<int32>(State.Connections.size());
}

void Shutdown()
{
	FState& State = GetState();
	std::map<uint64, TCallable<void()>> Open;
	bool bDeinit = false;
	GstElement* SctpKeeper = nullptr;
	std::vector<int32> HostThreads;
	{
		std::lock_guard Lock(State.Mutex);
		if (State.bShutDown)
		{
			return;
		}
		State.bShutDown = true;
		Open.swap(State.Connections);
		bDeinit = State.bStarted && State.bOwnsGStreamer;
		std::swap(SctpKeeper, State.SctpKeeper);
		HostThreads = State.ThreadsBeforeStart;
	}
	for (auto& [Id, Close] : Open)
	{
		if (Close.IsSet())
		{
			Close.Invoke();
		}
	}
	// After every connection: the last association goes with it, and the stack with its threads
	// once the connections' sockets are gone.
	if (SctpKeeper)
	{
		LetSctpStackFreeClosedSockets();
		gst_element_set_state(SctpKeeper, GST_STATE_NULL);
		gst_object_unref(SctpKeeper);
	}
	if (bDeinit)
	{
		gst_deinit();
		WaitForLayerThreadsToEnd(HostThreads);
	}
}
} // namespace LibRtc::GstRuntime
