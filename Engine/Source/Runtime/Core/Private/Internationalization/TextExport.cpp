// The export form of texts: a readable, source-like notation that carries a text through a string
// and back ("NSLOCTEXT(\"Core\", \"True\", \"True\")", "INVTEXT(\"x\")", "LOCGEN_TOUPPER(...)").
// Literals are double-quoted with backslash escapes, optionally wrapped as TEXT("..."); white space
// between tokens is spaces and tabs.
#include "Internationalization/Text.h"

#include "Internationalization/TextHistory.h"
#include "Internationalization/TextLocalizationManager.h"
#include "Misc/GlobalId.h"
#include "Misc/IniText.h"
#include "TextExportSyntax.h"
#include "TextNesting.h"

#include <cstring>

namespace TextExportSyntax
{
// Reads and writes texts as strings. ImportText tries INVTEXT, then the history kinds by their
// markers, and last a bare quoted literal; ExportToString goes the other way and falls back to the
// quoted display string. The small readers hand a position from one to the next, and the two
// histories here store what they read only once their whole form has matched. A transform holds
// another text, so its reader and writer call back into ImportText and ExportToString.
bool StartsWithKeyword(const TCHAR* Buffer, const char* Keyword)
{
	// A Buffer shorter than Keyword stops at its terminator, which matches no keyword character.
	// Only a prefix is tested: "LOCTEXTX" passes here and is refused by ReadOpening, which needs
	// '(' next.
	for (; *Keyword; ++Keyword, ++Buffer)
	{
		if (*Buffer != static_cast<TCHAR>(*Keyword))
		{
			return false;
		}
	}
	return true;
}

const TCHAR* SkipWhitespace(const TCHAR* Buffer)
{
	while (*Buffer == u' ' || *Buffer == u'\t')
	{
		++Buffer;
	}
	return Buffer;
}

// The keyword, white space and '('; null when Buffer does not start so.
const TCHAR* ReadOpening(const TCHAR* Buffer, const char* Keyword)
{
	if (!StartsWithKeyword(Buffer, Keyword))
	{
		return nullptr;
	}
	Buffer = SkipWhitespace(Buffer + std::strlen(Keyword));
	return *Buffer == u'(' ? SkipWhitespace(Buffer + 1) : nullptr;
}

const TCHAR* ReadChar(const TCHAR* Buffer, TCHAR Unit)
{
	if (!Buffer)
	{
		return nullptr;
	}
	Buffer = SkipWhitespace(Buffer);
	return *Buffer == Unit ? SkipWhitespace(Buffer + 1) : nullptr;
}

// Buffer must not be null here, unlike in ReadChar and ReadLiteral.
const TCHAR* ReadQuoted(const TCHAR* Buffer, FString& Out)
{
	int32 Read = 0;
	return ParseQuotedString(Buffer, Out, &Read) ? SkipWhitespace(Buffer + Read) : nullptr;
}

// A quoted literal, bare or as TEXT("...") (one wrapping only).
const TCHAR* ReadLiteral(const TCHAR* Buffer, FString& Out)
{
	if (!Buffer)
	{
		return nullptr;
	}
	Buffer = SkipWhitespace(Buffer);
	if (const TCHAR* Inner = ReadOpening(Buffer, "TEXT"))
	{
		return ReadChar(ReadQuoted(Inner, Out), u')');
	}
	return ReadQuoted(Buffer, Out);
}

void AppendLiteral(FString& Out, const FString& Value)
{
	Out += u'"';
	Out += EscapeStringCopy(Value);
	Out += u'"';
}

// A namespace ending in ']' loses its bracketed tail and the white space before it.
FString StripPackageNamespace(FString Namespace)
{
	if (Namespace.IsEmpty() || (*Namespace)[Namespace.Len() - 1] != u']')
	{
		return Namespace;
	}
	int32 Open = Namespace.Len() - 1;
	// Searching from the end finds the last '['. In "Game [ABC]" it is at 5, the space at 4 goes
	// too, and "Game" is left. "[ABC]" gives an empty namespace, while "ABC]" comes back
	// unchanged.
	while (Open >= 0 && (*Namespace)[Open] != u'[')
	{
		--Open;
	}
	if (Open < 0)
	{
		return Namespace;
	}
	int32 End = Open;
	while (End > 0 && ((*Namespace)[End - 1] == u' ' || (*Namespace)[End - 1] == u'\t'))
	{
		--End;
	}
	return FString(*Namespace, End);
}

} // namespace TextExportSyntax

using namespace TextExportSyntax;

namespace
{
const TCHAR* ImportText(const TCHAR* Buffer, FText& OutText)
{
	// Guard lives until the return, so that texts nested in transforms, which re-enter this
	// function through ReadFromExport, are counted while the outer ones are still being read.
	const FTextNestingGuard Guard;
	if (Guard.IsTooDeep() || !Buffer || *Buffer == 0)
	{
		return nullptr;
	}
	if (const TCHAR* Inner = ReadOpening(Buffer, "INVTEXT"))
	{
		FString Literal;
		const TCHAR* End = ReadChar(ReadLiteral(Inner, Literal), u')');
		if (!End)
		{
			return nullptr;
		}
		OutText = Literal.IsEmpty() ? FText::GetEmpty() : FText::FromString(std::move(Literal));
		OutText.SetFlags(FText::FlagCultureInvariant);
		return End;
	}
	// The kinds in the order their keywords are tried.
	for (ETextHistoryType Type : {ETextHistoryType::Base, ETextHistoryType::AsNumber, ETextHistoryType::AsPercent,
								  ETextHistoryType::AsCurrency, ETextHistoryType::AsDate, ETextHistoryType::AsTime,
								  ETextHistoryType::AsDateTime, ETextHistoryType::Transform, ETextHistoryType::StringTableEntry,
								  ETextHistoryType::OrderedFormat, ETextHistoryType::NamedFormat})
	{
		TStrongPtr<ITextData> Data = MakeTextData(Type);
		FTextHistory& History = Data->GetMutableHistory();
		if (!History.StartsWithExportMarker(Buffer))
		{
			continue;
		}
		// No namespace is passed, so a LOCTEXT form read here gets an empty one.
		const TCHAR* End = History.ReadFromExport(Buffer, nullptr, nullptr, Data->GetMutableDisplayStringRef());
		if (End)
		{
			OutText = FText(std::move(Data), 0);
			// Needed for kinds such as the transform, whose reader leaves an empty display string
			// marked out of date.
			OutText.Rebuild();
			return End;
		}
		// The first kind whose marker matches decides: if its read fails, no later kind is tried.
		break;
	}
	FString Literal;
	int32 Read = 0;
	if (*Buffer == u'"' && ParseQuotedString(Buffer, Literal, &Read))
	{
		OutText = FText::FromString(std::move(Literal));
		// White space after the literal stays unread here, unlike in ReadQuoted; the transform
		// reader skips it through ReadChar.
		return Buffer + Read;
	}
	return nullptr;
}
} // namespace

void FText::ExportToString(FString& Out, bool bStripPackageNamespace) const
{
	if (IsCultureInvariant())
	{
		Out += u"INVTEXT(";
		AppendLiteral(Out, ToString());
		Out += u')';
		return;
	}
	// A history that returns false must not have appended anything, because the fallback literal
	// goes onto the same Out. Both writers below refuse before their first append.
	if (Data->GetHistory().WriteToExport(Out, Data->GetDisplayStringRef(), bStripPackageNamespace))
	{
		return;
	}
	AppendLiteral(Out, ToString());
}

const TCHAR* FText::ImportFromString(const TCHAR* Buffer, FText& OutText)
{
	return ImportText(Buffer, OutText);
}

bool FTextHistory_Base::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "NSLOCTEXT") || StartsWithKeyword(Buffer, "LOCTEXT");
}

// Everything is read into locals first, so a malformed form leaves SourceString and
// OutDisplayString as they were.
const TCHAR* FTextHistory_Base::ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace,
											   const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	FString Namespace;
	FString Key;
	FString Source;
	const TCHAR* Cursor = ReadOpening(Buffer, "NSLOCTEXT");
	if (Cursor)
	{
		Cursor = ReadChar(ReadLiteral(Cursor, Namespace), u',');
	}
	else
	{
		Cursor = ReadOpening(Buffer, "LOCTEXT");
		// LOCTEXT carries no namespace of its own and takes the caller's, or an empty one for
		// null.
		Namespace = FString(TextNamespace ? TextNamespace : u"");
	}
	Cursor = ReadChar(ReadLiteral(Cursor, Key), u',');
	Cursor = ReadChar(ReadLiteral(Cursor, Source), u')');
	if (!Cursor)
	{
		return nullptr;
	}
	if (Key.IsEmpty())
	{
		// A text without a key gets a fresh one, so two such texts do not share an entry;
		// importing the same string twice gives two identities.
		Key = FGlobalId::NewGuid().ToString(EGlobalIdFormat::Hex32);
	}
	// Stripped on every import, whereas WriteToExport strips only on request: a namespace exported
	// with its tail still comes back without it.
	Namespace = StripPackageNamespace(std::move(Namespace));
	SourceString = std::move(Source);
	FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	OutDisplayString = Manager ? Manager->GetDisplayString(FTextKey(Namespace), FTextKey(Key), &SourceString)
							   : MakeStrong<FString>(SourceString);
	return Cursor;
}

bool FTextHistory_Base::WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString,
									  bool bStripPackageNamespace) const
{
	FTextId Id;
	const FTextLocalizationManager* Manager = FTextLocalizationManager::Get();
	// The identity is looked up by the display string object, not by its characters. A text
	// without a known identity is refused, and ExportToString then writes only its display string.
	if (!DisplayString || !Manager || !Manager->FindIdentity(DisplayString.Get(), Id))
	{
		return false;
	}
	FString Namespace(Id.Namespace.GetChars());
	if (bStripPackageNamespace)
	{
		Namespace = StripPackageNamespace(std::move(Namespace));
	}
	Out += u"NSLOCTEXT(";
	AppendLiteral(Out, Namespace);
	Out += u", ";
	AppendLiteral(Out, FString(Id.Key.GetChars()));
	Out += u", ";
	AppendLiteral(Out, SourceString);
	Out += u')';
	return true;
}

bool FTextHistory_Transform::StartsWithExportMarker(const TCHAR* Buffer) const
{
	return StartsWithKeyword(Buffer, "LOCGEN_TOLOWER") || StartsWithKeyword(Buffer, "LOCGEN_TOUPPER");
}

const TCHAR* FTextHistory_Transform::ReadFromExport(const TCHAR* Buffer, const TCHAR* /*TextNamespace*/,
													const TCHAR* /*PackageNamespace*/, TStrongPtr<FString>& OutDisplayString)
{
	const TCHAR* Cursor = ReadOpening(Buffer, "LOCGEN_TOLOWER");
	uint8 Type = static_cast<uint8>(ETransformType::ToLower);
	if (!Cursor)
	{
		Cursor = ReadOpening(Buffer, "LOCGEN_TOUPPER");
		Type = static_cast<uint8>(ETransformType::ToUpper);
	}
	FText Inner;
	Cursor = Cursor ? ImportText(Cursor, Inner) : nullptr;
	Cursor = ReadChar(Cursor, u')');
	if (!Cursor)
	{
		return nullptr;
	}
	SourceText = std::move(Inner);
	Transform = Type;
	// The transformed string is not built here: the empty string and the mark leave that to the
	// Rebuild in ImportText.
	OutDisplayString = MakeStrong<FString>();
	MarkOutOfDate();
	return Cursor;
}

bool FTextHistory_Transform::WriteToExport(FString& Out, const TStrongPtr<FString>& /*DisplayString*/,
										   bool bStripPackageNamespace) const
{
	// Without this check a value past ToUpper would be written as LOCGEN_TOUPPER by the choice
	// below.
	if (Transform > static_cast<uint8>(ETransformType::ToUpper))
	{
		return false;
	}
	Out += Transform == static_cast<uint8>(ETransformType::ToLower) ? u"LOCGEN_TOLOWER(" : u"LOCGEN_TOUPPER(";
	SourceText.ExportToString(Out, bStripPackageNamespace);
	Out += u')';
	return true;
}
