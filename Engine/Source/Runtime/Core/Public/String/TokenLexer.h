// A small general lexer: a text is cut into tokens by an ordered list of token definitions, each a
// callable that looks at the stream's read position and yields a token, an error or nothing. The
// string formatter is its first user. Tokens point into the lexed text, which must outlive them.
// Lexing reads its definitions only, so one definition list may serve several threads at once.
#pragma once

#include "Containers/Array.h"
#include "CoreTypes.h"
#include "String/FString.h"
#include "Templates/Callable.h"
#include "Templates/OneOf.h"

#include <cstring>
#include <type_traits>

// The identity of a value node's type: 16 bytes that only need to differ between node types.
struct FLexTypeId
{
	uint64 High = 0;
	uint64 Low = 0;

	constexpr bool operator==(const FLexTypeId& Other) const = default;
};

// A type-erased value node: the type identity and up to 16 bytes of trivially copyable data. A
// node type names its identity as a static constexpr member TypeId.
class FLexValue
{
public:
	static constexpr SIZE_T MaxDataSize = 16;

	FLexValue() = default;

	template <typename TNode>
	static FLexValue Make(const TNode& Node)
	{
		static_assert(std::is_trivially_copyable_v<TNode> && sizeof(TNode) <= MaxDataSize && alignof(TNode) <= 8,
					  "a lexer node is a small plain value");
		FLexValue Value;
		Value.TypeId = TNode::TypeId;
		std::memcpy(Value.Data, &Node, sizeof(TNode));
		return Value;
	}

	const FLexTypeId& GetTypeId() const { return TypeId; }

	// The node when it is of type TNode, else null.
	template <typename TNode>
	const TNode* GetIf() const
	{
		return TypeId == TNode::TypeId ? reinterpret_cast<const TNode*>(Data) : nullptr;
	}

private:
	FLexTypeId TypeId;
	alignas(8) unsigned char Data[MaxDataSize] = {};
};

// One token: its source range within the lexed text, its begin's offset from the text's start, and
// its value node.
struct FLexToken
{
	const TCHAR* Begin = nullptr;
	const TCHAR* End = nullptr;
	int32 CharacterPosition = 0;
	FLexValue Value;

	int32 Len() const { return static_cast<int32>(End - Begin); }
};

// What a run predicate answers for each character.
enum class ELexRunStep : uint8
{
	IncludeAndContinue,
	IncludeAndStop,
	StopBefore,
	Cancel,
};

// The text being lexed and its read position. Definitions read through a cursor that starts at the
// read position; only the lexer moves the read position, past the token a definition yields.
class FTokenStream
{
public:
	FTokenStream(const TCHAR* InBegin, const TCHAR* InEnd)
		: Begin(InBegin)
		, End(InEnd)
		, ReadPosition(InBegin)
	{
	}

	const TCHAR* GetBegin() const { return Begin; }
	const TCHAR* GetEnd() const { return End; }
	const TCHAR* GetReadPosition() const { return ReadPosition; }
	bool IsAtEnd() const { return ReadPosition >= End; }
	void MoveReadPosition(const TCHAR* To) { ReadPosition = To; }

	// A cursor over the text from the read position: each read moves it past what it read and
	// returns false, leaving it in place, when the text there does not match.
	class FCursor
	{
	public:
		explicit FCursor(const FTokenStream& InStream)
			: Stream(&InStream)
			, Position(InStream.ReadPosition)
		{
		}

		const TCHAR* GetPosition() const { return Position; }
		bool IsAtEnd() const { return Position >= Stream->End; }
		// The character at the cursor, or 0 at the end of the text.
		TCHAR Peek() const { return Position < Stream->End ? *Position : TCHAR(0); }

		// Any one character; false at the end of the text.
		bool ReadAny(TCHAR* OutChar = nullptr)
		{
			if (Position >= Stream->End)
			{
				return false;
			}
			if (OutChar)
			{
				*OutChar = *Position;
			}
			++Position;
			return true;
		}

		// The given character only.
		bool Read(TCHAR Expected)
		{
			if (Position >= Stream->End || *Position != Expected)
			{
				return false;
			}
			++Position;
			return true;
		}

		// A run of characters that Predicate (TCHAR -> ELexRunStep) accepts. A cancelled run, or one
		// that includes no character, reads nothing and answers false.
		template <typename TPredicate>
		bool ReadRun(TPredicate&& Predicate)
		{
			const TCHAR* At = Position;
			while (At < Stream->End)
			{
				const ELexRunStep Step = Predicate(*At);
				if (Step == ELexRunStep::Cancel)
				{
					return false;
				}
				if (Step == ELexRunStep::StopBefore)
				{
					break;
				}
				++At;
				if (Step == ELexRunStep::IncludeAndStop)
				{
					break;
				}
			}
			if (At == Position)
			{
				return false;
			}
			Position = At;
			return true;
		}

		// The token from the stream's read position up to this cursor.
		FLexToken MakeToken(const FLexValue& Value) const
		{
			FLexToken Token;
			Token.Begin = Stream->ReadPosition;
			Token.End = Position;
			Token.CharacterPosition = static_cast<int32>(Stream->ReadPosition - Stream->Begin);
			Token.Value = Value;
			return Token;
		}

	private:
		const FTokenStream* Stream;
		const TCHAR* Position;
	};

private:
	const TCHAR* Begin;
	const TCHAR* End;
	const TCHAR* ReadPosition;
};

// A definition's answer: nothing, a token, or an error text that ends lexing. A plain record rather
// than a tagged union: every character of a pattern passes through several of these, and the
// common answers (nothing, a token) cost no dispatch to build or destroy.
class FLexOutcome
{
public:
	FLexOutcome() = default;
	FLexOutcome(const FLexToken& InToken)
		: Kind(EKind::Token)
		, Token(InToken)
	{
	}
	FLexOutcome(FString InError)
		: Kind(EKind::Error)
		, Error(std::move(InError))
	{
	}

	bool IsNothing() const { return Kind == EKind::Nothing; }
	const FLexToken* GetToken() const { return Kind == EKind::Token ? &Token : nullptr; }
	FString* GetError() { return Kind == EKind::Error ? &Error : nullptr; }

private:
	enum class EKind : uint8
	{
		Nothing,
		Token,
		Error,
	};
	EKind Kind = EKind::Nothing;
	FLexToken Token;
	FString Error;
};
using FTokenDefinition = TCallable<FLexOutcome(const FTokenStream&)>;

// An ordered list of token definitions; the first definition that yields a token or an error
// decides each step.
struct FTokenDefinitions
{
	bool bSkipWhitespace = false;
	TArray<FTokenDefinition> Definitions;
};

// Lexes the Count units at Text: every token, or the first error.
TOneOf<TArray<FLexToken>, FString> Lex(const TCHAR* Text, int32 Count, const FTokenDefinitions& Definitions);

namespace LexerPrivate
{
	// The error when no definition matches at the read position (the run of non-white-space that
	// follows, cut to 32 characters, and the position).
	FString MakeUnrecognizedTokenError(const FTokenStream& Stream);
	const TCHAR* SkipWhitespace(const TCHAR* At, const TCHAR* End);

	// The lexing loop over any way of trying the definitions: TryDefinitions (const FTokenStream&)
	// answers the first definition's token or error, or nothing. OnToken (const FLexToken&) sees
	// every token as it is made; returns false, with OutError set when given, when a definition or
	// an unrecognised token stops lexing.
	template <typename TTryDefinitions, typename TOnToken>
	bool LexEachWith(const TCHAR* Text, int32 Count, bool bSkipWhitespace, TTryDefinitions&& TryDefinitions, TOnToken&& OnToken,
		FString* OutError)
	{
		FTokenStream Stream(Text, Text + Count);
		for (;;)
		{
			if (bSkipWhitespace)
			{
				Stream.MoveReadPosition(SkipWhitespace(Stream.GetReadPosition(), Stream.GetEnd()));
			}
			if (Stream.IsAtEnd())
			{
				return true;
			}
			FLexOutcome Outcome = TryDefinitions(static_cast<const FTokenStream&>(Stream));
			const FLexToken* Token = Outcome.GetToken();
			// A token that reads nothing would never move the stream on: it counts as nothing.
			if (Token && Token->End > Stream.GetReadPosition() && Token->End <= Stream.GetEnd())
			{
				Stream.MoveReadPosition(Token->End);
				OnToken(*Token);
				continue;
			}
			if (FString* Error = Outcome.GetError())
			{
				if (OutError)
				{
					*OutError = std::move(*Error);
				}
				return false;
			}
			if (OutError)
			{
				*OutError = MakeUnrecognizedTokenError(Stream);
			}
			return false;
		}
	}

	template <typename TOnToken>
	bool LexEach(const TCHAR* Text, int32 Count, const FTokenDefinitions& Definitions, TOnToken&& OnToken, FString* OutError)
	{
		return LexEachWith(Text, Count, Definitions.bSkipWhitespace, [&Definitions](const FTokenStream& Stream)
		{
			for (const FTokenDefinition& Definition : Definitions.Definitions)
			{
				FLexOutcome Outcome = Definition.Invoke(Stream);
				if (!Outcome.IsNothing())
				{
					return Outcome;
				}
			}
			return FLexOutcome();
		}, OnToken, OutError);
	}
} // namespace LexerPrivate
