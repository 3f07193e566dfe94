#include "GstRuntime.h"

#include "RtcLogging.h"

#include "GstIncludes.h"

#include <cstdlib>
#include <map>
#include <mutex>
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
} // namespace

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
	{
		std::lock_guard Lock(State.Mutex);
		if (State.bShutDown)
		{
			return;
		}
		State.bShutDown = true;
		Open.swap(State.Connections);
		bDeinit = State.bStarted && State.bOwnsGStreamer;
	}
	for (auto& [Id, Close] : Open)
	{
		if (Close.IsSet())
		{
			Close.Invoke();
		}
	}
	if (bDeinit)
	{
		gst_deinit();
	}
}
} // namespace LibRtc::GstRuntime
