/*
 * Turns webrtcbin's statistics reply into a report of standard dictionaries and completes it with
 * what the layer knows itself. ReadWebRtcBinStats flattens the reply into a vector, dropping what
 * it cannot name. MakeStatsReport then works on that vector in place: it ties RTP statistics to
 * tracks and codecs, replaces the candidates with the selected pair, and appends tracks, streams
 * and data channels before filling the report. Dictionaries refer to one another by id only, so an
 * id and the references to it must come from the same helper or the same variable. RelayProtocolOf
 * stands apart and derives a relay's protocol from the configured server URLs.
 */
#include "GstPeerConnectionStats.h"

#include "RtcAudioSdp.h"
#include "RtcVideoCodecs.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

namespace LibRtc
{
namespace
{
// webrtcbin's type enum (GstWebRTCStatsType) by value; its nicks are the standard names too, but
// the table keeps a type webrtcbin renames from reaching the reader under another name.
const char* StandardTypeName(int Type)
{
	// A type outside the table falls through to null, on which ReadOne drops the whole statistic
	// instead of reporting it under an unknown name.
	switch (Type)
	{
	case GST_WEBRTC_STATS_CODEC:
		return "codec";
	case GST_WEBRTC_STATS_INBOUND_RTP:
		return "inbound-rtp";
	case GST_WEBRTC_STATS_OUTBOUND_RTP:
		return "outbound-rtp";
	case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
		return "remote-inbound-rtp";
	case GST_WEBRTC_STATS_REMOTE_OUTBOUND_RTP:
		return "remote-outbound-rtp";
	case GST_WEBRTC_STATS_CSRC:
		return "csrc";
	case GST_WEBRTC_STATS_PEER_CONNECTION:
		return "peer-connection";
	case GST_WEBRTC_STATS_DATA_CHANNEL:
		return "data-channel";
	case GST_WEBRTC_STATS_STREAM:
		return "stream";
	case GST_WEBRTC_STATS_TRANSPORT:
		return "transport";
	case GST_WEBRTC_STATS_CANDIDATE_PAIR:
		return "candidate-pair";
	case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
		return "local-candidate";
	case GST_WEBRTC_STATS_REMOTE_CANDIDATE:
		return "remote-candidate";
	case GST_WEBRTC_STATS_CERTIFICATE:
		return "certificate";
	}
	return nullptr;
}

// "packets-received" -> "packetsReceived".
std::string CamelCase(const char* Dashed)
{
	std::string Result;
	bool bUpper = false;
	for (const char* Character = Dashed; *Character; ++Character)
	{
		if (*Character == '-' || *Character == '_')
		{
			// A separator is swallowed and raises the next letter, but only once something has
			// been written: "-bytes-sent" gives "bytesSent", not "BytesSent". Doubled separators
			// count as one and a trailing one vanishes.
			bUpper = !Result.empty();
			continue;
		}
		// The cast to unsigned char is needed because toupper is undefined for negative values,
		// which a plain char can hold.
		Result += bUpper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*Character))) : *Character;
		bUpper = false;
	}
	return Result;
}

// The member a GValue becomes; monostate for a value the dictionaries cannot hold.
RTCStatsMember::FValue ValueOf(const GValue* Value)
{
	const GType Type = G_VALUE_TYPE(Value);
	// Switching on the fundamental type brings every registered enum type to the one G_TYPE_ENUM
	// case. GStreamer's list and array types match no case and are tested after the switch.
	switch (G_TYPE_FUNDAMENTAL(Type))
	{
	case G_TYPE_STRING:
	{
		const gchar* Text = g_value_get_string(Value);
		// A null string becomes monostate, so the member is left out and not reported as an empty
		// text.
		return Text ? RTCStatsMember::FValue(std::string(Text)) : RTCStatsMember::FValue();
	}
	case G_TYPE_BOOLEAN:
		return static_cast<bool>(g_value_get_boolean(Value));
	case G_TYPE_INT:
		return static_cast<int64>(g_value_get_int(Value));
	case G_TYPE_LONG:
		return static_cast<int64>(g_value_get_long(Value));
	case G_TYPE_INT64:
		return static_cast<int64>(g_value_get_int64(Value));
	case G_TYPE_UINT:
		return static_cast<uint64>(g_value_get_uint(Value));
	case G_TYPE_ULONG:
		return static_cast<uint64>(g_value_get_ulong(Value));
	case G_TYPE_UINT64:
		return static_cast<uint64>(g_value_get_uint64(Value));
	case G_TYPE_FLOAT:
		return static_cast<double>(g_value_get_float(Value));
	case G_TYPE_DOUBLE:
		return g_value_get_double(Value);
	case G_TYPE_ENUM:
	{
		// The value's nick can be looked up only through its class, which is referenced for the
		// lookup. The nick is copied into a std::string before the reference is given back. A
		// number the enum does not define gives monostate.
		GEnumClass* Class = static_cast<GEnumClass*>(g_type_class_ref(Type));
		const GEnumValue* Found = g_enum_get_value(Class, g_value_get_enum(Value));
		RTCStatsMember::FValue Result = Found ? RTCStatsMember::FValue(std::string(Found->value_nick)) : RTCStatsMember::FValue();
		g_type_class_unref(Class);
		return Result;
	}
	default:
		break;
	}
	if (GST_VALUE_HOLDS_LIST(Value) || GST_VALUE_HOLDS_ARRAY(Value))
	{
		const bool bList = GST_VALUE_HOLDS_LIST(Value);
		const guint Size = bList ? gst_value_list_get_size(Value) : gst_value_array_get_size(Value);
		std::vector<std::string> Texts;
		for (guint Index = 0; Index < Size; ++Index)
		{
			const GValue* Item = bList ? gst_value_list_get_value(Value, Index) : gst_value_array_get_value(Value, Index);
			// One item that is not a string voids the whole list, so a reader never gets a
			// shortened one. A null string keeps its place as an empty text, and an empty list is
			// still a value, not monostate.
			if (!G_VALUE_HOLDS_STRING(Item))
			{
				return {};
			}
			const gchar* Text = g_value_get_string(Item);
			Texts.emplace_back(Text ? Text : "");
		}
		return Texts;
	}
	return {};
}

// Reads one statistic, or gives nullopt when it has no id, no readable type or a type missing from
// the table. A missing timestamp is no reason to refuse it: the time then stays 0.
std::optional<RTCStats> ReadOne(const GstStructure* Structure)
{
	gint Type = 0;
	const gchar* Id = gst_structure_get_string(Structure, "id");
	if (!Id || !gst_structure_get_enum(Structure, "type", GST_TYPE_WEBRTC_STATS_TYPE, &Type))
	{
		return std::nullopt;
	}
	const char* TypeName = StandardTypeName(Type);
	if (!TypeName)
	{
		return std::nullopt;
	}
	double TimestampMs = 0;
	gst_structure_get_double(Structure, "timestamp", &TimestampMs);
	// Milliseconds with a fraction become whole microseconds. Multiplying before rounding keeps
	// the fraction: 1234.5678 ms gives 1234567.8 and so 1234568 us.
	RTCStats Stats(Id, TypeName, static_cast<int64>(std::llround(TimestampMs * 1000)));
	const gint Fields = gst_structure_n_fields(Structure);
	for (gint Index = 0; Index < Fields; ++Index)
	{
		const gchar* Name = gst_structure_nth_field_name(Structure, Index);
		// The first three already went into the constructor, and the "gst-" fields are GStreamer's
		// own additions, not standard members.
		if (g_str_equal(Name, "id") || g_str_equal(Name, "type") || g_str_equal(Name, "timestamp") || g_str_has_prefix(Name, "gst-"))
		{
			continue;
		}
		RTCStatsMember::FValue Value = ValueOf(gst_structure_get_value(Structure, Name));
		if (!std::holds_alternative<std::monostate>(Value))
		{
			Stats.Set(CamelCase(Name), std::move(Value));
		}
	}
	return Stats;
}

std::string StatsKindOf(const FStatsTrack& Track)
{
	return Track.bVideo ? "video" : "audio";
}

// Both the "track" dictionary and the trackId of RTP statistics take their id from here, so the
// two cannot drift apart. A remote track goes by SSRC ("track_receiver_1234"), a local one by its
// track id ("track_sender_mic").
std::string TrackStatsId(const FStatsTrack& Track)
{
	return Track.bRemote ? "track_receiver_" + std::to_string(Track.Ssrc) : "track_sender_" + Track.TrackId;
}

// Side leads the id so that equal addresses and ports at both ends still give two distinct
// dictionaries.
std::string CandidateStatsId(const char* Side, const Candidate& Of)
{
	return std::string(Side) + "-candidate_" + Of.address + "_" + std::to_string(Of.port);
}

RTCStats CandidateStats(const char* Type, const std::string& Id, const std::string& TransportId, const Candidate& Of,
	const std::string& RelayProtocol, int64 TimestampUs)
{
	RTCStats Stats(Id, Type, TimestampUs);
	Stats.Set("transportId", TransportId);
	Stats.Set("address", Of.address);
	Stats.Set("port", static_cast<int64>(Of.port));
	Stats.Set("protocol", Of.protocol);
	Stats.Set("candidateType", Of.type);
	// The member is left out, not set empty, when the protocol is unknown. AddSelectedPair passes
	// an empty one for the remote side, so a remote relay candidate never shows it.
	if (Of.type == "relay" && !RelayProtocol.empty())
	{
		Stats.Set("relayProtocol", RelayProtocol);
	}
	return Stats;
}

// The pair the layer's ICE selected, with its candidates, named by every transport. webrtcbin's
// own candidate statistics go: 1.22 files each candidate under the other side's type and names no
// selected pair.
void AddSelectedPair(std::vector<RTCStats>& All, const FStatsFacts& Facts, int64 TimestampUs)
{
	// Until a pair is selected there is nothing better to offer, so webrtcbin's candidate
	// statistics stay as they are.
	if (!Facts.SelectedPair)
	{
		return;
	}
	All.erase(std::remove_if(All.begin(), All.end(),
				  [](const RTCStats& Stats) {
					  return Stats.type() == "candidate-pair" || Stats.type() == "local-candidate" || Stats.type() == "remote-candidate";
				  }),
		All.end());
	const CandidatePair& Pair = *Facts.SelectedPair;
	const std::string LocalId = CandidateStatsId("local", Pair.local);
	const std::string RemoteId = CandidateStatsId("remote", Pair.remote);
	const std::string PairId = "candidate-pair_" + LocalId + "_" + RemoteId;
	std::string TransportId;
	// Every transport names the pair, but the pair and its candidates can point back to one
	// transport only: the first one found.
	for (RTCStats& Stats : All)
	{
		if (Stats.type() == "transport")
		{
			Stats.Set("selectedCandidatePairId", PairId);
			TransportId = TransportId.empty() ? Stats.id() : TransportId;
		}
	}
	// Without a transport from webrtcbin the selected pair would be named nowhere and transportId
	// would refer to nothing, so one is made up. It is appended after the loop because growing All
	// inside it would invalidate the iteration.
	if (TransportId.empty())
	{
		TransportId = "transport_layer";
		RTCStats Ours(TransportId, "transport", TimestampUs);
		Ours.Set("selectedCandidatePairId", PairId);
		All.push_back(std::move(Ours));
	}
	RTCStats PairStats(PairId, "candidate-pair", TimestampUs);
	PairStats.Set("transportId", TransportId);
	PairStats.Set("localCandidateId", LocalId);
	PairStats.Set("remoteCandidateId", RemoteId);
	PairStats.Set("state", std::string("succeeded"));
	PairStats.Set("nominated", true);
	All.push_back(std::move(PairStats));
	All.push_back(CandidateStats("local-candidate", LocalId, TransportId, Pair.local, Facts.LocalRelayProtocol, TimestampUs));
	All.push_back(CandidateStats("remote-candidate", RemoteId, TransportId, Pair.remote, std::string(), TimestampUs));
}

// The codec an RTP statistic of a layer track uses. webrtcbin (1.22) names an empty codec from
// both directions and files the sender's under the sender's SSRC: the statistic keeps its codec
// when that one has a payload type, else takes the one of its SSRC; without either, the layer adds
// the codec it carries the medium with (Opus, VP8) from the description that set the direction up
// (the remote one for what arrives), as it does when the codec named is not one of the medium.
// The MIME type is the description's name for the payload type ("audio/opus"; webrtcbin writes
// "audio/OPUS").
void LinkCodec(std::vector<RTCStats>& All, size_t RtpIndex, const FStatsFacts& Facts, bool bVideo, std::vector<RTCStats>& Added)
{
	const bool bInbound = All[RtpIndex].type() == "inbound-rtp";
	const std::string& Sdp = bInbound ? Facts.RemoteSdp : Facts.LocalSdp;
	const std::optional<uint64> Ssrc = All[RtpIndex].GetUint64("ssrc");
	const std::string* Named = All[RtpIndex].GetString("codecId");
	// Codec points into All, so nothing may be inserted into All while it is in use; a codec made
	// here goes to Added. The first loop looks for the codec named by id, the second for one with
	// the same SSRC.
	RTCStats* Codec = nullptr;
	for (RTCStats& Stats : All)
	{
		if (Stats.type() == "codec" && Stats.GetUint64("payloadType") && Named && Stats.id() == *Named)
		{
			Codec = &Stats;
		}
	}
	for (RTCStats& Stats : All)
	{
		// Testing Ssrc first matters: two empty optionals compare equal, so a statistic without an
		// SSRC would otherwise match a codec without one. Testing Codec keeps the result of the
		// first loop, or else the first match of this one.
		if (!Codec && Stats.type() == "codec" && Stats.GetUint64("payloadType") && Ssrc && Stats.GetUint64("ssrc") == Ssrc)
		{
			Codec = &Stats;
		}
	}
	if (Codec)
	{
		const FRtpMap Map = FindRtpMap(Sdp, bVideo ? "video" : "audio", static_cast<uint32>(*Codec->GetUint64("payloadType")));
		// A payload type the medium's section does not list is the other medium's codec: webrtcbin
		// may name it for a stream of either medium, so such a statistic takes the medium's own.
		if (!Map.MimeType.empty())
		{
			Codec->Set("mimeType", Map.MimeType);
			// Written even when the codec was found by name; when it was found by SSRC, this is
			// what replaces the unusable reference.
			All[RtpIndex].Set("codecId", Codec->id());
			return;
		}
	}
	// A negotiated video section lists the one codec the connection carries.
	const std::vector<FVideoPayload> Video = bVideo ? FindVideoPayloads(Sdp) : std::vector<FVideoPayload>();
	const std::optional<int> PayloadType =
		bVideo ? (Video.empty() ? std::nullopt : std::optional<int>(Video.front().PayloadType)) : FindOpusPayloadType(Sdp);
	// With no payload type in the description there is nothing to link to, and the statistic keeps
	// whatever codecId it came with.
	if (!PayloadType)
	{
		return;
	}
	const FRtpMap Map = FindRtpMap(Sdp, bVideo ? "video" : "audio", static_cast<uint32>(*PayloadType));
	// The id holds direction and payload type, so streams of one direction share a dictionary: two
	// inbound streams with payload type 111 both name "codec_inbound_111", while an outbound one
	// names "codec_outbound_111".
	const std::string Id = std::string(bInbound ? "codec_inbound_" : "codec_outbound_") + std::to_string(*PayloadType);
	// Set before looking for a duplicate, since the second stream of a shared codec needs the
	// reference too although it adds no dictionary.
	All[RtpIndex].Set("codecId", Id);
	for (const RTCStats& Existing : Added)
	{
		if (Existing.id() == Id)
		{
			return;
		}
	}
	RTCStats Ours(Id, "codec", All[RtpIndex].timestamp_us());
	Ours.Set("payloadType", static_cast<uint64>(*PayloadType));
	Ours.Set("mimeType", Map.MimeType);
	Ours.Set("clockRate", Map.ClockRate);
	if (!bVideo)
	{
		Ours.Set("channels", Map.Channels);
	}
	Ours.Set("codecType", std::string(bInbound ? "decode" : "encode"));
	Added.push_back(std::move(Ours));
}
} // namespace

// Each field of the reply that holds a structure is one candidate statistic. Other fields, and
// structures ReadOne refuses, are skipped singly so that one odd entry does not cost the rest. A
// null reply gives an empty vector.
std::vector<RTCStats> ReadWebRtcBinStats(const GstStructure* Reply)
{
	std::vector<RTCStats> Result;
	if (!Reply)
	{
		return Result;
	}
	const gint Fields = gst_structure_n_fields(Reply);
	for (gint Index = 0; Index < Fields; ++Index)
	{
		const GValue* Value = gst_structure_get_value(Reply, gst_structure_nth_field_name(Reply, Index));
		if (!Value || !GST_VALUE_HOLDS_STRUCTURE(Value))
		{
			continue;
		}
		if (std::optional<RTCStats> Stats = ReadOne(gst_value_get_structure(Value)))
		{
			Result.push_back(std::move(*Stats));
		}
	}
	return Result;
}

// A TURN URL whose host is ServerAddress decides at once. Otherwise, also when ServerAddress is
// empty, the answer is the protocol all TURN URLs share, or empty when they differ or there are
// none: "turn:a?transport=tcp" with "turns:b" is tcp against tls, hence empty.
std::string RelayProtocolOf(const std::vector<PeerConnectionInterface::IceServer>& Servers, const std::string& ServerAddress)
{
	std::string Agreed;
	bool bAgree = true;
	for (const PeerConnectionInterface::IceServer& Server : Servers)
	{
		for (const std::string& Url : Server.urls)
		{
			const bool bTls = Url.rfind("turns:", 0) == 0;
			if (!bTls && Url.rfind("turn:", 0) != 0)
			{
				continue;
			}
			// A "turns:" URL counts as tls whatever its transport parameter says; a "turn:" URL
			// without one counts as udp.
			const std::string Protocol = bTls ? "tls" : Url.find("transport=tcp") != std::string::npos ? "tcp" : "udp";
			std::string Host = Url.substr(Url.find(':') + 1);
			// Cuts the host out of the URL: "turn:host:3478?transport=udp" leaves "host". A
			// bracketed IPv6 host is cut after its closing bracket, because its own colons would
			// end it too early. The empty test comes first since front() needs at least one
			// character.
			Host = Host.empty() ? Host : Host.substr(0, Host.front() == '[' ? Host.find(']') + 1 : Host.find_first_of(":?"));
			if (!ServerAddress.empty() && (Host == ServerAddress || Host == "[" + ServerAddress + "]"))
			{
				return Protocol;
			}
			// Once false, bAgree stays false, so comparing with only the previous URL is enough:
			// udp, tcp, tcp fails at the second and does not recover at the third.
			bAgree = bAgree && (Agreed.empty() || Agreed == Protocol);
			Agreed = Protocol;
		}
	}
	return bAgree ? Agreed : std::string();
}

TStrongPtr<RTCStatsReport> MakeStatsReport(std::vector<RTCStats> All, const FStatsFacts& Facts, int64 TimestampUs)
{
	// The layer counts its channels' messages itself: a count webrtcbin kept as well would be added
	// twice by a reader that sums them.
	if (!Facts.DataChannels.empty())
	{
		All.erase(std::remove_if(All.begin(), All.end(), [](const RTCStats& Stats) { return Stats.type() == "data-channel"; }), All.end());
	}
	// New codecs are collected apart because Stats below is a reference into All, and LinkCodec
	// holds a pointer into it as well; appending during the loop could move the storage under
	// both.
	std::vector<RTCStats> AddedCodecs;
	for (size_t Index = 0; Index < All.size(); ++Index)
	{
		RTCStats& Stats = All[Index];
		const bool bOutbound = Stats.type() == "outbound-rtp";
		if (!bOutbound && Stats.type() != "inbound-rtp")
		{
			continue;
		}
		const std::optional<uint64> Ssrc = Stats.GetUint64("ssrc");
		for (const FStatsTrack& Track : Facts.Tracks)
		{
			// The direction must match as well as the SSRC, since both ends may use the same
			// number: inbound statistics go to remote tracks, outbound ones to local tracks. A
			// track whose SSRC is 0 matches no statistic.
			if (Ssrc && Track.Ssrc != 0 && Track.Ssrc == *Ssrc && Track.bRemote == !bOutbound)
			{
				Stats.Set("trackId", TrackStatsId(Track));
				Stats.Set("mediaType", StatsKindOf(Track));
				Stats.Set("kind", StatsKindOf(Track));
				LinkCodec(All, Index, Facts, Track.bVideo, AddedCodecs);
				break;
			}
		}
	}
	All.insert(All.end(), std::make_move_iterator(AddedCodecs.begin()), std::make_move_iterator(AddedCodecs.end()));
	AddSelectedPair(All, Facts, TimestampUs);

	// A stream per stream id, local and remote apart (a peer may name its stream as we name ours).
	std::map<std::pair<bool, std::string>, std::vector<std::string>> Streams;
	// Every track gets a dictionary, even one no RTP statistic matched. A track with several
	// stream ids is listed under each of them, and one without any belongs to no stream.
	for (const FStatsTrack& Track : Facts.Tracks)
	{
		RTCStats Stats(TrackStatsId(Track), "track", TimestampUs);
		Stats.Set("trackIdentifier", Track.TrackId);
		Stats.Set("kind", StatsKindOf(Track));
		Stats.Set("remoteSource", Track.bRemote);
		Stats.Set("ended", false);
		for (const std::string& StreamId : Track.StreamIds)
		{
			// The id must be read here, before Stats is moved into All below.
			Streams[{Track.bRemote, StreamId}].push_back(Stats.id());
		}
		All.push_back(std::move(Stats));
	}
	// The side in the prefix keeps equal names apart in the report too: "main" can give both
	// "stream_local_main" and "stream_remote_main".
	for (auto& [Key, TrackIds] : Streams)
	{
		RTCStats Stats(std::string(Key.first ? "stream_remote_" : "stream_local_") + Key.second, "stream", TimestampUs);
		Stats.Set("streamIdentifier", Key.second);
		Stats.Set("trackIds", std::move(TrackIds));
		All.push_back(std::move(Stats));
	}
	for (const FStatsDataChannel& Channel : Facts.DataChannels)
	{
		RTCStats Stats("data-channel_" + std::to_string(Channel.Id), "data-channel", TimestampUs);
		Stats.Set("label", Channel.Label);
		Stats.Set("protocol", Channel.Protocol);
		Stats.Set("dataChannelIdentifier", static_cast<int64>(Channel.Id));
		Stats.Set("state", Channel.State);
		Stats.Set("messagesSent", Channel.MessagesSent);
		Stats.Set("bytesSent", Channel.BytesSent);
		Stats.Set("messagesReceived", Channel.MessagesReceived);
		Stats.Set("bytesReceived", Channel.BytesReceived);
		All.push_back(std::move(Stats));
	}

	// The report takes the caller's time, as do the dictionaries built from TimestampUs. Those
	// read from webrtcbin keep the time it gave them, and codecs added by LinkCodec that of their
	// RTP statistic.
	TStrongPtr<RTCStatsReport> Report = RTCStatsReport::Create(TimestampUs);
	for (RTCStats& Stats : All)
	{
		Report->AddStats(std::move(Stats));
	}
	return Report;
}
} // namespace LibRtc
