// The backend runtime's hot paths against named anchors in the same run:
// - reading response models (FetchAccounts of 1,000 accounts, SearchProductUsersV8 of 1,000 users,
//   GetAchievementDefinitionsV2 of 500 definitions, a Friend GetSummary of 100 friends) against
//   RapidJSON's own DOM parse of the same bytes;
// - query-value and path-segment encoding against memcpy of the same bytes;
// - LookupBackendErrorCode against std::unordered_map<std::u16string, int32>.
#define RAPIDJSON_ASSERT(x) static_cast<void>(0)

#include "Backend/BackendErrorCodes.h"
#include "Backend/BackendOperation.h"
#include "Backend/FriendOperations.h"
#include "Backend/OAuthOperations.h"
#include "Backend/QNVAuthOperations.h"
#include "Backend/StatsAchievementsOperations.h"
#include "BackendErrorTable.h"
#include "Http/UrlUtilities.h"
#include "TestBytes.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
// Each element differs only by its index, so the text is identical on every call and the anchor
// and the model reader get the same bytes. Index 7, for example, gives accountId
// "acct70123456789abcdef" and one linked account "76567".
std::string AccountsJson()
{
	std::string Text = "[";
	for (int Index = 0; Index < 1000; ++Index)
	{
		// The comma goes before every element but the first, because strict JSON allows none after
		// the last: index 0 adds nothing, index 1 and up add ",".
		Text += Index ? "," : "";
		Text += "{\"accountId\":\"acct" + std::to_string(Index) + "0123456789abcdef\",\"displayName\":\"Player " + std::to_string(Index)
			+ "\",\"preferredLanguage\":\"en\",\"country\":\"US\",\"linkedAccounts\":[{\"identityProviderId\":\"steam\",\"accountId\":\"7656"
			+ std::to_string(Index) + "\",\"displayName\":\"S" + std::to_string(Index) + "\"}]}";
	}
	return Text + "]";
}

// Unlike the accounts, the users are members of an object keyed by id, so this text exercises map
// reading. The index keeps the keys distinct ("puid7aabbccddeeff"), and the final "}}" closes
// productUsers and then the root.
std::string ProductUsersJson()
{
	std::string Text = "{\"productUsers\":{";
	for (int Index = 0; Index < 1000; ++Index)
	{
		Text += Index ? "," : "";
		Text += "\"puid" + std::to_string(Index) + "aabbccddeeff\":{\"accounts\":[{\"accountId\":\"ext" + std::to_string(Index)
			+ "\",\"identityProviderId\":\"steam\",\"displayName\":\"P" + std::to_string(Index)
			+ "\",\"lastLogin\":\"2026-12-01T10:00:00.000Z\"}]}";
	}
	return Text + "}}";
}

// Definitions as the service sends them: five localised texts with a few locales each, the icon
// ids, two stat thresholds and two icon links.
std::string DefinitionsJson()
{
	// Text is pasted in unescaped, so callers must pass nothing that holds a quote, a backslash or
	// a control character.
	const auto Localized = [](const std::string& Text) {
		return "{\"default\":\"" + Text + "\",\"data\":{\"de\":\"" + Text + " (de)\",\"fr\":\"" + Text + " (fr)\",\"ja\":\"" + Text
			+ " (ja)\"}}";
	};
	std::string Text = "[";
	for (int Index = 0; Index < 500; ++Index)
	{
		const std::string Name = "ach_" + std::to_string(Index);
		Text += Index ? "," : "";
		// The unlocked icon's id must reappear as a key of iconLinks for the two to belong
		// together: index 3 gives "icon_ach_3" in both places. "icon_locked" is the same in every
		// definition.
		Text += "{\"achievement\":{\"name\":\"" + Name + "\",\"unlockedDisplayName\":" + Localized("Unlocked " + Name)
			+ ",\"unlockedDescription\":" + Localized("You did " + Name) + ",\"lockedDisplayName\":" + Localized("Locked " + Name)
			+ ",\"lockedDescription\":" + Localized("Do " + Name) + ",\"hidden\":false,\"unlockedIconId\":{\"default\":\"icon_" + Name
			+ "\"},\"lockedIconId\":{\"default\":\"icon_locked\"},\"statThresholds\":{\"kills\":" + std::to_string(Index)
			+ ",\"wins\":3},\"flavorText\":" + Localized("Flavor of " + Name) + "},\"iconLinks\":{\"icon_" + Name
			+ "\":{\"readLink\":\"https://cdn.invalid/icons/" + Name
			+ ".png\",\"hash\":\"d41d8cd98f00b204e9800998ecf8427e\",\"lastModified\":\"2026-12-01T10:00:00.000Z\",\"size\":2048,"
			  "\"fileLocked\":false},\"icon_locked\":{\"readLink\":\"https://cdn.invalid/icons/locked.png\",\"size\":1024,"
			  "\"fileLocked\":false}}}";
	}
	return Text + "]";
}

// 100 friends with nicknames, 10 requests each way, 10 blocked accounts and the settings.
std::string FriendSummaryJson()
{
	std::string Text = "{\"friends\":[";
	for (int Index = 0; Index < 100; ++Index)
	{
		Text += Index ? "," : "";
		// Adding 1000 keeps the suffix at four digits, so each id is 28 + 4 = 32 characters long
		// for every index. Index % 3 is zero for 0, 3, ... 99, which makes 34 of the 100 friends
		// favorites.
		Text += "{\"accountId\":\"0123456789abcdef0123456789ab" + std::to_string(1000 + Index) + "\",\"nickname\":\"Friend "
			+ std::to_string(Index) + "\",\"created\":\"2026-01-02T03:04:05.678Z\",\"favorite\":" + (Index % 3 ? "false" : "true") + "}";
	}
	for (const char* List : {"incoming", "outgoing"})
	{
		// The leading "]" closes the list before this one: the friends on the first pass,
		// "incoming" on the second. "outgoing" is closed by the "],\"blockList\"" text after the
		// loop.
		Text += std::string("],\"") + List + "\":[";
		for (int Index = 0; Index < 10; ++Index)
		{
			Text += Index ? "," : "";
			Text += "{\"accountId\":\"fedcba9876543210fedcba98765" + std::to_string(100 + Index) + "\",\"created\":\"2026-02-03T04:05:06.789Z\"}";
		}
	}
	Text += "],\"blockList\":[";
	for (int Index = 0; Index < 10; ++Index)
	{
		Text += Index ? "," : "";
		Text += "{\"accountId\":\"00112233445566778899aabbccdd" + std::to_string(1000 + Index) + "\"}";
	}
	return Text + "],\"settings\":{\"privacy\":{\"receiveInvites\":\"FRIEND_OF_FRIEND\"}}}";
}

// The document is created inside the loop, so each iteration also pays for allocating and freeing
// the DOM. IsArray only gives the optimizer a result it must keep; it is false for the texts whose
// root is an object.
void RapidJsonDom(benchmark::State& State, const std::string& Text)
{
	for (auto _ : State)
	{
		rapidjson::Document Document;
		Document.Parse(Text.data(), Text.size());
		benchmark::DoNotOptimize(Document.IsArray());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// Works like RapidJsonDom, with a fresh TModel per iteration so that no storage is reused and its
// destruction is timed too.
template <typename TModel>
void ReadModel(benchmark::State& State, const std::string& Text)
{
	// The conversion to a byte array happens before the loop and stays out of the measured time.
	const TArray<uint8> Bytes = BytesOf(Text);
	for (auto _ : State)
	{
		TModel Model;
		benchmark::DoNotOptimize(ReadBackendModel(Bytes, Model));
	}
	// Counts the same Text.size() as the anchor, which makes the bytes per second of the two rows
	// directly comparable.
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
}

// The argument is built before the callee enters its State loop, so generating the JSON is not
// timed. The row pairs below follow the same pattern.
void BM_Anchor_RapidJsonDom_Accounts(benchmark::State& State)
{
	RapidJsonDom(State, AccountsJson());
}
void BM_FetchAccounts_Read1000(benchmark::State& State)
{
	ReadModel<OAuth::Schema::FAccountsResponse>(State, AccountsJson());
}
void BM_Anchor_RapidJsonDom_ProductUsers(benchmark::State& State)
{
	RapidJsonDom(State, ProductUsersJson());
}
void BM_SearchProductUsersV8_Read1000(benchmark::State& State)
{
	ReadModel<QNVAuth::Schema::FSearchProductUsersResponseV8>(State, ProductUsersJson());
}

void BM_Anchor_RapidJsonDom_Definitions(benchmark::State& State)
{
	RapidJsonDom(State, DefinitionsJson());
}
void BM_GetAchievementDefinitionsV2_Read500(benchmark::State& State)
{
	ReadModel<StatsAchievements::Schema::FAchievementDefinitionsV2Response>(State, DefinitionsJson());
}
void BM_Anchor_RapidJsonDom_FriendSummary(benchmark::State& State)
{
	RapidJsonDom(State, FriendSummaryJson());
}
void BM_GetSummary_Read100(benchmark::State& State)
{
	ReadModel<Friend::Schema::FGetSummaryExtractedResult200>(State, FriendSummaryJson());
}

// Mixes characters that percent-encoding must escape (spaces, "/", "&", "?", "=", a non-ASCII
// letter) with the unreserved "-", "_", "." and "~", so both paths of an encoder run.
const FString EncodedText(u"Player One/with spaces & symbols?=caf\u00e9-123_abc.def~ghi");

void BM_Anchor_MemcpySameBytes(benchmark::State& State)
{
	// Copies the UTF-16 code units as they are, not a UTF-8 form: 54 characters of 2 bytes make
	// 108 bytes.
	const std::string Bytes(reinterpret_cast<const char*>(*EncodedText), sizeof(TCHAR) * EncodedText.Len());
	std::string Out(Bytes.size(), '\0');
	for (auto _ : State)
	{
		std::memcpy(Out.data(), Bytes.data(), Bytes.size());
		benchmark::DoNotOptimize(Out.data());
		// Makes the compiler assume that the copied bytes are read; otherwise it could drop the
		// repeated memcpy.
		benchmark::ClobberMemory();
	}
}
void BM_UrlEncodeQueryValue(benchmark::State& State)
{
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(UrlEncodeQueryValue(EncodedText));
	}
}
void BM_RoutePlaceholderSegment(benchmark::State& State)
{
	TArray<FRoutePlaceholder> Values;
	// The name must match the "{name}" in the route below. Values and Path are set up outside the
	// loop, so their construction is not timed.
	Values.Add(FRoutePlaceholder{u"name", EncodedText});
	FString Path;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(FillRoutePlaceholders(u"/v1/{name}", Values, Path));
		benchmark::DoNotOptimize(Path);
	}
}

// Samples every seventh table entry and adds one code of its own: a table of 20 entries would give
// entries 0, 7 and 14 plus that code. The extra code also keeps the list from being empty, which
// the callers rely on when they index it from 0.
std::vector<FString> LookupCodes()
{
	std::vector<FString> Codes;
	for (int32 Index = 0; Index < GBackendErrorEntryCount; Index += 7)
	{
		Codes.push_back(FString(GBackendErrorEntries[Index].Key));
	}
	Codes.push_back(FString(u"errors.com.zelkgames.not_a_code"));
	return Codes;
}

void BM_Anchor_UnorderedMapU16String(benchmark::State& State)
{
	// Holds the whole table, not just the sampled codes, so the search runs at full size. If a key
	// occurred twice, emplace would keep the first value.
	std::unordered_map<std::u16string, int32> Map;
	for (int32 Index = 0; Index < GBackendErrorEntryCount; ++Index)
	{
		Map.emplace(std::u16string(GBackendErrorEntries[Index].Key), GBackendErrorEntries[Index].Value);
	}
	std::vector<std::u16string> Codes;
	for (const FString& Code : LookupCodes())
	{
		// Converted ahead of the loop, so find gets its own key type and no string is built while
		// timing.
		Codes.emplace_back(*Code, Code.Len());
	}
	size_t Next = 0;
	for (auto _ : State)
	{
		const auto Found = Map.find(Codes[Next]);
		// A miss yields a fixed value, because end() must not be dereferenced.
		benchmark::DoNotOptimize(Found == Map.end() ? 0x7FFFFFFF : Found->second);
		// Steps through the codes in a circle without a division: with 4 codes, Next runs 0, 1, 2,
		// 3, 0.
		Next = Next + 1 == Codes.size() ? 0 : Next + 1;
	}
}
// Uses the same codes in the same order as the anchor, so both rows average over the same mix of
// lookups.
void BM_LookupBackendErrorCode(benchmark::State& State)
{
	const std::vector<FString> Codes = LookupCodes();
	size_t Next = 0;
	for (auto _ : State)
	{
		benchmark::DoNotOptimize(LookupBackendErrorCode(Codes[Next]));
		Next = Next + 1 == Codes.size() ? 0 : Next + 1;
	}
}
} // namespace

// Rows run in the order registered here by default, each anchor ahead of the rows it is compared
// with; the memcpy anchor serves both encoding rows.
BENCHMARK(BM_Anchor_RapidJsonDom_Accounts);
BENCHMARK(BM_FetchAccounts_Read1000);
BENCHMARK(BM_Anchor_RapidJsonDom_ProductUsers);
BENCHMARK(BM_SearchProductUsersV8_Read1000);
BENCHMARK(BM_Anchor_RapidJsonDom_Definitions);
BENCHMARK(BM_GetAchievementDefinitionsV2_Read500);
BENCHMARK(BM_Anchor_RapidJsonDom_FriendSummary);
BENCHMARK(BM_GetSummary_Read100);
BENCHMARK(BM_Anchor_MemcpySameBytes);
BENCHMARK(BM_UrlEncodeQueryValue);
BENCHMARK(BM_RoutePlaceholderSegment);
BENCHMARK(BM_Anchor_UnorderedMapU16String);
BENCHMARK(BM_LookupBackendErrorCode);
