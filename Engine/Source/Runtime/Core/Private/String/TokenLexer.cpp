/*
 * Turns text into a list of tokens, or into one error string when lexing fails. Lex gathers the
 * tokens through a callback it hands to LexEach, while MakeUnrecognizedTokenError words the
 * localized message from a stream's current read position.
 */
#include "String/TokenLexer.h"

#include "Internationalization/Text.h"
#include "Internationalization/TextFormatter.h"
#include "String/CharClasses.h"

namespace
{
// The longest run of an unrecognised token quoted in the error, before "..." is added.
constexpr int32 MaxQuotedTokenLength = 32;
} // namespace

namespace LexerPrivate
{
const TCHAR* SkipWhitespace(const TCHAR* At, const TCHAR* End)
{
	while (At < End && IsWhitespaceChar(*At))
	{
		++At;
	}
	return At;
}

FString MakeUnrecognizedTokenError(const FTokenStream& Stream)
{
	const TCHAR* Start = SkipWhitespace(Stream.GetReadPosition(), Stream.GetEnd());
	const TCHAR* Stop = Start;
	while (Stop < Stream.GetEnd() && !IsWhitespaceChar(*Stop))
	{
		++Stop;
	}
	const int32 RunLength = static_cast<int32>(Stop - Start);
	// A run of 40 units is quoted as its first 32 plus "..."; one of exactly 32 is quoted whole.
	FString Quoted(Start, RunLength < MaxQuotedTokenLength ? RunLength : MaxQuotedTokenLength);
	if (RunLength > MaxQuotedTokenLength)
	{
		Quoted += QNV_TEXT("...");
	}
	const FText Pattern = FText::MakeLocalized(QNV_TEXT("Unrecognized token '{0}' at character {1}"),
															 QNV_TEXT("ExpressionParser"), QNV_TEXT("LexicalError"));
	// The offset counts from zero and is taken before the whitespace skipped for the quote.
	return FText::Format(FTextFormat::FromText(Pattern),
						 {FFormatArgumentValue(FText::FromString(std::move(Quoted))),
						  FFormatArgumentValue(static_cast<int64>(Stream.GetReadPosition() - Stream.GetBegin()))})
		.ToString();
}
} // namespace LexerPrivate

TOneOf<TArray<FLexToken>, FString> Lex(const TCHAR* Text, int32 Count, const FTokenDefinitions& Definitions)
{
	TArray<FLexToken> Tokens;
	FString Error;
	if (!LexerPrivate::LexEach(Text, Count, Definitions, [&Tokens](const FLexToken& Token) { Tokens.Add(Token); }, &Error))
	{
		// Alternative 1 carries the error and 0 the tokens; tokens gathered before a failure are
		// dropped.
		return TOneOf<TArray<FLexToken>, FString>(TOneOfIndex<1>{}, std::move(Error));
	}
	return TOneOf<TArray<FLexToken>, FString>(TOneOfIndex<0>{}, std::move(Tokens));
}
