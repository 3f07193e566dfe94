// Continuance tokens held by a test in place of the component that hands them out: registered as
// their owner for the object's life, each handle the address of its text. Header-only; a program
// that includes it links the platform frame.
#pragma once

#include "Platform/ContinuanceTokenOwners.h"

#include <deque>

class FScopedContinuanceTokens final : public Zelk::Farlink::IContinuanceTokenOwner
{
public:
	FScopedContinuanceTokens() { Zelk::Farlink::RegisterContinuanceTokenOwner(*this); }
	~FScopedContinuanceTokens() override { Zelk::Farlink::UnregisterContinuanceTokenOwner(*this); }
	FScopedContinuanceTokens(const FScopedContinuanceTokens&) = delete;
	FScopedContinuanceTokens& operator=(const FScopedContinuanceTokens&) = delete;

	// A new token with that text; its handle stays valid while this object lives.
	QNV_ContinuanceToken Add(const FString& Text)
	{
		Tokens.push_back(Text);
		return reinterpret_cast<QNV_ContinuanceToken>(&Tokens.back());
	}

	bool FindContinuanceTokenText(QNV_ContinuanceToken Handle, FString& OutText) const override
	{
		for (const FString& Token : Tokens)
		{
			if (reinterpret_cast<const void*>(&Token) == reinterpret_cast<const void*>(Handle))
			{
				OutText = Token;
				return true;
			}
		}
		return false;
	}

private:
	// A deque: adding a token never moves the others, so their handles stay put.
	std::deque<FString> Tokens;
};
