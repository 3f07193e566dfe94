// The media-service client's hot paths against named anchors in the same run:
//   - reading a 4 KB "join_res" and a small "speaking" (parse, type lookup, decode into the record)
//     against RapidJSON's DOM parse of the same UTF-16 text;
//   - writing a "join" and a "mute_audio" against rapidjson::Writer writing the same text;
//   - routing one received frame of a reserved pool stream to the participant the pushed mapping
//     names (mapping lookup under its read lock, channel-link lookup, the participant's callback)
//     against std::unordered_map<std::u16string, ...> finds under a std::shared_mutex.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "BenchRatioReporter.h"
#include "Protocols/MediaService/MediaServiceMessages.h"
#include "Protocols/MediaService/StreamHandlers.h"
#include "Protocols/MediaService/StreamPoolWrappers.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

using namespace LibRtc;

namespace
{
using FUtf16Document = rapidjson::GenericDocument<rapidjson::UTF16<char16_t>>;

std::string UserText(int Index)
{
	const std::string Token = "participant-" + std::to_string(Index);
	return "{\\\"ssrc\\\":{\\\"video\\\":" + std::to_string(1000 + Index) + ",\\\"audio\\\":" + std::to_string(2000 + Index)
		+ ",\\\"rtx\\\":3},\\\"status\\\":{\\\"is_muted\\\":0,\\\"is_audio_only\\\":1,\\\"reason_enum\\\":6,\\\"is_screencast\\\":0},"
		  "\\\"metadata\\\":{\\\"name\\\":\\\"Player "
		+ std::to_string(Index) + "\\\"},\\\"user_token\\\":\\\"" + Token + "\\\"}";
}

// A join response of about 4 KB: the fixed members and as many users as fit.
const FString& JoinResText()
{
	static const FString Text = [] {
		std::string Users;
		for (int Index = 0; Users.size() < 3000; ++Index)
		{
			Users += (Index ? ",\"" : "\"") + UserText(Index) + "\"";
		}
		const std::string Body =
			"{\"type\":\"join_res\",\"user_token\":\"me\",\"ssrc\":{\"video\":11,\"audio\":12,\"video_rtx\":13,\"video_sim\":[14,16],"
			"\"video_sim_rtx\":[15,17]},\"video\":{\"codecs\":[\"VP8\",\"H264\"]},\"udp_port\":40000,\"ssltcp_port\":443,\"tcp_port\":0,"
			"\"status\":0,\"maxaveragebitrate\":40000,\"ptime\":20,\"video_max_bitrate_p2p\":0,\"options\":[\"sctp\",\"speaking\","
			"\"stt\",\"dtx\"],\"ice\":{\"servers\":[{\"urls\":\"turn:127.0.0.1:3478\",\"username\":\"u\",\"credential\":\"c\"}],"
			"\"ufrag\":\"ufrag\",\"pwd\":\"passwordOfIce0123456789\"},\"fingerprint\":{\"fingerprint\":\"sha-256 AA:BB:CC:DD:EE:FF\"},"
			"\"users\":["
			+ Users + "],\"ipv4\":\"127.0.0.1\",\"ipv6\":\"\",\"abort_on_inactivity\":false}";
		return Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Body.data()), static_cast<int32>(Body.size()));
	}();
	return Text;
}

const FString& SpeakingText()
{
	static const FString Text(u"{\"type\":\"speaking\",\"user_token\":\"participant-17\",\"is_speaking\":1}");
	return Text;
}

void AnchorParse(benchmark::State& State, const FString& Text)
{
	for (auto _ : State)
	{
		FUtf16Document Document;
		Document.Parse(*Text);
		benchmark::DoNotOptimize(Document.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Text.Len() * 2);
}

template <typename TMessage>
void SubjectParse(benchmark::State& State, const FString& Text)
{
	for (auto _ : State)
	{
		FJsonVariant Root;
		FString Type;
		bool bRead = ParseJsonText(Text, Root)
			&& JsonReadString(JsonObjectGetField(**Root.GetIf<static_cast<int64>(EJsonVariantKind::Object)>(), u"type"), Type)
			&& FindMessageType(Type).HasValue();
		TMessage Message;
		bRead = bRead && ReadMessage(Root, Message);
		benchmark::DoNotOptimize(bRead);
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Text.Len() * 2);
}

void BM_Anchor_RapidJsonDom_JoinRes(benchmark::State& State)
{
	AnchorParse(State, JoinResText());
}
void BM_JoinRes_Read(benchmark::State& State)
{
	SubjectParse<FJoinResMessage>(State, JoinResText());
}
void BM_Anchor_RapidJsonDom_Speaking(benchmark::State& State)
{
	AnchorParse(State, SpeakingText());
}
void BM_Speaking_Read(benchmark::State& State)
{
	SubjectParse<FSpeakingStatusMessage>(State, SpeakingText());
}

FJoinMessage Join()
{
	FJoinMessage Message;
	Message.Ticket = u"eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJtZSIsInJvb21JZCI6InIxIn0.c2lnbmF0dXJl";
	Message.UserToken = u"me";
	for (const TCHAR* Option : {u"subscribe", u"rtcp_rsize", u"new_audio_only_reasons", u"v2", u"stt", u"speaking"})
	{
		Message.Options.Add(FString(Option));
	}
	Message.Device = {FString(u"x86_64"), FString(u"Unknown"), FString(u"Linux")};
	Message.ConnectionId = u"0123456789ABCDEF0123456789ABCDEF";
	return Message;
}

void BM_Anchor_RapidJsonWriter_Join(benchmark::State& State)
{
	const std::string Ticket = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJtZSIsInJvb21JZCI6InIxIn0.c2lnbmF0dXJl";
	for (auto _ : State)
	{
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Writer.StartObject();
		Writer.Key("type");
		Writer.String("join");
		Writer.Key("ticket");
		Writer.String(Ticket.c_str());
		Writer.Key("user_token");
		Writer.String("me");
		Writer.Key("options");
		Writer.StartArray();
		for (const char* Option : {"subscribe", "rtcp_rsize", "new_audio_only_reasons", "v2", "stt", "speaking"})
		{
			Writer.String(Option);
		}
		Writer.EndArray();
		Writer.Key("version");
		Writer.String("1.15.3-21924193");
		Writer.Key("device");
		Writer.StartObject();
		Writer.Key("os");
		Writer.String("Linux");
		Writer.Key("model");
		Writer.String("x86_64");
		Writer.Key("manufacturer");
		Writer.String("Unknown");
		Writer.EndObject();
		Writer.Key("status");
		Writer.StartObject();
		for (const char* Key : {"is_muted", "audio_muted_reason", "is_audio_only"})
		{
			Writer.Key(Key);
			Writer.Int(1);
		}
		Writer.Key("reason_enum");
		Writer.Uint(6);
		Writer.Key("is_screencast");
		Writer.Uint(0);
		Writer.EndObject();
		Writer.Key("connection_id");
		Writer.String("0123456789ABCDEF0123456789ABCDEF");
		Writer.Key("video");
		Writer.StartObject();
		Writer.Key("width");
		Writer.Int(0);
		Writer.Key("height");
		Writer.Int(0);
		Writer.Key("codecs");
		Writer.StartArray();
		Writer.EndArray();
		Writer.EndObject();
		Writer.EndObject();
		benchmark::DoNotOptimize(Buffer.GetString());
	}
}

void BM_Join_Write(benchmark::State& State)
{
	const FJoinMessage Message = Join();
	for (auto _ : State)
	{
		const FString Text = WriteJoinMessage(Message);
		benchmark::DoNotOptimize(*Text);
	}
}

void BM_Anchor_RapidJsonWriter_MuteAudio(benchmark::State& State)
{
	for (auto _ : State)
	{
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Writer.StartObject();
		Writer.Key("type");
		Writer.String("mute_audio");
		Writer.Key("is_muted");
		Writer.Uint(1);
		Writer.Key("user_token");
		Writer.String("me");
		Writer.Key("reason_enum");
		Writer.Int(1);
		Writer.EndObject();
		benchmark::DoNotOptimize(Buffer.GetString());
	}
}

void BM_MuteAudio_Write(benchmark::State& State)
{
	const FString Me(u"me");
	for (auto _ : State)
	{
		const FString Text = WriteMuteAudioMessage(1, Me, 1);
		benchmark::DoNotOptimize(*Text);
	}
}

// A channel that counts the frames it is handed.
struct FCountedFrames
{
	uint64 Frames = 0;
};

void BM_Anchor_UnorderedMapUnderSharedMutex_Route(benchmark::State& State)
{
	std::shared_mutex Mutex;
	std::unordered_map<std::u16string, std::u16string> StreamToParticipant;
	std::unordered_map<std::u16string, FCountedFrames*> Links;
	FCountedFrames Counted;
	for (int Index = 0; Index < 8; ++Index)
	{
		StreamToParticipant[u"ReservedPoolStream_" + std::u16string(1, static_cast<char16_t>(u'0' + Index))] =
			u"participant-" + std::u16string(1, static_cast<char16_t>(u'0' + Index));
		Links[u"participant-" + std::u16string(1, static_cast<char16_t>(u'0' + Index))] = &Counted;
	}
	const std::u16string Stream = u"ReservedPoolStream_3";
	for (auto _ : State)
	{
		std::u16string Participant;
		{
			std::shared_lock<std::shared_mutex> Lock(Mutex);
			const auto Found = StreamToParticipant.find(Stream);
			if (Found != StreamToParticipant.end())
			{
				Participant = Found->second;
			}
		}
		const auto Link = Links.find(Participant);
		if (Link != Links.end())
		{
			++Link->second->Frames;
		}
	}
	benchmark::DoNotOptimize(Counted.Frames);
}

// Connection for the pool: every stream gets a plain incoming channel with the handler's router.
class FPoolConnection final : public IRtcpMediaConnection
{
public:
	bool IsStreamPresented(EStreamMedia, const FString&) override { return true; }
	TStrongPtr<FRtcpIncomingAudioChannel> CreateIncomingAudioChannel(const FString&, TCallable<void(const FAudioFrame&)> OnFrame) override
	{
		Last = MakeStrong<FRtcpIncomingAudioChannel>(TStrongPtr<FAudioDeviceModule>(), std::move(OnFrame));
		return Last;
	}
	TStrongPtr<FRtcpIncomingAudioChannel> Last;
};

void BM_ReservedPool_Route(benchmark::State& State)
{
	TArray<int32> Ssrcs;
	THashMap<int32, FString> Mapping;
	for (int32 Index = 0; Index < 8; ++Index)
	{
		Ssrcs.Add(Index);
		Mapping.Put(Index, FString::Printf(u"participant-%d", Index));
	}
	TStrongPtr<FReservedStreamPoolWrapper> Pool = MakeStrong<FReservedStreamPoolWrapper>(Ssrcs);
	Pool->UpdateStreamMapping(Mapping);
	// Channel links as the conference layer keeps them: participant id to channel.
	THashMap<FString, TStrongPtr<FRtcpIncomingAudioChannel>> Links;
	uint64 Frames = 0;
	for (int32 Index = 0; Index < 8; ++Index)
	{
		Links.Put(FString::Printf(u"participant-%d", Index),
			MakeStrong<FRtcpIncomingAudioChannel>(TStrongPtr<FAudioDeviceModule>(), [&Frames](const FAudioFrame&) { ++Frames; }));
	}
	TStrongPtr<FMediaThreads> Threads = MakeStrong<FMediaThreads>();
	Threads->RunOnSignaling = [](TCallable<void()> Task) { Task.Invoke(); };
	Threads->RunOnTick = [](TCallable<void()> Task) { Task.Invoke(); };
	FStreamHandlerParams Params;
	Params.Threads = Threads;
	Params.Mapping = Pool;
	TStrongPtr<FReservedAudioStreamHandler> Handler =
		MakeStrong<FReservedAudioStreamHandler>(std::move(Params), [&Links](const FString& Id) { return Links.FindCopy(Id); });
	Handler->WeakSelf = Handler;
	TStrongPtr<FPoolConnection> Connection = MakeStrong<FPoolConnection>();
	Handler->AttachConnection(TStrongPtr<IRtcpMediaConnection>(Connection));
	Handler->OnAddStream(FReservedStreamPoolWrapper::StreamIdOfSsrc(3));
	const int16 Samples[480] = {};
	const FAudioFrame Frame{Samples, 480, 48000, 1};
	for (auto _ : State)
	{
		Connection->Last->OnAudioFrame(Frame);
	}
	if (Frames != static_cast<uint64>(State.iterations()))
	{
		State.SkipWithError("frames were not routed");
	}
}
} // namespace

BENCHMARK(BM_Anchor_RapidJsonDom_JoinRes);
BENCHMARK(BM_JoinRes_Read);
BENCHMARK(BM_Anchor_RapidJsonDom_Speaking);
BENCHMARK(BM_Speaking_Read);
BENCHMARK(BM_Anchor_RapidJsonWriter_Join);
BENCHMARK(BM_Join_Write);
BENCHMARK(BM_Anchor_RapidJsonWriter_MuteAudio);
BENCHMARK(BM_MuteAudio_Write);
BENCHMARK(BM_Anchor_UnorderedMapUnderSharedMutex_Route);
BENCHMARK(BM_ReservedPool_Route);

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {
		{"BM_JoinRes_Read", "BM_Anchor_RapidJsonDom_JoinRes", ""},
		{"BM_Speaking_Read", "BM_Anchor_RapidJsonDom_Speaking", ""},
		{"BM_Join_Write", "BM_Anchor_RapidJsonWriter_Join", ""},
		{"BM_MuteAudio_Write", "BM_Anchor_RapidJsonWriter_MuteAudio", ""},
		{"BM_ReservedPool_Route", "BM_Anchor_UnorderedMapUnderSharedMutex_Route", ""},
	};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
