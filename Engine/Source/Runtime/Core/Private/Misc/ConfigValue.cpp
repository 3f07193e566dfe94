#include "Misc/ConfigValue.h"

#include "Misc/ConfigPaths.h"
#include "String/CharClasses.h"

namespace
{
struct FPathToken
{
	const TCHAR* Token;
	int32 TokenLength;
	// Whether the replacement is a directory, so that what follows it is a path.
	bool bDirectory;
};

constexpr FPathToken PathTokens[] = {
	{u"%GAME%", 6, false},
	{u"%GAMEDIR%", 9, true},
	{u"%ENGINEDIR%", 11, true},
	{u"%ENGINEUSERDIR%", 15, true},
	{u"%ENGINEVERSIONAGNOSTICUSERDIR%", 30, true},
	{u"%APPSETTINGSDIR%", 16, true},
};
constexpr int32 PathTokenCount = 6;

// The six replacement texts, in table order; null until first used and after release.
FString* GReplacements = nullptr;

FString NormalizedDirectory(const FString& Directory)
{
	FString Result = Directory;
	Result.ReplaceCharInPlace(u'\\', u'/');
	return Result;
}

const FString* GetReplacements()
{
	if (!GReplacements)
	{
		const FConfigDirectories& Directories = GetConfigDirectories();
		GReplacements = new FString[PathTokenCount]{
			Directories.ProjectName,
			Directories.ProjectDir,
			Directories.EngineDir,
			Directories.EngineUserDir,
			Directories.EngineVersionAgnosticUserDir,
			NormalizedDirectory(Directories.RootDir),
		};
	}
	return GReplacements;
}

bool StartsWithToken(const TCHAR* Text, const FPathToken& Token)
{
	for (int32 Index = 0; Index < Token.TokenLength; ++Index)
	{
		if (Text[Index] != Token.Token[Index])
		{
			return false;
		}
	}
	return true;
}

// The end of the path that starts at Start: a path inside a structure value ends at its quote,
// its separator or its closing parenthesis.
int32 PathEnd(const FString& Text, int32 Start)
{
	int32 End = Start;
	while (End < Text.Len())
	{
		const TCHAR Unit = Text[End];
		if (Unit == u'"' || Unit == u',' || Unit == u')' || IsWhitespaceChar(Unit))
		{
			break;
		}
		++End;
	}
	return End;
}
} // namespace

const FString& FConfigValue::GetValue() const
{
	static const FString Empty;
	if (bPathRefused)
	{
		return Empty;
	}
	return ExpandedValue.IsEmpty() ? SavedValue : ExpandedValue;
}

bool FConfigValue::operator==(const FConfigValue& Other) const
{
	return SavedValue.Len() == Other.SavedValue.Len() &&
		   FStringView(SavedValue).Equals(FStringView(Other.SavedValue), ESearchCase::CaseSensitive);
}

FConfigValue MakeConfigValue(const FString& Text)
{
	FConfigValue Value;
	Value.SavedValue = Text;
	ExpandConfigValue(Value);
	return Value;
}

void ExpandConfigValue(FConfigValue& Value)
{
	Value.ExpandedValue = FString();
	Value.bPathRefused = false;
	const FString& Saved = Value.SavedValue;
	// Most values hold no token; the search stops at the first zero unit, as a text search would.
	const TCHAR* Percent = *Saved;
	while (*Percent != 0 && *Percent != u'%')
	{
		++Percent;
	}
	if (*Percent == 0)
	{
		return;
	}
	const FString* Replacements = GetReplacements();
	FString Expanded;
	// Where directory replacements start in Expanded, to check the paths once the text is whole.
	TArray<int32> PathStarts;
	bool bReplaced = false;
	const TCHAR* Text = *Saved;
	int32 Position = 0;
	while (Position < Saved.Len())
	{
		if (Text[Position] == u'%')
		{
			int32 TokenIndex = 0;
			while (TokenIndex < PathTokenCount && !StartsWithToken(Text + Position, PathTokens[TokenIndex]))
			{
				++TokenIndex;
			}
			if (TokenIndex < PathTokenCount)
			{
				if (PathTokens[TokenIndex].bDirectory)
				{
					PathStarts.Add(Expanded.Len());
				}
				Expanded += Replacements[TokenIndex];
				Position += PathTokens[TokenIndex].TokenLength;
				bReplaced = true;
				continue;
			}
		}
		Expanded.AppendChar(Text[Position]);
		++Position;
	}
	if (!bReplaced)
	{
		return;
	}
	for (const int32 Start : PathStarts)
	{
		const FStringView Path(*Expanded + Start, PathEnd(Expanded, Start) - Start);
		if (!IsConfigPathAllowed(Path))
		{
			Value.bPathRefused = true;
			return;
		}
	}
	Value.ExpandedValue = static_cast<FString&&>(Expanded);
}

void ReleaseConfigPathTokens()
{
	delete[] GReplacements;
	GReplacements = nullptr;
}
