// The achievements component's two hot paths against RapidJSON's DOM parse of the same bytes:
// - a definitions answer of 500 definitions, each text in two locales, read into the definition
//   cache: the model, each text resolved for the locale "fr" and the cache replaced whole;
// - a pushed "achievementsunlocked" message of 100 achievements handled by the component: the
//   payload read, the player's cached record of those 100 patched, the unlocked list replaced and
//   one V2 subscriber (doing nothing) called once per achievement.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Achievements/AchievementDefinitions.h"
#include "Achievements/AchievementsClient.h"
#include "Backend/BackendOperation.h"
#include "BenchRatioReporter.h"
#include "Misc/AccountIdRegistry.h"
#include "TestBytes.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;
using namespace StatsAchievements::Schema;

namespace
{
// The JSON builders make a definitions answer and a pushed message from the same generated names,
// and each component benchmark reads the same text as the RapidJSON loop it is paired with. Texts,
// byte arrays and the client are prepared before the timed loops, so only reading and handling are
// measured. After its loop each component benchmark checks the state it built up and reports an
// error if work was skipped. The main function then names the pairs whose ratio is reported.
constexpr int DefinitionCount = 500;
constexpr int PushedCount = 100;

// The JSON texts and the player's cached records both take their names from here, so the pushed
// achievements match the records they are meant to patch.
std::string AchievementName(int Index)
{
	return "ach_" + std::to_string(Index);
}

FString Wide(const std::string& Text)
{
	FString Out;
	Out.AppendAnsiChars(Text.c_str(), static_cast<int32>(Text.size()));
	return Out;
}

// Every text in its default and in "de" and "fr"; two stat thresholds and the icon links.
std::string DefinitionsJson()
{
	// Text goes in without escaping, so it must hold no quote or backslash. "Do ach_3" gives that
	// text as the default and "Do ach_3 (fr)" for "fr".
	const auto Localized = [](const std::string& Text) {
		return "{\"default\":\"" + Text + "\",\"data\":{\"de\":\"" + Text + " (de)\",\"fr\":\"" + Text + " (fr)\"}}";
	};
	std::string Text = "[";
	for (int Index = 0; Index < DefinitionCount; ++Index)
	{
		const std::string Name = AchievementName(Index);
		Text += Index ? "," : "";
		// Every tenth definition is hidden: 0, 10 and so on up to 490, which makes 50 of 500. The
		// unlocked icon id, such as "icon_ach_7", is repeated as a key of iconLinks so that it can
		// be matched to its link.
		Text += "{\"achievement\":{\"name\":\"" + Name + "\",\"unlockedDisplayName\":" + Localized("Unlocked " + Name)
			+ ",\"unlockedDescription\":" + Localized("You did " + Name) + ",\"lockedDisplayName\":" + Localized("Locked " + Name)
			+ ",\"lockedDescription\":" + Localized("Do " + Name) + ",\"hidden\":" + (Index % 10 ? "false" : "true")
			+ ",\"unlockedIconId\":{\"default\":\"icon_" + Name + "\"},\"lockedIconId\":{\"default\":\"icon_locked\"},\"statThresholds\":{"
			+ "\"kills\":" + std::to_string(Index + 1) + ",\"wins\":3},\"flavorText\":" + Localized("Flavor of " + Name)
			+ "},\"iconLinks\":{\"icon_" + Name + "\":{\"readLink\":\"https://cdn.invalid/icons/" + Name
			+ ".png\",\"size\":2048,\"fileLocked\":false},\"icon_locked\":{\"readLink\":\"https://cdn.invalid/icons/locked.png\","
			  "\"size\":1024,\"fileLocked\":false}}}";
	}
	return Text + "]";
}

std::string PushedJson()
{
	std::string Text = "{\"achievements\":[";
	for (int Index = 0; Index < PushedCount; ++Index)
	{
		Text += Index ? "," : "";
		// The player id is the one BM_Achievements_HandlePushed100 turns into its user handle.
		Text += "{\"name\":\"" + AchievementName(Index)
			+ "\",\"deploymentId\":\"deployment-1\",\"playerId\":\"0002aabbccddeeff0011223344556677\",\"progress\":1.0,"
			  "\"unlockDate\":\"2026-12-01T10:00:00.000Z\"}";
	}
	return Text + "]}";
}

void RapidJsonDom(benchmark::State& State, const std::string& Text)
{
	for (auto _ : State)
	{
		// The document is made inside the loop, so building and freeing the DOM count towards the
		// anchor's time.
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.HasParseError());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_Anchor_RapidJsonDom_Definitions(benchmark::State& State)
{
	RapidJsonDom(State, DefinitionsJson());
}

void BM_Achievements_DefinitionsIntoCache500(benchmark::State& State)
{
	const std::string Text = DefinitionsJson();
	const TArray<uint8> Bytes = BytesOf(Text);
	const FString Locale(u"fr");
	FAchievementDefinitionCache Cache;
	for (auto _ : State)
	{
		// A new model is needed in each round, because Replace is given the previous one by move.
		FAchievementDefinitionsV2Response Model;
		if (!ReadBackendModel(Bytes, Model))
		{
			State.SkipWithError("the answer did not read");
			return;
		}
		Cache.Replace(std::move(Model), Locale);
		benchmark::DoNotOptimize(Cache.Num());
	}
	// The 500 names are distinct, so a smaller count means that definitions were lost on the way
	// into the cache.
	if (Cache.Num() != DefinitionCount)
	{
		State.SkipWithError("the cache does not hold every definition");
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

void BM_Anchor_RapidJsonDom_Pushed(benchmark::State& State)
{
	RapidJsonDom(State, PushedJson());
}

// ClientData must point to an int64, here the Heard counter of the benchmark that subscribes.
void QNV_CALL CountUnlock(const QNV_Achievements_OnAchievementsUnlockedCallbackV2Info* Info)
{
	++*static_cast<int64*>(Info->ClientData);
}

void BM_Achievements_HandlePushed100(benchmark::State& State)
{
	// Google Benchmark can call this function several times while it settles the iteration count,
	// so the registry is created only when none exists yet.
	if (!FAccountIdRegistry::Get())
	{
		FAccountIdRegistry::Create();
	}
	const TStrongPtr<FAchievementsClient> Client = MakeStrong<FAchievementsClient>();
	const TStrongPtr<IComponent> Shared = Client;
	Client->SetSelf(Shared);
	Client->Init(TStrongPtr<IPlatformInterface>());
	const QNV_ProductUserId User = ProductUserIdFromString(FString(u"0002aabbccddeeff0011223344556677"));

	// The player's progress in every pushed achievement, two stats each, none unlocked yet.
	FPlayerAchievementsResponse Progress;
	for (int Index = 0; Index < PushedCount; ++Index)
	{
		FPlayerAchievementInfoModel Info;
		Info.Achievement.Name = Wide(AchievementName(Index));
		Info.Achievement.Progress = 0.5;
		Info.Stats.Put(FString(u"kills"), FAchievementStatProgressModel{1, Index + 1});
		Info.Stats.Put(FString(u"wins"), FAchievementStatProgressModel{1, 3});
		Progress.Info.Put(Info.Achievement.Name, std::move(Info));
	}
	// The progress is handed over as a successful answer before the loop, so that the first
	// message already finds 100 records to patch.
	Client->OnPlayerAchievementsAnswer(User, QNV_Success, &Progress);

	int64 Heard = 0;
	const QNV_Achievements_AddNotifyAchievementsUnlockedV2Options Options = {2};
	Client->AddNotifyAchievementsUnlockedV2(Options, &Heard, &CountUnlock);
	const std::string Text = PushedJson();
	const TArray<uint8> Payload = BytesOf(Text);
	for (auto _ : State)
	{
		// The payload is the same in every round: the first raises the progress from 0.5 to 1.0,
		// and later ones push values that are already there.
		Client->HandleAchievementsUnlockedMessage(User, Payload);
	}
	// 1000 iterations must give 100000 callbacks, while the unlocked list must stay at 100 entries
	// instead of growing with each message. The progress of "ach_0" shows that the cached 0.5 was
	// patched.
	if (Heard != State.iterations() * PushedCount || Client->GetUnlockedAchievementCount(User) != PushedCount
		|| Client->FindPlayerAchievement(User, FString(u"ach_0"))->Progress != 1.0)
	{
		State.SkipWithError("the message was not handled whole");
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

BENCHMARK(BM_Anchor_RapidJsonDom_Definitions);
BENCHMARK(BM_Achievements_DefinitionsIntoCache500);
BENCHMARK(BM_Anchor_RapidJsonDom_Pushed);
BENCHMARK(BM_Achievements_HandlePushed100);
} // namespace

int main(int argc, char** argv)
{
	// In each pair the measured benchmark comes first and its anchor second. The names are plain
	// strings that must equal the registered function names, so renaming a function means changing
	// it here too.
	const std::vector<FBenchRatioPair> Pairs = {{"BM_Achievements_DefinitionsIntoCache500", "BM_Anchor_RapidJsonDom_Definitions", ""},
		{"BM_Achievements_HandlePushed100", "BM_Anchor_RapidJsonDom_Pushed", ""}};
	return RunBenchmarksWithRatios(argc, argv, Pairs);
}
