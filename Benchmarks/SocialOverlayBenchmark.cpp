// The social overlay's payload pass against anchors measured in the same run:
// - an update push of 300 changed friend keys (each changed display name marked, then the diff
//   built) against the same work on standard containers: the keys marked in a
//   std::unordered_set, which is walked and each key looked up in the current and last-sent
//   std::unordered_map, the names compared and the sent copy updated;
// - an idle pass (every changed set empty) against a walk of fifteen empty std::unordered_sets;
// - the JavaScript text of a 300-friend full push against RapidJSON's Writer of the same document.
#include "Misc/AccountIdRegistry.h"
#include "UI/JavascriptBridge.h"
#include "UI/SocialOverlayState.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
constexpr int32 NumFriends = 300;

// Makes a 32-digit hexadecimal id. The unsigned product wraps modulo 2^32, and because the
// multiplier is odd, different indices still give different ids. Index 0 gives all zeros, and
// index 1 gives 24 zeros followed by 9e3779b1.
std::string FriendId(int32 Index)
{
	char Text[40];
	std::snprintf(Text, sizeof(Text), "%032x", static_cast<unsigned>(Index * 2654435761u));
	return Text;
}

// Interns the ids on first use and keeps the handles, so handle i belongs to FriendId(i) in every
// benchmark.
const std::vector<QNV_ZelkAccountId>& FriendHandles()
{
	static const std::vector<QNV_ZelkAccountId> Handles = [] {
		// The registry has to exist before Get() is used in the loop below.
		FAccountIdRegistry::Create();
		std::vector<QNV_ZelkAccountId> Made;
		for (int32 Index = 0; Index < NumFriends; ++Index)
		{
			const std::string Id = FriendId(Index);
			// Widening character by character is enough here because the ids consist of
			// hexadecimal digits only.
			const std::u16string Wide(Id.begin(), Id.end());
			Made.push_back(FAccountIdRegistry::Get()->InternZelkAccountId(FString(Wide.c_str())));
		}
		return Made;
	}();
	return Handles;
}

// For one index, both values of bOtherName give the same key and type and differ only in the
// display name, so swapping them changes an existing friend instead of adding one.
FSocialOverlayFriend Friend(int32 Index, bool bOtherName)
{
	FSocialOverlayFriend Entry;
	Entry.Key = FAccountIdVariant(FriendHandles()[Index]);
	Entry.DisplayName = FString::Printf(bOtherName ? u"Player %d (away)" : u"Player %d", Index);
	Entry.Type = static_cast<uint8>(ESocialOverlayFriendType::Accepted);
	return Entry;
}

// A current and a last-sent state of 300 friends, the full push already built.
struct FSentFriends
{
	FSocialOverlayState Current;
	FSocialOverlayState Last;
	FSocialOverlayStateDiff Diff;
	// Both versions of every friend, made in advance so that formatting names is not timed. Friend
	// i has its plain name at 2 * i and its away name at 2 * i + 1, so friend 5 uses entries 10
	// and 11.
	std::array<FSocialOverlayFriend, 2 * NumFriends> Variants;

	FSentFriends()
	{
		for (int32 Index = 0; Index < NumFriends; ++Index)
		{
			Variants[2 * Index] = Friend(Index, false);
			Variants[2 * Index + 1] = Friend(Index, true);
			Current.Friends.Put(Variants[2 * Index]);
		}
		BuildFullStateDiff(Diff, Last, Current, FOverlayFeatureSet::Default());
	}
};

void BM_BuildUpdateDiff_300ChangedFriends(benchmark::State& State)
{
	FSentFriends Sent;
	// Current starts with the plain names, variant 0, so the first iteration has to put variant 1
	// to change anything.
	int32 Flip = 1;
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < NumFriends; ++Index)
		{
			Sent.Current.Friends.Put(Sent.Variants[2 * Index + Flip]);
		}
		// Alternates between the variants. Putting the same names twice in a row would leave no
		// difference to the last-sent state, and the diff would have nothing to report.
		Flip ^= 1;
		BuildUpdateDiff(Sent.Diff, Sent.Last, Sent.Current, FOverlayFeatureSet::Default());
		benchmark::DoNotOptimize(Sent.Diff.Friends.Update.Num());
	}
	// Counts friends, not passes, so the rate compares directly with the anchor's.
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * NumFriends);
}

// The part of a friend that the anchor compares and copies. The key is held by the maps instead.
struct FStdFriend
{
	std::u16string DisplayName;
	uint8 Type = 0;
};

void BM_Anchor_UnorderedSetWalk_300ChangedFriends(benchmark::State& State)
{
	std::vector<std::string> Keys;
	std::array<std::vector<FStdFriend>, 2> Variants;
	std::unordered_map<std::string, FStdFriend> Current;
	std::unordered_map<std::string, FStdFriend> Last;
	for (int32 Index = 0; Index < NumFriends; ++Index)
	{
		Keys.push_back("[ZELK]" + FriendId(Index));
		for (int32 Variant = 0; Variant < 2; ++Variant)
		{
			const std::string Name = "Player " + std::to_string(Index) + (Variant ? " (away)" : "");
			Variants[Variant].push_back(FStdFriend{std::u16string(Name.begin(), Name.end()), 2});
		}
		// Both maps start from variant 0, as if a full push had gone out, which matches the
		// starting value of Flip below.
		Current[Keys.back()] = Variants[0].back();
		Last[Keys.back()] = Variants[0].back();
	}
	std::unordered_set<std::string> Changed;
	std::vector<FStdFriend> Updates;
	int32 Flip = 1;
	for (auto _ : State)
	{
		for (int32 Index = 0; Index < NumFriends; ++Index)
		{
			Changed.insert(Keys[Index]);
			Current[Keys[Index]] = Variants[Flip][Index];
		}
		Flip ^= 1;
		// Clearing keeps the capacity, so after the first iteration the reserve needs no new
		// allocation.
		Updates.clear();
		Updates.reserve(Changed.size());
		for (const std::string& Key : Changed)
		{
			// The lookups need no check for a miss: Changed only receives entries of Keys, and the
			// setup put each of those into both maps.
			const FStdFriend& Now = Current.find(Key)->second;
			FStdFriend& Sent = Last.find(Key)->second;
			if (Now.DisplayName != Sent.DisplayName || Now.Type != Sent.Type)
			{
				Updates.push_back(FStdFriend{Now.DisplayName, Now.Type});
				// Records the new name as sent. The next iteration flips the names back, so all
				// 300 entries differ again and take this branch every time.
				Sent = Now;
			}
		}
		Changed.clear();
		benchmark::DoNotOptimize(Updates.size());
	}
	State.SetItemsProcessed(static_cast<int64_t>(State.iterations()) * NumFriends);
}

void BM_BuildUpdateDiff_Idle(benchmark::State& State)
{
	FSentFriends Sent;
	for (auto _ : State)
	{
		// Nothing is put into Current between calls, so the pass finds no work. It runs with all
		// features on, unlike the changed-friends benchmark, which uses the default set.
		BuildUpdateDiff(Sent.Diff, Sent.Last, Sent.Current, FOverlayFeatureSet::All());
		benchmark::DoNotOptimize(Sent.Diff.Budget);
	}
}

void BM_Anchor_UnorderedSetWalk_Idle(benchmark::State& State)
{
	std::array<std::unordered_set<std::string>, 15> Sections;
	for (auto _ : State)
	{
		int32 Visited = 0;
		for (std::unordered_set<std::string>& Section : Sections)
		{
			// Hides the contents of the set from the compiler, which could otherwise prove that it
			// is empty and remove the walk.
			benchmark::DoNotOptimize(Section);
			for (const std::string& Key : Section)
			{
				Visited += static_cast<int32>(Key.size());
			}
		}
		benchmark::DoNotOptimize(Visited);
	}
}

// The document of a full push of 300 friends.
const FJsonTypedValue& FullPush()
{
	static const FJsonTypedValue Document = [] {
		FSentFriends Sent;
		FSocialOverlayState Last;
		FSocialOverlayStateDiff Diff;
		// Uses a fresh Last instead of Sent.Last, so the push starts from a state in which nothing
		// has been sent and covers all the friends.
		BuildFullStateDiff(Diff, Last, Sent.Current, FOverlayFeatureSet::Default());
		return FJsonTypedValue(BuildSocialOverlayPayload(Diff, FString(u"[initialization]")));
	}();
	return Document;
}

void BM_ToJavascriptText_300FriendPush(benchmark::State& State)
{
	const FJsonTypedValue& Document = FullPush();
	int64_t Units = 0;
	for (auto _ : State)
	{
		const FString Text = FJavascriptBridge::ToJavascriptText(&Document);
		Units = Text.Len();
		benchmark::DoNotOptimize(*Text);
	}
	// Units counts UTF-16 characters, one byte each for ASCII text. The anchor reports by the same
	// length, so the two rates share one measure.
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Units);
}

void BM_Anchor_RapidJsonWriter_300FriendPush(benchmark::State& State)
{
	// The same document, read from the subject's own text.
	const FString Text = FJavascriptBridge::ToJavascriptText(&FullPush());
	const std::u16string Wide(*Text, static_cast<size_t>(Text.Len()));
	// Narrows each unit to one byte, which is valid only while the push is pure ASCII. Names with
	// other characters would need a real UTF-8 conversion here.
	const std::string Utf8(Wide.begin(), Wide.end());
	rapidjson::Document Document;
	// Parsed before the loop, so only writing the document is timed.
	Document.Parse(Utf8.data(), Utf8.size());
	if (Document.HasParseError())
	{
		State.SkipWithError("the push did not parse");
		// After SkipWithError the function has to leave without entering the timed loop.
		return;
	}
	for (auto _ : State)
	{
		rapidjson::StringBuffer Buffer;
		rapidjson::Writer<rapidjson::StringBuffer> Writer(Buffer);
		Document.Accept(Writer);
		benchmark::DoNotOptimize(Buffer.GetString());
	}
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Text.Len());
}

BENCHMARK(BM_Anchor_UnorderedSetWalk_300ChangedFriends);
BENCHMARK(BM_BuildUpdateDiff_300ChangedFriends);
BENCHMARK(BM_Anchor_UnorderedSetWalk_Idle);
BENCHMARK(BM_BuildUpdateDiff_Idle);
BENCHMARK(BM_Anchor_RapidJsonWriter_300FriendPush);
BENCHMARK(BM_ToJavascriptText_300FriendPush);
} // namespace
