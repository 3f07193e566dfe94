#include "GstNiceStream.h"

#include "RtcLogging.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace LibRtc
{
namespace
{
// The host, port and relay type of a "turn:" or "turns:" URL ("host[:port][?transport=udp|tcp]",
// the host possibly in brackets); false for any other URL.
bool ParseNiceRelayUrl(const std::string& Url, std::string& Host, guint& Port, NiceRelayType& Type)
{
	const bool bTls = Url.rfind("turns:", 0) == 0;
	if (!bTls && Url.rfind("turn:", 0) != 0)
	{
		return false;
	}
	std::string Rest = Url.substr(bTls ? 6 : 5);
	if (Rest.rfind("//", 0) == 0)
	{
		Rest = Rest.substr(2);
	}
	std::string Transport;
	const size_t Query = Rest.find('?');
	if (Query != std::string::npos)
	{
		const std::string Parameters = Rest.substr(Query + 1);
		if (Parameters.rfind("transport=", 0) == 0)
		{
			Transport = Parameters.substr(10);
		}
		Rest = Rest.substr(0, Query);
	}
	Port = bTls ? 5349 : 3478;
	size_t PortColon = std::string::npos;
	if (!Rest.empty() && Rest.front() == '[')
	{
		const size_t Close = Rest.find(']');
		if (Close == std::string::npos)
		{
			return false;
		}
		Host = Rest.substr(1, Close - 1);
		PortColon = Rest.find(':', Close);
	}
	else
	{
		PortColon = Rest.find(':');
		Host = Rest.substr(0, PortColon);
	}
	if (PortColon != std::string::npos)
	{
		const long Value = std::strtol(Rest.c_str() + PortColon + 1, nullptr, 10);
		if (Value <= 0 || Value > 65535)
		{
			return false;
		}
		Port = static_cast<guint>(Value);
	}
	Type = bTls ? NICE_RELAY_TYPE_TURN_TLS : Transport == "tcp" ? NICE_RELAY_TYPE_TURN_TCP : NICE_RELAY_TYPE_TURN_UDP;
	return !Host.empty();
}

// The ICE transport under webrtcbin's data channels (referenced), or null before they negotiated.
GstWebRTCICETransport* FindBundledIceTransport(GstElement* WebRtc)
{
	GstObject* Sctp = nullptr;
	g_object_get(WebRtc, "sctp-transport", &Sctp, nullptr);
	if (!Sctp)
	{
		return nullptr;
	}
	GstWebRTCDTLSTransport* Dtls = nullptr;
	g_object_get(Sctp, "transport", &Dtls, nullptr);
	gst_object_unref(Sctp);
	if (!Dtls)
	{
		return nullptr;
	}
	GstWebRTCICETransport* Transport = nullptr;
	g_object_get(Dtls, "transport", &Transport, nullptr);
	gst_object_unref(Dtls);
	return Transport;
}
// Points webrtcbin's stream object at Stream. webrtcbin's handlers of libnice's signals read the
// id with no lock, on the agent's context thread, where libnice emits them: the id is written
// there, between two handlers, under the object's lock for the readers that take it. The
// signalling thread waits for it a bounded time; a context that no longer runs writes it later.
void SetBinStreamId(NiceAgent* Agent, GstObject* IceStream, guint Stream)
{
	struct FWrite
	{
		GstObject* Object;
		guint Id;
		std::mutex Mutex;
		std::condition_variable Done;
		bool bDone = false;
		~FWrite() { gst_object_unref(Object); }
	};
	auto Write = std::make_shared<FWrite>();
	Write->Object = GST_OBJECT(gst_object_ref(IceStream));
	Write->Id = Stream;
	GMainContext* Context = nullptr;
	g_object_get(Agent, "main-context", &Context, nullptr);
	g_main_context_invoke_full(Context, G_PRIORITY_HIGH, +[](gpointer Data) -> gboolean {
		FWrite& Pending = **static_cast<std::shared_ptr<FWrite>*>(Data);
		GST_OBJECT_LOCK(Pending.Object);
		GST_WEBRTC_ICE_STREAM(Pending.Object)->stream_id = Pending.Id;
		GST_OBJECT_UNLOCK(Pending.Object);
		std::lock_guard Lock(Pending.Mutex);
		Pending.bDone = true;
		Pending.Done.notify_all();
		return G_SOURCE_REMOVE;
	}, new std::shared_ptr<FWrite>(Write), +[](gpointer Data) { delete static_cast<std::shared_ptr<FWrite>*>(Data); });
	std::unique_lock Lock(Write->Mutex);
	if (!Write->Done.wait_for(Lock, std::chrono::seconds(2), [&] { return Write->bDone; }))
	{
		LogMessage::Log(LS_WARNING, "The ICE context thread did not take the new stream in time");
	}
}
} // namespace

GMainContext* FindNiceReceiveContext(GstElement* Pipeline, NiceAgent* Agent, guint Stream)
{
	GMainContext* Found = nullptr;
	GstIterator* Elements = gst_bin_iterate_recurse(GST_BIN(Pipeline));
	GValue Item = G_VALUE_INIT;
	while (!Found && gst_iterator_next(Elements, &Item) == GST_ITERATOR_OK)
	{
		GstElement* Element = GST_ELEMENT(g_value_get_object(&Item));
		GstElementFactory* Factory = gst_element_get_factory(Element);
		NiceAgent* ElementAgent = nullptr;
		guint ElementStream = 0;
		guint Component = 0;
		if (Factory && g_str_equal(GST_OBJECT_NAME(Factory), "nicesrc"))
		{
			g_object_get(Element, "agent", &ElementAgent, "stream", &ElementStream, "component", &Component, nullptr);
		}
		if (ElementAgent == Agent && ElementStream == Stream && Component == NICE_COMPONENT_TYPE_RTP)
		{
			// The element's own fields: the agent, the stream and component ids, then its context and
			// the main loop that runs it.
			GTypeQuery Own;
			GTypeQuery Parent;
			g_type_query(G_OBJECT_TYPE(Element), &Own);
			g_type_query(g_type_parent(G_OBJECT_TYPE(Element)), &Parent);
			const uint8* Instance = reinterpret_cast<const uint8*>(Element);
			constexpr size_t Span = 2 * sizeof(void*) + 2 * sizeof(guint) + sizeof(void*);
			for (size_t At = Parent.instance_size; !Found && At + Span <= Own.instance_size; At += alignof(void*))
			{
				void* Pointer = nullptr;
				guint Ids[2] = {};
				std::memcpy(&Pointer, Instance + At, sizeof(Pointer));
				std::memcpy(Ids, Instance + At + sizeof(void*), sizeof(Ids));
				if (Pointer != Agent || Ids[0] != Stream || Ids[1] != Component)
				{
					continue;
				}
				GMainContext* Context = nullptr;
				GMainLoop* Loop = nullptr;
				std::memcpy(&Context, Instance + At + sizeof(void*) + sizeof(Ids), sizeof(Context));
				std::memcpy(&Loop, Instance + At + 2 * sizeof(void*) + sizeof(Ids), sizeof(Loop));
				if (Context && Loop && g_main_loop_get_context(Loop) == Context)
				{
					Found = g_main_context_ref(Context);
				}
			}
		}
		if (ElementAgent)
		{
			g_object_unref(ElementAgent);
		}
		g_value_reset(&Item);
	}
	g_value_unset(&Item);
	gst_iterator_free(Elements);
	return Found;
}

guint ReplaceNiceStream(GstElement* WebRtc, NiceAgent* Agent, guint OldStream, const FNiceStreamSettings& Settings)
{
	GstWebRTCICETransport* Transport = WebRtc && Agent ? FindBundledIceTransport(WebRtc) : nullptr;
	if (!Transport)
	{
		return 0;
	}
	GstObject* IceStream = nullptr;
	if (g_object_class_find_property(G_OBJECT_GET_CLASS(Transport), "stream"))
	{
		g_object_get(Transport, "stream", &IceStream, nullptr);
	}
	GstElement* Source = Transport->src;
	GstElement* Sink = Transport->sink;
	guint Replacement = 0;
	if (IceStream && GST_IS_WEBRTC_ICE_STREAM(IceStream) && GST_WEBRTC_ICE_STREAM(IceStream)->stream_id == OldStream && Source && Sink)
	{
		Replacement = nice_agent_add_stream(Agent, 1);
	}
	if (Replacement != 0)
	{
		if (Settings.MinPort != 0 || Settings.MaxPort != 0)
		{
			nice_agent_set_port_range(Agent, Replacement, NICE_COMPONENT_TYPE_RTP, static_cast<guint>(Settings.MinPort),
				static_cast<guint>(Settings.MaxPort));
		}
		for (const PeerConnectionInterface::IceServer& Server : Settings.Servers)
		{
			for (const std::string& Url : Server.urls)
			{
				std::string Host;
				guint Port = 0;
				NiceRelayType Type = NICE_RELAY_TYPE_TURN_UDP;
				if (ParseNiceRelayUrl(Url, Host, Port, Type) &&
					!nice_agent_set_relay_info(Agent, Replacement, NICE_COMPONENT_TYPE_RTP, Host.c_str(), Port,
						Server.username.c_str(), Server.password.c_str(), Type))
				{
					LogMessage::Log(LS_WARNING, "A TURN server was refused for the new ICE stream: " + RedactRtcLogLine(Url));
				}
			}
		}
		// The transport follows the states of the stream its stream object names; the elements
		// carry the stream they are set to. The receive element reads its stream only when it
		// starts, and webrtcbin keeps it running on its own (locked state): it is started again.
		SetBinStreamId(Agent, IceStream, Replacement);
		g_object_set(Sink, "stream", Replacement, nullptr);
		gst_element_set_state(Source, GST_STATE_READY);
		g_object_set(Source, "stream", Replacement, nullptr);
		if (gst_element_set_state(Source, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
		{
			LogMessage::Log(LS_WARNING, "The ICE receive element did not start again on the new stream");
		}
		nice_agent_remove_stream(Agent, OldStream);
	}
	if (IceStream)
	{
		gst_object_unref(IceStream);
	}
	gst_object_unref(Transport);
	return Replacement;
}
} // namespace LibRtc
