// The handling of a pushed presence update, each with 20 props, against RapidJSON's DOM parse of
// the same payload: the handling reads the payload into the presence record, compares it with the
// cached record of that user, and stores it with its changed pair (local account, presence user).
// Two payloads that differ in their rich text take turns, so that every update changes the record.
#include "BenchRatioReporter.h"
#include "Misc/AccountIdRegistry.h"
#include "Presence/PresenceClient.h"
#include "PushedPresenceReader.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr const char* PresenceUser = "fedcba9876543210fedcba9876543210";

std::string Payload(const std::string& RichText)
{
	std::string Props;
	for (int Index = 0; Index < 18; ++Index)
	{
		Props += "\"key-" + std::to_string(Index) + "\":\"value number " + std::to_string(Index) + "\",";
	}
	Props += R"("QNV_Lobby":"{\"version\":2,\"id\":\"lobby-1\",\"joinable\":\"Joinable\"}",)";
	Props += R"("QNV_Session":"{\"version\":2}")";
	return std::string("{\"accountId\":\"") + PresenceUser + R"(","status":"away","perNs":[{"ns":"deployment-1","productId":"product-1",)"
		+ R"("status":"away","activity":{"value":")" + RichText + R"("},"props":{)" + Props + R"(},"conns":[{"id":"c1","props":{}}]}]})";
}

// The payload's bytes, as a pushed message hands them to the handler.
TArrayView<const uint8> Bytes(const std::string& Text)
{
	return TArrayView<const uint8>(reinterpret_cast<const uint8*>(Text.data()), static_cast<int32>(Text.size()));
}

void BM_Anchor_RapidJsonDom(benchmark::State& State)
{
	const std::vector<std::string> Payloads = {Payload("In a match"), Payload("In the lobby")};
	size_t Turn = 0;
	for (auto _ : State)
	{
		const std::string& Text = Payloads[Turn++ % 2];
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.HasParseError());
		benchmark::DoNotOptimize(Document.MemberCount());
	}
}

void BM_Presence_HandleUpdate(benchmark::State& State)
{
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	TStrongPtr<FPresenceClient> Client = MakeStrong<FPresenceClient>();
	TStrongPtr<IComponent> Shared = Client;
	Client->SetSelf(Shared);
	const QNV_ZelkAccountId Local = ZelkAccountIdFromString(FString(u"0123456789abcdef0123456789abcdef"));
	const FPushedPresenceContext Context{FString(u"product-1"), FString(u"deployment-1"), FString(u"Product One")};
	const std::vector<std::string> Payloads = {Payload("In a match"), Payload("In the lobby")};
	size_t Turn = 0;
	int64 Changed = 0;
	for (auto _ : State)
	{
		FString AccountText;
		FPresenceRecord Record;
		if (!ReadPushedPresence(Context, Bytes(Payloads[Turn++ % 2]), AccountText, Record))
		{
			State.SkipWithError("the payload was not read");
			return;
		}
		const QNV_ZelkAccountId PresenceUserId = ZelkAccountIdFromString(AccountText);
		const FPresenceRecord* Cached = Client->FindPresenceRecord(Local, PresenceUserId);
		if (!Cached || !PresenceRecordsEqual(*Cached, Record))
		{
			++Changed;
			Client->ApplyPresenceUpdate(Local, PresenceUserId, std::move(Record));
		}
	}
	if (Changed != State.iterations())
	{
		State.SkipWithError("an update did not change the record");
	}
}

BENCHMARK(BM_Anchor_RapidJsonDom);
BENCHMARK(BM_Presence_HandleUpdate);
} // namespace

int main(int argc, char** argv)
{
	const std::vector<FBenchRatioPair> Pairs = {{"BM_Presence_HandleUpdate", "BM_Anchor_RapidJsonDom", ""}};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
