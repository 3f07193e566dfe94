// Text is read by the parser library's reader, whose events build the FJsonVariant tree in one
// pass: no document of the library is built in between. The builder refuses nesting deeper than
// MaxJsonNestingDepth, which fails the parse; the tree's own destruction recurses once per level and
// so stays within that depth.
//
// The reader first runs in its recursive form, which is the faster one (each level of nesting is a
// call, where the iterative form dispatches every token through its state table), with the builder
// refusing more than RecursiveNestingDepth levels, so the recursion's stack stays small whatever
// the text. A text that nests deeper (backend documents do not) is read again from its start by
// the iterative form, whose stack does not grow with the nesting, up to MaxJsonNestingDepth.
//
// UTF-8 text is first copied, up to its end or its first zero byte, into the block each thread
// keeps for it (a longer text into a block of its own, given back when the parse ends; the tree
// such a text makes is several times its size anyway), and the reader parses the copy in
// place: strings come out as runs of the copied bytes (escapes decoded where they stood) and go
// into their FString in one conversion at their final length, instead of passing code point by
// code point through a transcoding stream and a second copy. Reading in place does not
// transcode, so the copy checks the UTF-8 instead: a byte of 0x80 or above can only stand inside
// a string (anywhere else it is a syntax error), so a text holding an ill-formed sequence fails
// exactly as the transcoding reader would fail it.
//
// UTF-16 text is read the same way: its units are written into that block as UTF-8, which the
// in-place reader turns back into the same units, so it gives the tree the UTF-16 reader gives.
// Only a text with a lone surrogate is read as units by the library's UTF-16 reader.
//
// The pieces are private headers beside this file, compiled in this one unit so that the reader's
// steps and what they call inline into one another: the reader's setup (JsonScratchStream.h), the
// thread's workspace (JsonParseWorkspace.h), the scratch text (JsonScratchText.h), the strings'
// conversion (JsonStringConversion.h), the three handlers of the reader's events
// (JsonTreeBuilder.h, JsonRootMemberReader.h, JsonEventForwarder.h) and their string and number steps
// (JsonScratchSteps.h). This file holds the parses themselves.
#include "Json/JsonVariant.h"

#include "Json/JsonEvents.h"
#include "Json/JsonParseMembers.h"
#include "Json/JsonParseWithoutMember.h"
#include "Json/JsonParseWorkspace.h"
#include "Json/JsonRootMemberReader.h"
#include "Json/JsonScratchStream.h"
#include "Json/JsonScratchSteps.h"
#include "Json/JsonScratchText.h"
#include "Json/JsonTreeBuilder.h"

#include <cstddef>
#include <utility>

namespace
{
	// Where the text of the last unbuilt member value lies in the scratch text.
	struct FSkippedText
	{
		bool bFound = false;
		int64 Offset = 0;
		int64 Length = 0;
	};

	enum class EParseOutcome
	{
		Accepted,
		Refused,
		// The text nests deeper than the depth limit the parse was given.
		TooDeep,
	};

	// Reads the stream into Out (assigned only when the text is accepted), refusing nesting deeper
	// than DepthLimit.
	template <unsigned Flags, typename SourceEncoding, typename TargetEncoding, bool bSkipsMember = false, typename StreamType>
	EParseOutcome ParseStream(FParseWorkspace& Workspace, StreamType& Stream, int32 DepthLimit, FJsonVariant& Out,
		const TCHAR* UnbuiltName = nullptr, FSkippedText* OutSkipped = nullptr)
	{
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<SourceEncoding, TargetEncoding, FJsonHeapAllocator> Reader(&Heap);
		TTreeBuilder<typename TargetEncoding::Ch, bSkipsMember> Builder(Workspace, DepthLimit, UnbuiltName);
		if (Reader.template Parse<Flags>(Stream, Builder).IsError())
		{
			return Builder.WentTooDeep() ? EParseOutcome::TooDeep : EParseOutcome::Refused;
		}
		if constexpr (bSkipsMember)
		{
			// The accepted reading stops at the text's terminator.
			OutSkipped->bFound = Builder.SkippedValue(Stream.head_, Stream.src_, OutSkipped->Offset, OutSkipped->Length);
		}
		Out = std::move(Builder.Root());
		return EParseOutcome::Accepted;
	}
}

namespace
{
	// Reads Text, the scratch text Prepare () made in the workspace, into Out. A text that nests
	// deeper than the recursive reading allows is made again by Prepare for the iterative reading:
	// the first one has written over it.
	template <bool bSkipsMember = false, typename PrepareType>
	bool ParseScratchText(FParseWorkspace& Workspace, char* Text, PrepareType&& Prepare, FJsonVariant& Out,
		const TCHAR* UnbuiltName = nullptr, FSkippedText* OutSkipped = nullptr)
	{
		FScratchStream Stream(Text);
		const EParseOutcome Outcome =
			ParseStream<InPlaceParseFlags, FScratchUtf8, FScratchUtf8, bSkipsMember>(Workspace, Stream, RecursiveNestingDepth, Out, UnbuiltName, OutSkipped);
		if (Outcome != EParseOutcome::TooDeep)
		{
			return Outcome == EParseOutcome::Accepted;
		}
		Workspace.ResetStacks();
		FScratchStream Again(Prepare());
		return ParseStream<DeepInPlaceParseFlags, FScratchUtf8, FScratchUtf8, bSkipsMember>(Workspace, Again, MaxJsonNestingDepth, Out, UnbuiltName, OutSkipped)
			== EParseOutcome::Accepted;
	}
}

namespace
{
	// Reads the root object's members named by Names from the stream into Values (see
	// ParseJsonTextMembers).
	template <unsigned Flags, typename EncodingType, typename StreamType>
	EParseOutcome ReadRootMembers(StreamType& Stream, int32 DepthLimit, TArrayView<const FJsonMemberKey> Names, TArrayView<FJsonVariant> Values)
	{
		// Mostly Null already (a caller's fresh values): only the others are assigned.
		for (int32 Index = 0; Index < Values.Num(); ++Index)
		{
			if (Values[Index].GetKind() != EJsonVariantKind::Null)
			{
				Values[Index] = FJsonVariant();
			}
		}
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<EncodingType, EncodingType, FJsonHeapAllocator> Reader(&Heap);
		TRootMemberReader<typename EncodingType::Ch> Handler(DepthLimit, Names, Values);
		if (Reader.template Parse<Flags>(Stream, Handler).IsError())
		{
			return Handler.WentTooDeep() ? EParseOutcome::TooDeep : EParseOutcome::Refused;
		}
		return Handler.RootIsObject() ? EParseOutcome::Accepted : EParseOutcome::Refused;
	}

	// Reads UTF-16 text with Read, a reading of a stream to a depth limit: as UTF-8 in place, the
	// faster reading, unless the text holds a lone surrogate, when its units are read as they
	// stand. Either is first read recursively and, should the text nest deeper than that allows,
	// read again iteratively (see ParseScratchText).
	template <typename ReadType>
	bool ReadUnits(FParseWorkspace& Workspace, const FString& Text, ReadType&& Read)
	{
		const auto Prepare = [&Workspace, &Text] { return PrepareScratchTextFromUnits(Workspace, *Text, Text.Len()); };
		if (char* Scratch = Prepare())
		{
			FScratchStream Stream(Scratch);
			const EParseOutcome Outcome = Read.template operator()<InPlaceParseFlags, FScratchUtf8>(Stream, RecursiveNestingDepth);
			if (Outcome != EParseOutcome::TooDeep)
			{
				return Outcome == EParseOutcome::Accepted;
			}
			Workspace.ResetStacks();
			FScratchStream Again(Prepare());
			return Read.template operator()<DeepInPlaceParseFlags, FScratchUtf8>(Again, MaxJsonNestingDepth) == EParseOutcome::Accepted;
		}
		rapidjson::GenericStringStream<FUtf16> Stream(*Text);
		const EParseOutcome Outcome = Read.template operator()<ParseFlags, FUtf16>(Stream, RecursiveNestingDepth);
		if (Outcome != EParseOutcome::TooDeep)
		{
			return Outcome == EParseOutcome::Accepted;
		}
		Workspace.ResetStacks();
		rapidjson::GenericStringStream<FUtf16> Again(*Text);
		return Read.template operator()<DeepParseFlags, FUtf16>(Again, MaxJsonNestingDepth) == EParseOutcome::Accepted;
	}
}

bool ParseJsonText(const FString& Text, FJsonVariant& Out)
{
	FWorkspaceLease Workspace;
	return ReadUnits(*Workspace, Text, [&Workspace, &Out]<unsigned Flags, typename EncodingType>(auto& Stream, int32 DepthLimit) {
		return ParseStream<Flags, EncodingType, EncodingType>(*Workspace, Stream, DepthLimit, Out);
	});
}

namespace
{
	// Hands the events of the scratch text to Events (see ParseJsonUtf8Events).
	template <unsigned Flags>
	EParseOutcome ForwardEvents(FParseWorkspace& Workspace, FScratchStream& Stream, int32 DepthLimit, IJsonEvents& Events)
	{
		Events.Begin();
		FJsonHeapAllocator Heap;
		rapidjson::GenericReader<FScratchUtf8, FScratchUtf8, FJsonHeapAllocator> Reader(&Heap);
		FJsonEventForwarder Forwarder(Workspace, DepthLimit, Events);
		if (Reader.template Parse<Flags>(Stream, Forwarder).IsError())
		{
			return Forwarder.WentTooDeep() ? EParseOutcome::TooDeep : EParseOutcome::Refused;
		}
		return Forwarder.Refused() ? EParseOutcome::Refused : EParseOutcome::Accepted;
	}
}

bool ParseJsonTextMembers(const FString& Text, TArrayView<const FJsonMemberKey> Names, TArrayView<FJsonVariant> OutValues)
{
	FWorkspaceLease Workspace;
	return ReadUnits(*Workspace, Text, [Names, OutValues]<unsigned Flags, typename EncodingType>(auto& Stream, int32 DepthLimit) {
		return ReadRootMembers<Flags, EncodingType>(Stream, DepthLimit, Names, OutValues);
	});
}

bool ParseJsonUtf8(const char* Bytes, int32 Length, FJsonVariant& Out)
{
	FWorkspaceLease Workspace;
	const auto Prepare = [&Workspace, Bytes, Length] { return PrepareScratchText(*Workspace, Bytes, Length); };
	char* Text = Prepare();
	return Text && ParseScratchText(*Workspace, Text, Prepare, Out);
}

bool ParseJsonUtf8WithoutMember(const char* Bytes, int32 Length, const TCHAR* MemberName, FJsonVariant& Out, TArrayView<const char>& OutMemberText)
{
	FWorkspaceLease Workspace;
	size_t Skipped = 0;
	const auto Prepare = [&Workspace, Bytes, Length, &Skipped] { return PrepareScratchText(*Workspace, Bytes, Length, &Skipped); };
	char* Text = Prepare();
	FSkippedText Member;
	if (!Text || !ParseScratchText<true>(*Workspace, Text, Prepare, Out, MemberName, &Member))
	{
		return false;
	}
	// The scratch text is the input from past the byte-order mark's bytes on.
	OutMemberText = Member.bFound ? TArrayView<const char>(Bytes + Skipped + Member.Offset, static_cast<int32>(Member.Length)) : TArrayView<const char>();
	return true;
}

bool ParseJsonUtf8Events(const char* Bytes, int32 Length, IJsonEvents& Events)
{
	FWorkspaceLease Workspace;
	const auto Prepare = [&Workspace, Bytes, Length] { return PrepareScratchText(*Workspace, Bytes, Length); };
	char* Text = Prepare();
	if (!Text)
	{
		return false;
	}
	FScratchStream Stream(Text);
	const EParseOutcome Outcome = ForwardEvents<InPlaceParseFlags>(*Workspace, Stream, RecursiveNestingDepth, Events);
	if (Outcome != EParseOutcome::TooDeep)
	{
		return Outcome == EParseOutcome::Accepted;
	}
	// Read again from the start without recursion (see ParseScratchText); Events begin anew.
	(*Workspace).ResetStacks();
	FScratchStream Again(Prepare());
	return ForwardEvents<DeepInPlaceParseFlags>(*Workspace, Again, MaxJsonNestingDepth, Events) == EParseOutcome::Accepted;
}
