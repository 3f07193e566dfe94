/*
 * Sanitizes texts in batches and remembers the results, so a known text is answered without new
 * work. A request sorts its texts into cached, in progress and new; it is answered at once or
 * waits in PendingCompletions while the new ones go to SanitizeStrings_Impl. Each batch ends in
 * OnSanitizeComplete, which fills the cache, clears the in-progress marks and answers the requests
 * that are now ready. Answers leave through the platform's callback queue, never inside the call.
 * The maps are keyed by hash, but texts are compared as well, so two texts with one hash stay
 * apart.
 */
#include "Sanitizer/GenericPlatformSanitizer.h"

#include "Async/PostedCompletions.h"
#include "Hash/CityHash.h"
#include "Logging/CoreLogChannels.h"
#include "Platform/PlatformInterface.h"
#include "String/CharClasses.h"
#include "String/StringView.h"

#include <limits>
#include <utility>

namespace Zelk::Farlink
{
namespace
{
// Cache entries compare units exactly: the string type's own equality ignores ASCII case, and a
// name differing only in case is another player's name.
bool SameText(const FString& A, const FString& B)
{
	return FStringView(A).Equals(FStringView(B), ESearchCase::CaseSensitive);
}

bool ContainsText(const TArray<FString>& Texts, const FString& Text)
{
	for (const FString& Candidate : Texts)
	{
		if (SameText(Candidate, Text))
		{
			return true;
		}
	}
	return false;
}
} // namespace

// Identifies a text in the logs without showing it: hash 42 and length 5 give "42:5".
FString FSanitizeMetadata::ToString() const
{
	return FString::Printf(u"%llu:%d", static_cast<unsigned long long>(Hash), Length);
}

TStrongPtr<FGenericPlatformSanitizer> FGenericPlatformSanitizer::Create(const TStrongPtr<IPlatformInterface>& InPlatform,
	const FSanitizerSettings& InSettings)
{
	TStrongPtr<FGenericPlatformSanitizer> Made = AdoptStrong(new FGenericPlatformSanitizer(InPlatform, InSettings));
	// The object needs a strong owner before it can hold a weak reference to itself, so this step
	// cannot be part of the constructor. Posted work relies on that reference.
	Made->SetSelf(Made);
	return Made;
}

FGenericPlatformSanitizer::FGenericPlatformSanitizer(const TStrongPtr<IPlatformInterface>& InPlatform, const FSanitizerSettings& InSettings)
	: Platform(InPlatform)
	, Settings(InSettings)
{
}

FGenericPlatformSanitizer::~FGenericPlatformSanitizer() = default;

uint64 FGenericPlatformSanitizer::HashText(const FString& Text) const
{
	// Hashes the raw units, so texts that differ only in case normally land in different buckets,
	// in line with SameText.
	return CityHash64(*Text, static_cast<SIZE_T>(Text.Len()) * sizeof(TCHAR));
}

// Looks for the text as a cached source first and then as an alias, a text whose sanitized form
// differs from it. If "bad" was answered with "***", the alias stored under the hash of "bad"
// leads to the entry of "***", and both are returned. The pointers lead into the cache and hold
// only until it next changes.
FGenericPlatformSanitizer::FFoundText FGenericPlatformSanitizer::FindText(const FString& Text) const
{
	FFoundText Found;
	const uint64 Hash = HashText(Text);
	if (const TArray<FCachedText>* Entries = AllSanitizedStrings.Find(Hash))
	{
		for (const FCachedText& Entry : *Entries)
		{
			if (SameText(Entry.Source, Text))
			{
				Found.Entry = &Entry;
				Found.EntryHash = Hash;
				return Found;
			}
		}
	}
	if (const TArray<FAlias>* Aliases = SanitizedAliases.Find(Hash))
	{
		for (const FAlias& Alias : *Aliases)
		{
			if (!SameText(Alias.Source, Text))
			{
				continue;
			}
			// Trimming can remove an entry while an alias still names it. Such an alias finds
			// nothing here, and its text counts as unknown and is sanitized again.
			if (const TArray<FCachedText>* Targets = AllSanitizedStrings.Find(Alias.TargetHash))
			{
				for (const FCachedText& Entry : *Targets)
				{
					if (SameText(Entry.Source, Alias.Target))
					{
						Found.Entry = &Entry;
						Found.EntryHash = Alias.TargetHash;
						Found.Alias = &Alias;
						Found.AliasHash = Hash;
						return Found;
					}
				}
			}
		}
	}
	return Found;
}

const FString* FGenericPlatformSanitizer::FindSanitized(const FString& Text) const
{
	const FFoundText Found = FindText(Text);
	return Found.Entry ? &Found.Entry->Sanitized : nullptr;
}

void FGenericPlatformSanitizer::SetSettings(const FSanitizerSettings& InSettings)
{
	Settings = InSettings;
	// A lowered limit takes effect at once and not only with the next request.
	TrimCache();
}

namespace
{
// Removes the element of Map's bucket Hash whose LastUse is Stamp; the bucket goes when empty.
template <typename EntryType>
void RemoveUsed(THashMap<uint64, TArray<EntryType>>& Map, uint64 Hash, uint64 Stamp)
{
	TArray<EntryType>* Bucket = Map.Find(Hash);
	if (!Bucket)
	{
		return;
	}
	for (int32 Index = 0; Index < Bucket->Num(); ++Index)
	{
		// The stamp serves as the element's identity, so no two elements of a bucket may share
		// one.
		if ((*Bucket)[Index].LastUse == Stamp)
		{
			Bucket->RemoveAt(Index);
			break;
		}
	}
	if (Bucket->IsEmpty())
	{
		Map.Remove(Hash);
	}
}

// The best candidate for removal so far. The highest stamp means none was found yet, and bAlias
// tells which of the two maps Hash belongs to.
struct FOldestUse
{
	uint64 Hash = 0;
	uint64 Stamp = std::numeric_limits<uint64>::max();
	bool bAlias = false;
};

// Moves Oldest to the least recently used element of Map older than it that no waiting request
// needs.
template <typename EntryType>
void FindOldestUse(const THashMap<uint64, TArray<EntryType>>& Map, const TArray<uint64>& Needed, bool bAlias, FOldestUse& Oldest)
{
	for (const auto& Pair : Map)
	{
		for (const EntryType& Entry : Pair.Value)
		{
			// The same Oldest goes through both maps in turn: if the entries yield stamp 7, an
			// alias with stamp 4 replaces it and one with stamp 9 does not.
			if (Entry.LastUse < Oldest.Stamp && !Needed.Contains(Entry.LastUse))
			{
				Oldest = FOldestUse{Pair.Key, Entry.LastUse, bAlias};
			}
		}
	}
}
} // namespace

// Removes the least recently used elements until the limit is met. A limit below 1 counts as 1.
void FGenericPlatformSanitizer::TrimCache()
{
	const int32 MaxCount = Settings.MaxCachedStrings < 1 ? 1 : Settings.MaxCachedStrings;
	if (NumCached <= MaxCount)
	{
		return;
	}
	// What the waiting requests will read when they complete: their texts' entries stay.
	TArray<uint64> Needed;
	for (const FPendingRequest& Request : PendingCompletions)
	{
		for (const FString& Text : Request.Texts)
		{
			// A text still in progress is normally not found and adds nothing. An alias and its
			// entry are both kept, since the answer can be read only through the two together.
			const FFoundText Found = FindText(Text);
			if (Found.Entry)
			{
				Needed.Add(Found.Entry->LastUse);
			}
			if (Found.Alias)
			{
				Needed.Add(Found.Alias->LastUse);
			}
		}
	}
	// The cache holds a bounded number of texts and usually passes its bound by one, so a scan
	// for the oldest use costs less than keeping the entries in order of use.
	while (NumCached > MaxCount)
	{
		FOldestUse Oldest;
		FindOldestUse(AllSanitizedStrings, Needed, false, Oldest);
		FindOldestUse(SanitizedAliases, Needed, true, Oldest);
		// All that is left is needed by waiting requests, so the cache stays above its limit for
		// now; OnSanitizeComplete trims again once requests have been answered.
		if (Oldest.Stamp == std::numeric_limits<uint64>::max())
		{
			break;
		}
		if (Oldest.bAlias)
		{
			RemoveUsed(SanitizedAliases, Oldest.Hash, Oldest.Stamp);
		}
		else
		{
			RemoveUsed(AllSanitizedStrings, Oldest.Hash, Oldest.Stamp);
		}
		// Entries and aliases count alike, so a text whose sanitized form differs can take up two
		// places.
		--NumCached;
	}
}

bool FGenericPlatformSanitizer::IsInProgress(const FString& Text) const
{
	const TArray<FString>* Texts = StringsInProgress.Find(HashText(Text));
	return Texts && ContainsText(*Texts, Text);
}

// Hash must be the hash of Source, or the entry will not be found again. A source already present
// is updated in place and leaves NumCached alone.
void FGenericPlatformSanitizer::CacheText(uint64 Hash, const FString& Source, const FString& Sanitized)
{
	TArray<FCachedText>* Entries = AllSanitizedStrings.Find(Hash);
	if (!Entries)
	{
		Entries = AllSanitizedStrings.Put(Hash, TArray<FCachedText>());
	}
	for (FCachedText& Entry : *Entries)
	{
		if (SameText(Entry.Source, Source))
		{
			Entry.Sanitized = Sanitized;
			Touch(Entry.LastUse);
			return;
		}
	}
	FCachedText& Added = (*Entries)[Entries->Add(FCachedText{Source, Sanitized, 0})];
	++NumCached;
	Touch(Added.LastUse);
}

// False for texts with nothing left to sanitize. With ReplaceChar '*', the empty text and "* *"
// give false, while "a*" gives true at its first unit. The traces print a fixed word in place of
// the text.
bool FGenericPlatformSanitizer::IsStringSanitizable(const FString& Text) const
{
	QNV_LOG(LogQNVIntegratedPlatform, VeryVerbose, u"IsStringSanitizable: StringToCheck %s", u"<Redacted>");
	if (Text.IsEmpty())
	{
		QNV_LOG(LogQNVIntegratedPlatform, VeryVerbose, u"IsStringSanitizable: StringToCheck %s - Returning FALSE, Empty", u"<Redacted>");
		return false;
	}
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		const TCHAR Unit = Text[Index];
		if (Unit != Settings.ReplaceChar && !IsWhitespaceChar(Unit))
		{
			QNV_LOG(LogQNVIntegratedPlatform, VeryVerbose,
				u"IsStringSanitizable: StringToCheck %s - Returning TRUE, Found a non-sanitized non-whitespace character", u"<Redacted>");
			return true;
		}
	}
	QNV_LOG(LogQNVIntegratedPlatform, VeryVerbose,
		u"IsStringSanitizable: StringToCheck %s - Returning FALSE, only found sanitized/whitespace characters", u"<Redacted>");
	return false;
}

// A request for one text: the answer array holds one element per requested text, so the result is
// at index 0.
void FGenericPlatformSanitizer::SanitizeString(const FString& Text, FSanitizeStringCompletion&& Completion)
{
	TArray<FString> Texts;
	Texts.Add(Text);
	SanitizeStrings(Texts, FSanitizeCompletion([Text, Done = std::move(Completion)](QNV_EResult Result, const TArray<FString>& Sanitized) {
		Done.Invoke(Result, Sanitized.IsEmpty() ? Text : Sanitized[0]);
	}));
}

// For "a", "a", "b" with "b" already in progress, the new batch holds "a" once and the request
// waits for both. The answer still has three elements in the order asked.
void FGenericPlatformSanitizer::SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion)
{
	FPendingRequest Request;
	Request.Texts = Texts;
	TArray<FSanitizeMetadata> NewMetadata;
	TArray<FString> NewTexts;
	bool bMustWait = false;
	for (const FString& Text : Texts)
	{
		const FSanitizeMetadata Metadata{HashText(Text), Text.Len()};
		Request.Metadata.Add(Metadata);
		// Another batch is already working on this text, so the request waits for that one and
		// does not send the text twice.
		if (IsInProgress(Text))
		{
			bMustWait = true;
		}
		else if (const FFoundText Found = FindText(Text); Found.Entry)
		{
			Touch(Found.Entry->LastUse);
			if (Found.Alias)
			{
				Touch(Found.Alias->LastUse);
			}
		}
		else if (!IsStringSanitizable(Text))
		{
			// Nothing to sanitize, so the text is cached as its own result and BuildSanitizedArray
			// finds it like any other.
			CacheText(Metadata.Hash, Text, Text);
		}
		else if (!ContainsText(NewTexts, Text))
		{
			NewMetadata.Add(Metadata);
			NewTexts.Add(Text);
		}
	}

	if (NewTexts.IsEmpty() && !bMustWait)
	{
		QNV_LOG(LogQNV, Verbose, u"FGenericPlatformSanitizer::SanitizeStrings - No work to do, exiting early");
		// The answer is built before the trim: this request is not in PendingCompletions, so
		// nothing would protect its entries from removal.
		PostCompletion(Completion, QNV_Success, BuildSanitizedArray(Request.Metadata, Request.Texts));
		TrimCache();
		return;
	}

	Request.Completion = std::move(Completion);
	// Stored before the batch starts, so that its completion finds the request and trimming spares
	// what it needs.
	PendingCompletions.Add(std::move(Request));
	// All open texts belong to batches already running; the completion of the last of them answers
	// this request.
	if (NewTexts.IsEmpty())
	{
		QNV_LOG(LogQNV, Verbose, u"FGenericPlatformSanitizer::SanitizeStrings - No new strings need sanitizing, exiting early");
		return;
	}
	for (int32 Index = 0; Index < NewTexts.Num(); ++Index)
	{
		TArray<FString>* InProgress = StringsInProgress.Find(NewMetadata[Index].Hash);
		if (!InProgress)
		{
			InProgress = StringsInProgress.Put(NewMetadata[Index].Hash, TArray<FString>());
		}
		InProgress->Add(NewTexts[Index]);
	}
	const QNV_EResult Started = SanitizeStrings_Impl(NewMetadata, NewTexts);
	if (Started == QNV_Success)
	{
		return;
	}
	QNV_LOG(LogQNV, Warning, u"FGenericPlatformSanitizer::SanitizeStrings - Failed to start sanitize for %d strings!", NewTexts.Num());
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// A batch that did not start gets no completion of its own, so one is posted with the error
	// and no answers. It clears the in-progress marks and releases the waiting requests along the
	// usual path.
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, NewMetadata, NewTexts, Started] {
		if (const TStrongPtr<FGenericPlatformSanitizer> Self = Weak.Acquire())
		{
			Self->OnSanitizeComplete(NewMetadata, NewTexts, Started, TArray<FSanitizedText>());
		}
	}));
}

// Returns each text as its own sanitized form. An implementation that returns QNV_Success owes one
// later call of OnSanitizeComplete with the same two parallel arrays; after any other result the
// caller posts that call itself.
QNV_EResult FGenericPlatformSanitizer::SanitizeStrings_Impl(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts)
{
	QNV_LOG(LogQNV, Verbose, u"FGenericPlatformSanitizer::SanitizeStrings_Impl: Sanitize task not implemented, performing null sanitize");
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return QNV_UnexpectedError;
	}
	PostToCallbackQueue(*Pinned, TCallable<void()>([Weak = SelfWeak, Metadata, Texts] {
		const TStrongPtr<FGenericPlatformSanitizer> Self = Weak.Acquire();
		if (!Self)
		{
			return;
		}
		TArray<FSanitizedText> Answers;
		for (int32 Index = 0; Index < Texts.Num(); ++Index)
		{
			Answers.Add(FSanitizedText{Metadata[Index].Hash, Texts[Index]});
		}
		Self->OnSanitizeComplete(Metadata, Texts, QNV_Success, Answers);
	}));
	return QNV_Success;
}

// The order matters: answers are cached first, then the marks are cleared, then the waiting
// requests are checked. A request checked earlier would still see its texts in progress, or find
// them neither in progress nor cached and fail.
void FGenericPlatformSanitizer::OnSanitizeComplete(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts,
	QNV_EResult Result, const TArray<FSanitizedText>& Answers)
{
	if (Result == QNV_Success)
	{
		TArray<bool> Answered;
		Answered.SetNumZeroed(Metadata.Num());
		for (const FSanitizedText& Answer : Answers)
		{
			int32 Index = 0;
			// Answers are matched by hash, and Answered keeps one slot from being used twice: when
			// two texts share a hash, the first answer goes to the first text and the second to
			// the second.
			while (Index < Metadata.Num() && (Answered[Index] || Metadata[Index].Hash != Answer.RequestedHash))
			{
				++Index;
			}
			// An answer that belongs to no open text of this batch is ignored.
			if (Index == Metadata.Num() || Index >= Texts.Num())
			{
				continue;
			}
			Answered[Index] = true;
			const uint64 NewHash = HashText(Answer.Text);
			// An unchanged text needs just one entry. A changed one gets an alias from the
			// original to the answer, plus an entry for the answer itself.
			if (NewHash == Answer.RequestedHash && SameText(Answer.Text, Texts[Index]))
			{
				CacheText(NewHash, Texts[Index], Answer.Text);
				continue;
			}
			TArray<FAlias>* Aliases = SanitizedAliases.Find(Answer.RequestedHash);
			if (!Aliases)
			{
				Aliases = SanitizedAliases.Put(Answer.RequestedHash, TArray<FAlias>());
			}
			FAlias& Added = (*Aliases)[Aliases->Add(FAlias{Texts[Index], NewHash, Answer.Text, 0})];
			++NumCached;
			Touch(Added.LastUse);
			// The answer is stored as its own sanitized form, so a sanitized text that is passed
			// in again starts no batch.
			CacheText(NewHash, Answer.Text, Answer.Text);
		}
	}

	// Runs after a failure too, and for texts that got no answer. A mark left behind would keep
	// every request for that text waiting.
	for (int32 Index = 0; Index < Metadata.Num() && Index < Texts.Num(); ++Index)
	{
		if (TArray<FString>* InProgress = StringsInProgress.Find(Metadata[Index].Hash))
		{
			for (int32 At = 0; At < InProgress->Num(); ++At)
			{
				if (SameText((*InProgress)[At], Texts[Index]))
				{
					InProgress->RemoveAt(At);
					break;
				}
			}
			if (InProgress->IsEmpty())
			{
				StringsInProgress.Remove(Metadata[Index].Hash);
			}
		}
	}

	// The index moves on only past requests that stay, because a removal shifts the next one into
	// the current place. Completions are posted and not run here, so no application code can
	// change the list during the loop.
	for (int32 Index = 0; Index < PendingCompletions.Num();)
	{
		if (RunPendingCompletion(PendingCompletions[Index], Result))
		{
			PendingCompletions.RemoveAt(Index);
		}
		else
		{
			++Index;
		}
	}

	// A clear asked for while requests were waiting is carried out now that the last answer has
	// been built.
	if (PendingCompletions.IsEmpty() && bClearRequested)
	{
		bClearRequested = false;
		EmptyCaches();
	}
	TrimCache();
}

// Returns true when the request has been answered and can be removed, false while any of its texts
// checked so far is in progress. ResultCode is that of the batch that has just ended.
bool FGenericPlatformSanitizer::RunPendingCompletion(const FPendingRequest& Request, int32 ResultCode)
{
	QNV_LOG(LogQNV, Verbose, u"SanitizeStrings::PendingCompletionLambda - Checking to see if request of %d strings is complete. ",
		Request.Texts.Num());
	for (int32 Index = 0; Index < Request.Metadata.Num(); ++Index)
	{
		const FString& Text = Request.Texts[Index];
		if (IsInProgress(Text))
		{
			QNV_LOG(LogQNV, Verbose, u"SanitizeStrings::PendingCompletionLambda - Metadata %s is still in StringsInProgress, trivially exiting NotComplete",
				*Request.Metadata[Index].ToString());
			return false;
		}
		if (!FindSanitized(Text))
		{
			QNV_LOG(LogQNV, Log, u"SanitizeStrings::PendingCompletionLambda - Metadata %s is not in progress, but not in cache, marking as UnexpectedError",
				*Request.Metadata[Index].ToString());
			// A text that is neither in progress nor cached got no answer. That turns a success
			// into an error, while an existing error code is kept because it says more.
			if (ResultCode == QNV_Success)
			{
				ResultCode = QNV_UnexpectedError;
			}
			break;
		}
	}
	QNV_LOG(LogQNV, VeryVerbose, u"SanitizeStrings::PendingCompletionLambda - Calling BuildSanitizedArray, ResultCode is %d", ResultCode);
	PostCompletion(Request.Completion, static_cast<QNV_EResult>(ResultCode), BuildSanitizedArray(Request.Metadata, Request.Texts));
	return true;
}

// Gives one element per text, in the order of the request. An unknown text is masked at its full
// length: 5 units with ReplaceChar '*' become "*****", so the original is not passed on
// unsanitized.
TArray<FString> FGenericPlatformSanitizer::BuildSanitizedArray(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& Texts) const
{
	TArray<FString> Result;
	for (int32 Index = 0; Index < Metadata.Num(); ++Index)
	{
		if (const FString* Known = FindSanitized(Texts[Index]))
		{
			Result.Add(*Known);
			continue;
		}
		QNV_LOG(LogQNV, Verbose, u"BuildSanitizedArray - Unable to locate Metadata Hash [%s] in AllSanitizedStrings map, replacing with BadStringReplaceChars",
			*Metadata[Index].ToString());
		Result.Add(FString::MakeFilled(Metadata[Index].Length, Settings.ReplaceChar));
	}
	return Result;
}

void FGenericPlatformSanitizer::PostCompletion(const FSanitizeCompletion& Completion, QNV_EResult Result, TArray<FString>&& Texts) const
{
	const TStrongPtr<IPlatformInterface> Pinned = Platform.Acquire();
	if (!Pinned)
	{
		return;
	}
	// The lambda owns its copy of the completion and the texts, so neither the removal of the
	// request nor a cleared cache affects an answer under way.
	PostToCallbackQueue(*Pinned, TCallable<void()>([Completion, Result, Sanitized = std::move(Texts)] { Completion.Invoke(Result, Sanitized); }));
}

// Waiting requests read their results from the cache when they complete, so the clear is put off
// until none is left.
void FGenericPlatformSanitizer::ClearSanitizerCache()
{
	if (PendingCompletions.IsEmpty())
	{
		EmptyCaches();
		return;
	}
	bClearRequested = true;
}

void FGenericPlatformSanitizer::EmptyCaches()
{
	// StringsInProgress is not part of the cache and is left alone; its marks go when their batch
	// completes.
	AllSanitizedStrings.Clear();
	SanitizedAliases.Clear();
	NumCached = 0;
}
} // namespace Zelk::Farlink
