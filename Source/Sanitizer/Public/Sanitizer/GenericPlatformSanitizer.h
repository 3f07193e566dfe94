// FGenericPlatformSanitizer: turns texts received from other players (display names, presence
// texts) into the form that may be shown. The texts it has seen stay cached, so a text goes to the
// platform's sanitizing step once while it is in use; a request completes, one text per input in
// input order, once all of its texts are known or their batch failed. Other players decide how many
// distinct texts arrive (every presence change is one), so the cache holds at most
// MaxCachedStrings entries: past that, the least recently used go first, never one a waiting
// request still needs. ClearSanitizerCache empties it.
//
// A cache entry keeps the text it was made for: the 64-bit hash only finds candidates, and a
// candidate made for another text is a miss. The hash resists no crafted collision, and a
// hash-only cache would show one player's name as another's sanitized text.
//
// Owned by the "SanitizerClient" component through a TStrongPtr. Ticking thread only; deferred
// calls hold the sanitizer weakly and do nothing once it is gone.
#pragma once

#include "Containers/Array.h"
#include "Containers/HashMap.h"
#include "CoreTypes.h"
#include "Platform/ComponentFactory.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/Maybe.h"
#include "Templates/StrongPtr.h"
#include "qnv_result.h"

namespace Zelk::Farlink
{
class IPlatformInterface;

struct FSanitizerSettings
{
	// The unit of the stand-in text for a text that could not be sanitized.
	TCHAR ReplaceChar = u'*';
	// 1 to 255: the most texts a platform's sanitizing step may send in one request.
	uint8 RequestLimit = 10;
	// 1 to 65535 when set: the most units a platform's sanitizing step may send of one text.
	TMaybe<uint16> CharacterLimit;
	// At least 1: the most entries the cache keeps (a text the step changed takes two: the text and
	// its sanitized form).
	int32 MaxCachedStrings = 1000;
};

// A text as the caches know it: CityHash64 of its UTF-16 units (no terminator) and their count.
struct FSanitizeMetadata
{
	uint64 Hash = 0;
	int32 Length = 0;

	// "hash:length", as log lines show it.
	FString ToString() const;
};

// One answer of a started batch: the hash of the text as it was sent, and the sanitized text.
struct FSanitizedText
{
	uint64 RequestedHash = 0;
	FString Text;
};

using FSanitizeStringCompletion = TCallable<void(QNV_EResult, const FString&)>;

class FGenericPlatformSanitizer
{
public:
	// The sanitizer keeps Self weakly for its deferred calls; create it with Create.
	static TStrongPtr<FGenericPlatformSanitizer> Create(const TStrongPtr<IPlatformInterface>& Platform, const FSanitizerSettings& Settings);
	FGenericPlatformSanitizer(const FGenericPlatformSanitizer&) = delete;
	FGenericPlatformSanitizer& operator=(const FGenericPlatformSanitizer&) = delete;
	virtual ~FGenericPlatformSanitizer();

	// A one-text request: the completion gets the first text of the answer, or Text itself when the
	// answer is empty.
	virtual void SanitizeString(const FString& Text, FSanitizeStringCompletion&& Completion);
	// Completion always runs on a later tick (posted to the completion-callback queue) with one text
	// per input, in input order: on a failure, a text that is not known is ReplaceChar repeated to
	// its length.
	virtual void SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion);
	// Empties the caches now when no request waits, else once the waiting requests completed.
	virtual void ClearSanitizerCache();
	virtual const FSanitizerSettings& GetSettings() const { return Settings; }
	// A smaller MaxCachedStrings applies at once.
	virtual void SetSettings(const FSanitizerSettings& InSettings);

	// Applies the outcome of one started batch (Metadata and Texts as SanitizeStrings_Impl got them):
	// on QNV_Success an answer per text, each matched to a text of the batch with its hash that is
	// not answered yet; otherwise the failure code. Called once per started batch, on the ticking
	// thread.
	void OnSanitizeComplete(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts, QNV_EResult Result,
		const TArray<FSanitizedText>& Answers);

	// The cached answer for Text, or null.
	const FString* FindSanitized(const FString& Text) const;
	// Whether a batch holding Text is outstanding.
	bool IsInProgress(const FString& Text) const;
	int32 NumPendingCompletions() const { return PendingCompletions.Num(); }
	// The entries cached: texts and the aliases of texts the step changed.
	int32 NumCachedStrings() const { return NumCached; }

protected:
	FGenericPlatformSanitizer(const TStrongPtr<IPlatformInterface>& Platform, const FSanitizerSettings& Settings);

	// Sets the weak self reference; a subclass built with MakeStrong calls it once.
	void SetSelf(const TStrongPtr<FGenericPlatformSanitizer>& Self) { SelfWeak = Self; }

	// Starts the platform's sanitizing of a batch: 0 when started (OnSanitizeComplete then follows
	// once, on a later tick), else a failure code. This platform filters nothing: every text comes
	// back unchanged.
	virtual QNV_EResult SanitizeStrings_Impl(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts);

	// CityHash64 of the text's units; tests replace it to make texts collide.
	virtual uint64 HashText(const FString& Text) const;

	TWeakRef<FGenericPlatformSanitizer> SelfWeak;
	TWeakRef<IPlatformInterface> Platform;

private:
	struct FCachedText
	{
		// The text the entry was made for.
		FString Source;
		FString Sanitized;
		// The stamp of the entry's last use (UseClock then): bookkeeping of the cache, not of
		// the text, so a lookup that only reads the entry may still mark it used.
		mutable uint64 LastUse = 0;
	};
	struct FAlias
	{
		FString Source;
		uint64 TargetHash = 0;
		FString Target;
		mutable uint64 LastUse = 0;
	};
	// The entries that answer Text: its own, or its alias and the alias's target; null when absent.
	struct FFoundText
	{
		const FCachedText* Entry = nullptr;
		uint64 EntryHash = 0;
		const FAlias* Alias = nullptr;
		uint64 AliasHash = 0;
	};
	struct FPendingRequest
	{
		TArray<FSanitizeMetadata> Metadata;
		TArray<FString> Texts;
		FSanitizeCompletion Completion;
	};

	FFoundText FindText(const FString& Text) const;
	bool IsStringSanitizable(const FString& Text) const;
	// Marks the entry whose LastUse this is as the most recently used.
	void Touch(uint64& LastUse) { LastUse = ++UseClock; }
	// Removes the least recently used entries, but none a waiting request needs, until no more than
	// MaxCachedStrings remain.
	void TrimCache();
	void CacheText(uint64 Hash, const FString& Source, const FString& Sanitized);
	// True when the request is complete (its completion posted), false when it must wait on.
	bool RunPendingCompletion(const FPendingRequest& Request, int32 ResultCode);
	TArray<FString> BuildSanitizedArray(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts) const;
	void PostCompletion(const FSanitizeCompletion& Completion, QNV_EResult Result, TArray<FString>&& Texts) const;
	void EmptyCaches();

	FSanitizerSettings Settings;
	// The texts of outstanding batches, by hash.
	THashMap<uint64, TArray<FString>> StringsInProgress;
	// Requests in arrival order, each waiting for a text in progress.
	TArray<FPendingRequest> PendingCompletions;
	// Every known text by the hash of the text it was made for; a text the sanitizing step changed
	// is kept under the hash of its sanitized form, reached through SanitizedAliases.
	THashMap<uint64, TArray<FCachedText>> AllSanitizedStrings;
	THashMap<uint64, TArray<FAlias>> SanitizedAliases;
	// Entries and aliases together.
	int32 NumCached = 0;
	uint64 UseClock = 0;
	bool bClearRequested = false;
};
} // namespace Zelk::Farlink
