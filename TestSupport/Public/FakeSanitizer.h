// A sanitizer whose answers a test decides: it records every list of texts it is asked to clean
// and answers each on the next tick with Code and the texts prefixed with Prefix, at most
// AnswerLimit of them (all when negative). With bHold set it keeps the asks until the test answers
// them with AnswerHeld, which may be called more than once (a not-final code, then the final one).
// Ticking thread only.
#pragma once

#include "Async/PostedCompletions.h"
#include "Platform/ComponentFactory.h"
#include "Platform/HttpComponent.h"
#include "TestText.h"

#include <string>
#include <vector>

namespace Zelk::Farlink
{
class FFakeSanitizer final : public THttpComponentCommon<ISanitizerComponent>
{
public:
	FString GetName() const override { return FString(u"SanitizerClient"); }

	void SanitizeStrings(const TArray<FString>& Texts, FSanitizeCompletion&& Completion) override
	{
		std::vector<std::string> Asked;
		for (const FString& Text : Texts)
		{
			Asked.push_back(Utf8Of(Text));
		}
		Asks.push_back(Asked);
		if (bHold)
		{
			Held.push_back(FHeldAsk{Texts, std::move(Completion)});
			return;
		}
		if (const TStrongPtr<IPlatformInterface> Pinned = GetPlatform())
		{
			PostToCallbackQueue(*Pinned, TCallable<void()>([Answer = Answer(Texts), Code = Code, Done = std::move(Completion)] {
				Done.Invoke(Code, Answer);
			}));
		}
	}

	// Answers every held ask with Final; the asks stay held unless bRelease.
	void AnswerHeld(QNV_EResult Final, bool bRelease)
	{
		const std::vector<FHeldAsk> Asked = bRelease ? std::move(Held) : Held;
		if (bRelease)
		{
			Held.clear();
		}
		for (const FHeldAsk& Ask : Asked)
		{
			Ask.Completion.Invoke(Final, Answer(Ask.Texts));
		}
	}

	TArray<FString> Answer(const TArray<FString>& Texts) const
	{
		TArray<FString> Cleaned;
		for (const FString& Text : Texts)
		{
			if (AnswerLimit >= 0 && Cleaned.Num() >= AnswerLimit)
			{
				break;
			}
			FString Clean(Prefix);
			Clean += Text;
			Cleaned.Add(std::move(Clean));
		}
		return Cleaned;
	}

	QNV_EResult Code = QNV_Success;
	int32 AnswerLimit = -1;
	bool bHold = false;
	const TCHAR* Prefix = u"clean:";
	// Every ask's texts, in order.
	std::vector<std::vector<std::string>> Asks;

private:
	struct FHeldAsk
	{
		TArray<FString> Texts;
		FSanitizeCompletion Completion;
	};
	std::vector<FHeldAsk> Held;
};
} // namespace Zelk::Farlink
