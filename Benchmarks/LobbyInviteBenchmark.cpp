// A pushed "lobbyinvite" message handled up to its stored invite: the message's payload read,
// the service's answer for the invite's lobby (its public part, 4 players and 12 attributes) read
// into its model, and the invite stored with a snapshot of the lobby (replacing the sender's older
// one, as every iteration's invite comes from the same sender), against RapidJSON's DOM parse of the
// same two texts. The ratio is the figure to watch.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "BenchRatioReporter.h"
#include "Backend/LobbyDocument.h"
#include "Json/JsonVariant.h"
#include "Lobby/LobbyClient.h"
#include "Misc/AccountIdRegistry.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
const std::string InvitePayload = "{\"inviteId\":\"lobby-invite-000123\",\"fromDisplayName\":\"Player One\"}";

std::string InvitedLobbyAnswer()
{
	std::string Text = "{\"deployment\":\"0123456789abcdef0123456789abcdef\",\"id\":\"lobby-5f2d8e1c9a7b4e3f\","
					   "\"bucket\":\"gamemode:deathmatch|region:eu-west\",\"settings\":{\"maxPublicPlayers\":16,\"allowInvites\":true,"
					   "\"shouldAdvertise\":true,\"allowReadById\":true,\"allowJoinViaPresence\":true,\"allowJoinInProgress\":false,"
					   "\"allowConferenceRoom\":false,\"allowMigration\":true,\"rejoinAfterKick\":\"invite_only\"},\"totalPlayers\":4,"
					   "\"openPublicPlayers\":12,\"publicPlayers\":[\"a1b2c3d4e5f60718293a4b5c6d7e8f90\",\"b1b2c3d4e5f60718293a4b5c6d7e8f90\","
					   "\"c1b2c3d4e5f60718293a4b5c6d7e8f90\",\"d1b2c3d4e5f60718293a4b5c6d7e8f90\"],\"started\":false,\"attributes\":{";
	for (int Index = 0; Index < 12; ++Index)
	{
		Text += (Index ? "," : "") + std::string("\"KEY") + std::to_string(Index) + "_s\":\"value number " + std::to_string(Index) + "\"";
	}
	return Text + "},\"owner\":\"a1b2c3d4e5f60718293a4b5c6d7e8f90\"}";
}

void BM_Anchor_RapidJsonDom_LobbyInvite(benchmark::State& State)
{
	const std::string Answer = InvitedLobbyAnswer();
	for (auto _ : State)
	{
		rapidjson::Document Message;
		Message.Parse(InvitePayload.data(), InvitePayload.size());
		rapidjson::Document Lobby;
		Lobby.Parse(Answer.data(), Answer.size());
		benchmark::DoNotOptimize(Message.IsObject() && Lobby.IsObject());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * (InvitePayload.size() + Answer.size())));
}

void BM_LobbyInvite_HandledToStored(benchmark::State& State)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const std::string Answer = InvitedLobbyAnswer();
	// The payload's bytes, as a pushed message hands them to the handler.
	const TArrayView<const uint8> Payload(reinterpret_cast<const uint8*>(InvitePayload.data()), static_cast<int32>(InvitePayload.size()));
	const QNV_ProductUserId Sender = ProductUserIdFromString(FString(u"a1b2c3d4e5f60718293a4b5c6d7e8f90"));
	const QNV_ProductUserId Recipient = ProductUserIdFromString(FString(u"e1b2c3d4e5f60718293a4b5c6d7e8f90"));
	FLobbyClient Client;
	for (auto _ : State)
	{
		FLobbyInvite Invite;
		if (!ParseInvitePayload(Payload, Invite.Payload))
		{
			State.SkipWithError("the payload did not read");
			break;
		}
		Invite.From = Sender;
		Invite.To = Recipient;
		FJsonVariant Root;
		Lobby::Schema::FSessionPublicData Public;
		if (!ParseJsonUtf8(Answer.data(), static_cast<int32>(Answer.size()), Root) || !Lobby::Schema::FromJson(Root, Public))
		{
			State.SkipWithError("the answer did not read");
			break;
		}
		const FReceivedLobbyInvite Stored = Client.StoreFetchedInvite(Invite, Public, true);
		benchmark::DoNotOptimize(Stored.Details.Get());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * (InvitePayload.size() + Answer.size())));
}
} // namespace

BENCHMARK(BM_Anchor_RapidJsonDom_LobbyInvite);
BENCHMARK(BM_LobbyInvite_HandledToStored);

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {{"BM_LobbyInvite_HandledToStored", "BM_Anchor_RapidJsonDom_LobbyInvite", ""}};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
