// What the voice-room scenarios against the emulator's media service share: a platform with the
// RTC component on the real library and its peers on loopback, tickets the service mints, and the
// frames the service logged per user. Header-only; one scenario per process.
#pragma once

#include "BackendEmulatorState.h"
#include "ConnectEmulatorSupport.h"
#include "EmulatorFetch.h"
#include "LoopbackPeerConnectionFactory.h"
#include "Protocols/Rtcp/RtcpPeerConnectionEnvironment.h"
#include "qnv_lobby.h"

#include <string>
#include <vector>

namespace RTCRoomEmulatorSupport
{
using namespace ConnectEmulatorSupport;

// A ticket for User in Room from the media service's mint control (empty when refused); with a
// Deployment, good only in that deployment's room of that id.
inline std::string MintTicket(const std::string& Room, const std::string& User, const std::string& Deployment = std::string())
{
	const std::string Scope = Deployment.empty() ? std::string() : ",\"deployment\":\"" + Deployment + "\"";
	const std::string Answer = EmulatorControl("service/media/ticket", "{\"room\":\"" + Room + "\",\"user\":\"" + User + "\"" + Scope + "}");
	const std::string Key = "\"ticket\": \"";
	const size_t At = Answer.find(Key);
	return At == std::string::npos ? std::string() : Answer.substr(At + Key.size(), Answer.find('"', At + Key.size()) - At - Key.size());
}

// A platform with the RTC component on the real library, its peers on loopback, the media service
// reset and answering connectivity checks. Services as StartPlatform takes them: naming the friend
// service gives the library's friends component its address.
inline FEmulatorPlatform StartRoomPlatform(const std::vector<std::string>& Services = {"AccountsZelkId"})
{
	static const QNV_Platform_RTCOptions RtcOptions{1};
	PlatformEmulatorSupport::GEmulatorRtcOptions = &RtcOptions;
	LibRtc::SetPeerConnectionFactoryMakerForTesting(&LibRtcTest::FLoopbackFactory::Make);
	UsePrivateDataHome();
	FEmulatorPlatform Running = StartPlatform(Services, std::string(), true, nullptr);
	const std::string Empty = "{}";
	ControlCall(Running, "reset", &Empty);
	EmulatorControl("service/media/reset");
	EmulatorControl("service/media/stun", "{\"answer\":true}");
	return Running;
}

// Another platform in this process with the RTC component, of the same library and settings as
// Running (whose start reset the media service).
inline FEmulatorPlatform StartSecondRoomPlatform(const FEmulatorPlatform& Running)
{
	FEmulatorPlatform Second = Running;
	const QNV_Platform_Options Options = PlatformEmulatorSupport::EmulatorPlatformOptions();
	Second.Handle = QNV_Platform_Create(&Options);
	EXPECT_NE(Second.Handle, nullptr);
	Second.Platform = PlatformFromHandle(Second.Handle);
	EXPECT_TRUE(WaitForSdkConfig(Second));
	return Second;
}

// What the media service's control route Route ("connections", "media") answers, as JSON text.
inline std::string MediaControl(const std::string& Route)
{
	FBackendEmulatorState State;
	std::string Error;
	long Status = 0;
	std::string Answer;
	EXPECT_TRUE(LoadBackendEmulatorState(State, Error)) << Error;
	EXPECT_TRUE(FetchFromEmulator(State, "GET", "/__control/service/media/" + Route, std::string(), Status, Answer, Error)) << Error;
	return Answer;
}

// The media service's log of every connection, as JSON text.
inline std::string MediaConnections()
{
	return MediaControl("connections");
}

// Calls Visit(From, Text) for each frame the service logged on the connections admitted under
// User, in order; From is "client" or "service".
template <typename FVisit>
void ForEachMediaFrame(const std::string& User, FVisit Visit)
{
	const std::string Answer = MediaConnections();
	FJsonVariant Root;
	if (!ParseJsonUtf8(Answer.data(), static_cast<int32>(Answer.size()), Root) || !Root.GetIf<4>())
	{
		return;
	}
	for (const FJsonVariant& Connection : **JsonObjectGetField(**Root.GetIf<4>(), FString(u"connections")).GetIf<5>())
	{
		const FJsonObject& Object = **Connection.GetIf<4>();
		if (ReadText(Object, u"user") != User)
		{
			continue;
		}
		for (const FJsonVariant& Frame : **JsonObjectGetField(Object, FString(u"frames")).GetIf<5>())
		{
			Visit(ReadText(**Frame.GetIf<4>(), u"from"), ReadText(**Frame.GetIf<4>(), u"text"));
		}
	}
}

// The client frames the service logged on the connections admitted under User, in order.
inline std::vector<std::string> FramesFrom(const std::string& User, const std::string& Type)
{
	const std::string Answer = MediaConnections();
	std::vector<std::string> Out;
	const std::string Needle = "\\\"type\\\":\\\"" + Type + "\\\"";
	for (size_t At = Answer.find(Needle); At != std::string::npos; At = Answer.find(Needle, At + 1))
	{
		const size_t Begin = Answer.rfind("\"text\"", At);
		const size_t End = Answer.find('}', At);
		const size_t UserAt = Answer.rfind("\"user\"", At);
		if (Begin != std::string::npos && End != std::string::npos && UserAt != std::string::npos &&
			Answer.compare(Answer.find('"', UserAt + 6) + 1, User.size(), User) == 0)
		{
			Out.push_back(Answer.substr(Begin, End - Begin));
		}
	}
	return Out;
}

// What a scenario with a lobby's voice room saw: the lobby's creation (or join), the results of
// the RTC calls on its room in order, and the local users whose lobby room connected.
struct FLobbySeen
{
	int Completions = 0;
	QNV_EResult Last = QNV_UnexpectedError;
	std::string LobbyId;
	std::vector<std::string> Rtc;
	std::vector<QNV_ProductUserId> Connected;
};

inline void QNV_CALL OnLobbyCreated(const QNV_Lobby_CreateLobbyCallbackInfo* Info)
{
	FLobbySeen& Seen = *static_cast<FLobbySeen*>(Info->ClientData);
	++Seen.Completions;
	Seen.Last = Info->ResultCode;
	Seen.LobbyId = Info->LobbyId ? Info->LobbyId : "";
}

template <typename FInfo>
void QNV_CALL OnLobbyRtc(const FInfo* Info)
{
	static_cast<FLobbySeen*>(Info->ClientData)->Rtc.push_back(std::to_string(Info->ResultCode));
}
} // namespace RTCRoomEmulatorSupport
