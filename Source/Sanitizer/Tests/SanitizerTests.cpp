// The sanitizer component on a platform of fakes: requests complete on a later tick with one text
// per input in order, known texts are never sent again, waiting requests share a batch, failures
// give stand-in texts of the right length, a clear waits for the waiting requests, and a cache
// entry answers only the text it was made for even when another text has its hash. The sanitizing
// step is a test's own where it changes, fails or holds texts.
#include "CapturedLogLines.h"
#include "FakePlatformComponents.h"
#include "Misc/AccountIdRegistry.h"
#include "PlatformTestSupport.h"
#include "Sanitizer/SanitizerClient.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;
using PlatformTest::FScopedVerbosity;

std::vector<std::string> Utf8List(const TArray<FString>& Texts)
{
	std::vector<std::string> Out;
	for (const FString& Text : Texts)
	{
		Out.push_back(Utf8Of(Text));
	}
	return Out;
}

TArray<FString> Texts(std::initializer_list<const char16_t*> List)
{
	TArray<FString> Out;
	for (const char16_t* Text : List)
	{
		Out.Add(FString(Text));
	}
	return Out;
}

// A sanitizing step the test drives: every started batch is recorded and, unless held, answered on
// the next tick through the generic step; StartResult refuses a start; Replace changes a text in
// the answers the test gives; CollidingTexts all hash to one value.
class FTestSanitizer final : public FGenericPlatformSanitizer
{
public:
	explicit FTestSanitizer(const TStrongPtr<IPlatformInterface>& InPlatform)
		: FGenericPlatformSanitizer(InPlatform, FSanitizerSettings())
	{
	}
	using FGenericPlatformSanitizer::SetSelf;

	struct FBatch
	{
		TArray<FSanitizeMetadata> Metadata;
		TArray<FString> Texts;
	};

	QNV_EResult SanitizeStrings_Impl(const TArray<FSanitizeMetadata>& Metadata, const TArray<FString>& InTexts) override
	{
		Batches.push_back(Utf8List(InTexts));
		if (StartResult != QNV_Success)
		{
			return StartResult;
		}
		if (bHold)
		{
			Held.push_back(FBatch{Metadata, InTexts});
			return QNV_Success;
		}
		return FGenericPlatformSanitizer::SanitizeStrings_Impl(Metadata, InTexts);
	}

	uint64 HashText(const FString& Text) const override
	{
		for (const std::string& Colliding : CollidingTexts)
		{
			if (Utf8Of(Text) == Colliding)
			{
				return 42;
			}
		}
		return FGenericPlatformSanitizer::HashText(Text);
	}

	// Completes the held batch at Index: with Result, answering each text through Answer (a null
	// answer leaves the text out).
	void CompleteHeld(size_t Index, QNV_EResult Result, const std::function<const char16_t*(const std::string&)>& Answer)
	{
		const FBatch Batch = Held.at(Index);
		TArray<FSanitizedText> Answers;
		for (int32 At = 0; At < Batch.Texts.Num(); ++At)
		{
			if (const char16_t* Text = Answer(Utf8Of(Batch.Texts[At])))
			{
				Answers.Add(FSanitizedText{Batch.Metadata[At].Hash, FString(Text)});
			}
		}
		OnSanitizeComplete(Batch.Metadata, Batch.Texts, Result, Answers);
	}

	QNV_EResult StartResult = QNV_Success;
	bool bHold = false;
	std::vector<std::string> CollidingTexts;
	std::vector<std::vector<std::string>> Batches;
	std::vector<FBatch> Held;
};

class FTestSanitizerClient final : public FSanitizerClient
{
public:
	TStrongPtr<FGenericPlatformSanitizer> MakeSanitizer(const TStrongPtr<IPlatformInterface>& InPlatform) override
	{
		Step = MakeStrong<FTestSanitizer>(InPlatform);
		Step->SetSelf(Step);
		return Step;
	}
	TStrongPtr<FTestSanitizer> Step;
};

struct FAnswer
{
	bool bDone = false;
	QNV_EResult Result = QNV_UnexpectedError;
	std::vector<std::string> Texts;
	int32 Calls = 0;
};

class SanitizerTest : public ::testing::Test
{
protected:
	void SetUp() override
	{
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(),
			std::make_unique<PlatformFakes::FFakeComponentFactory>(std::make_shared<PlatformFakes::FFakeFactorySettings>()));
		ASSERT_TRUE(Platform);
		Client = MakeStrong<FTestSanitizerClient>();
		Client->SetSelf(Client);
		ASSERT_TRUE(Client->Init(Platform));
	}
	void TearDown() override
	{
		if (Client)
		{
			Client->Shutdown();
		}
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	void Ask(FAnswer& Into, std::initializer_list<const char16_t*> List)
	{
		Client->SanitizeStrings(Texts(List), [&Into](QNV_EResult Result, const TArray<FString>& Sanitized) {
			Into.bDone = true;
			Into.Result = Result;
			Into.Texts = Utf8List(Sanitized);
			++Into.Calls;
		});
	}

	FTestSanitizer& Step() { return *Client->Step; }

	FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FTestSanitizerClient> Client;
};

TEST_F(SanitizerTest, UnchangedTextsArriveOnALaterTickAndAKnownTextIsNotSentAgain)
{
	FCapturedLogLines Log;
	FScopedVerbosity Level(LogQNV, EVerbosity::Verbose);
	FAnswer First;
	Ask(First, {u"Player One", u""});
	EXPECT_FALSE(First.bDone);
	Platform->Tick();
	Platform->Tick();
	ASSERT_TRUE(First.bDone);
	EXPECT_EQ(First.Result, QNV_Success);
	EXPECT_EQ(First.Texts, (std::vector<std::string>{"Player One", ""}));
	// The empty text was never sent.
	EXPECT_EQ(Step().Batches, (std::vector<std::vector<std::string>>{{"Player One"}}));
	EXPECT_TRUE(Log.Contains("LogQNV: Verbose: FGenericPlatformSanitizer::SanitizeStrings_Impl: Sanitize task not implemented, performing null sanitize"));

	FAnswer Second;
	Ask(Second, {u"Player One"});
	EXPECT_FALSE(Second.bDone);
	Platform->Tick();
	ASSERT_TRUE(Second.bDone);
	EXPECT_EQ(Second.Texts, (std::vector<std::string>{"Player One"}));
	EXPECT_EQ(Step().Batches.size(), 1u);
	EXPECT_TRUE(Log.Contains("LogQNV: Verbose: FGenericPlatformSanitizer::SanitizeStrings - No work to do, exiting early"));
}

TEST_F(SanitizerTest, ReplaceUnitsAndBlanksAreKeptAsTheyAreAndNeverSent)
{
	FAnswer Answer;
	Ask(Answer, {u"** *\t*", u" "});
	Platform->Tick();
	ASSERT_TRUE(Answer.bDone);
	EXPECT_EQ(Answer.Texts, (std::vector<std::string>{"** *\t*", " "}));
	EXPECT_TRUE(Step().Batches.empty());
	EXPECT_NE(Client->GetSanitizer()->FindSanitized(FString(u"** *\t*")), nullptr);
}

TEST_F(SanitizerTest, RequestsSharingATextInProgressCompleteWithItsBatch)
{
	Step().bHold = true;
	FAnswer First;
	FAnswer Second;
	Ask(First, {u"shared", u"own"});
	Ask(Second, {u"other", u"shared"});
	EXPECT_EQ(Step().Batches, (std::vector<std::vector<std::string>>{{"shared", "own"}, {"other"}}));
	Step().CompleteHeld(1, QNV_Success, [](const std::string&) { return u"fine"; });
	Platform->Tick();
	// The second still waits on "shared".
	EXPECT_FALSE(First.bDone);
	EXPECT_FALSE(Second.bDone);
	Step().CompleteHeld(0, QNV_Success, [](const std::string& Text) { return Text == "shared" ? u"sh***d" : u"own"; });
	Platform->Tick();
	ASSERT_TRUE(First.bDone);
	ASSERT_TRUE(Second.bDone);
	EXPECT_EQ(First.Texts, (std::vector<std::string>{"sh***d", "own"}));
	EXPECT_EQ(Second.Texts, (std::vector<std::string>{"fine", "sh***d"}));
	EXPECT_EQ(Second.Calls, 1);
	EXPECT_EQ(Client->GetSanitizer()->NumPendingCompletions(), 0);

	// The changed text and its sanitized form are both known now.
	FAnswer Again;
	Ask(Again, {u"shared", u"sh***d"});
	Platform->Tick();
	EXPECT_EQ(Again.Texts, (std::vector<std::string>{"sh***d", "sh***d"}));
	EXPECT_EQ(Step().Batches.size(), 2u);
}

TEST_F(SanitizerTest, FailuresGiveStandInsOfEachTextsLength)
{
	struct FCase
	{
		const char* Name;
		QNV_EResult StartResult;
		QNV_EResult BatchResult;
		// Whether the batch answers "ok" (else it leaves it out).
		bool bAnswerOk;
		QNV_EResult Expected;
		std::vector<std::string> Texts;
	};
	const FCase Cases[] = {
		{"refused start", static_cast<QNV_EResult>(35), QNV_Success, true, static_cast<QNV_EResult>(35), {"*****", "**"}},
		{"failed batch", QNV_Success, QNV_TimedOut, true, QNV_TimedOut, {"*****", "**"}},
		{"answer missing", QNV_Success, QNV_Success, false, QNV_UnexpectedError, {"hello", "**"}},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Case.Name);
		Client->ClearSanitizerCache();
		Step().StartResult = Case.StartResult;
		Step().bHold = true;
		Step().Held.clear();
		FAnswer Answer;
		Ask(Answer, {u"hello", u"ok"});
		if (Case.StartResult == QNV_Success)
		{
			ASSERT_EQ(Step().Held.size(), 1u);
			const bool bAnswerOk = Case.bAnswerOk;
			Step().CompleteHeld(0, Case.BatchResult, [bAnswerOk](const std::string& Text) -> const char16_t* {
				return Text == "hello" ? u"hello" : (bAnswerOk ? u"ok" : nullptr);
			});
		}
		Platform->Tick();
		Platform->Tick();
		ASSERT_TRUE(Answer.bDone);
		EXPECT_EQ(Answer.Result, Case.Expected);
		EXPECT_EQ(Answer.Texts, Case.Texts);
		// Nothing stays in progress: the texts go out again on the next request.
		EXPECT_FALSE(Client->GetSanitizer()->IsInProgress(FString(u"ok")));
	}
}

TEST_F(SanitizerTest, AConfiguredReplaceUnitMakesTheStandInsAndIsNeverSent)
{
	FSanitizerSettings Settings = Client->GetSanitizer()->GetSettings();
	Settings.ReplaceChar = u'#';
	Client->GetSanitizer()->SetSettings(Settings);
	Step().StartResult = static_cast<QNV_EResult>(35);
	FAnswer Answer;
	Ask(Answer, {u"## #", u"abc", u"**"});
	// The refusal's batch outcome, then the request's completion.
	Platform->Tick();
	Platform->Tick();
	ASSERT_TRUE(Answer.bDone);
	EXPECT_EQ(Answer.Result, static_cast<QNV_EResult>(35));
	EXPECT_EQ(Answer.Texts, (std::vector<std::string>{"## #", "###", "##"}));
	EXPECT_EQ(Step().Batches, (std::vector<std::vector<std::string>>{{"abc", "**"}}));
}

TEST_F(SanitizerTest, AClearWaitsForTheWaitingRequest)
{
	Step().bHold = true;
	FAnswer Known;
	Ask(Known, {u"known"});
	Step().CompleteHeld(0, QNV_Success, [](const std::string&) { return u"known"; });
	Platform->Tick();
	FAnswer Waiting;
	Ask(Waiting, {u"later"});
	Client->ClearSanitizerCache();
	EXPECT_NE(Client->GetSanitizer()->FindSanitized(FString(u"known")), nullptr);
	Step().CompleteHeld(1, QNV_Success, [](const std::string&) { return u"later"; });
	Platform->Tick();
	ASSERT_TRUE(Waiting.bDone);
	EXPECT_EQ(Waiting.Texts, (std::vector<std::string>{"later"}));
	EXPECT_EQ(Client->GetSanitizer()->FindSanitized(FString(u"known")), nullptr);
	EXPECT_EQ(Client->GetSanitizer()->FindSanitized(FString(u"later")), nullptr);

	// With nothing waiting the clear is immediate.
	FAnswer Next;
	Ask(Next, {u"next"});
	Step().CompleteHeld(2, QNV_Success, [](const std::string&) { return u"next"; });
	Client->ClearSanitizerCache();
	EXPECT_EQ(Client->GetSanitizer()->FindSanitized(FString(u"next")), nullptr);
}

// Texts with one hash are separate entries: neither answers for the other, and one in progress
// makes no request for the other wait.
TEST_F(SanitizerTest, TextsSharingAHashAreSanitizedEachForItself)
{
	Step().CollidingTexts = {"Alice", "Mallory", "Al***", "MALLORY"};
	Step().bHold = true;
	FAnswer First;
	Ask(First, {u"Alice"});
	FAnswer Second;
	Ask(Second, {u"Mallory"});
	EXPECT_EQ(Step().Batches, (std::vector<std::vector<std::string>>{{"Alice"}, {"Mallory"}}));
	Step().CompleteHeld(1, QNV_Success, [](const std::string&) { return u"Mallory"; });
	Platform->Tick();
	ASSERT_TRUE(Second.bDone);
	EXPECT_FALSE(First.bDone);
	EXPECT_EQ(Second.Texts, (std::vector<std::string>{"Mallory"}));
	Step().CompleteHeld(0, QNV_Success, [](const std::string&) { return u"Al***"; });
	Platform->Tick();
	ASSERT_TRUE(First.bDone);
	EXPECT_EQ(First.Texts, (std::vector<std::string>{"Al***"}));

	// The case-only variant of a cached text is another text.
	FAnswer Both;
	Ask(Both, {u"Mallory", u"Alice", u"MALLORY"});
	EXPECT_EQ(Step().Batches.back(), (std::vector<std::string>{"MALLORY"}));
	Step().CompleteHeld(2, QNV_Success, [](const std::string&) { return u"M*"; });
	Platform->Tick();
	EXPECT_EQ(Both.Texts, (std::vector<std::string>{"Mallory", "Al***", "M*"}));
}

TEST_F(SanitizerTest, OneTextRequestGetsItsFirstAnswer)
{
	std::vector<std::string> Seen;
	Client->SanitizeString(FString(u"solo"), [&Seen](QNV_EResult Result, const FString& Text) {
		Seen.push_back(std::to_string(Result) + " " + Utf8Of(Text));
	});
	Platform->Tick();
	Platform->Tick();
	EXPECT_EQ(Seen, (std::vector<std::string>{"0 solo"}));
}

TEST_F(SanitizerTest, PerTextTracesNameNoText)
{
	FCapturedLogLines Log;
	FScopedVerbosity Level(LogQNVIntegratedPlatform, EVerbosity::VeryVerbose);
	FScopedVerbosity Main(LogQNV, EVerbosity::VeryVerbose);
	FAnswer Answer;
	Ask(Answer, {u"SecretName", u"", u"**"});
	Platform->Tick();
	Platform->Tick();
	ASSERT_TRUE(Answer.bDone);
	EXPECT_TRUE(Log.Contains("LogQNVIntegratedPlatform: VeryVerbose: IsStringSanitizable: StringToCheck <Redacted> - Returning TRUE, Found a non-sanitized non-whitespace character"));
	EXPECT_TRUE(Log.Contains("LogQNVIntegratedPlatform: VeryVerbose: IsStringSanitizable: StringToCheck <Redacted> - Returning FALSE, Empty"));
	EXPECT_TRUE(Log.Contains("LogQNVIntegratedPlatform: VeryVerbose: IsStringSanitizable: StringToCheck <Redacted> - Returning FALSE, only found sanitized/whitespace characters"));
	EXPECT_FALSE(Log.HasLineContaining("SecretName"));
}

// Other players decide how many distinct texts arrive: the cache keeps MaxCachedStrings entries,
// the least recently used going first, and a text that left it is sent again when it comes back.
TEST_F(SanitizerTest, TheCacheKeepsTheMostRecentlyUsedTextsUpToItsMaximum)
{
	FSanitizerSettings Settings = Step().GetSettings();
	Settings.MaxCachedStrings = 2;
	Step().SetSettings(Settings);
	const auto AskAndWait = [this](std::initializer_list<const char16_t*> List) {
		FAnswer Answer;
		Ask(Answer, List);
		for (int Tick = 0; Tick < 4 && !Answer.bDone; ++Tick)
		{
			Platform->Tick();
		}
		EXPECT_TRUE(Answer.bDone);
		return Answer;
	};
	AskAndWait({u"Alpha"});
	AskAndWait({u"Beta"});
	// Alpha is used again, so Beta is the least recently used when Gamma comes.
	AskAndWait({u"Alpha"});
	EXPECT_EQ(AskAndWait({u"Gamma"}).Texts, std::vector<std::string>{"Gamma"});
	EXPECT_EQ(Step().NumCachedStrings(), 2);
	EXPECT_NE(Step().FindSanitized(FString(u"Alpha")), nullptr);
	EXPECT_NE(Step().FindSanitized(FString(u"Gamma")), nullptr);
	EXPECT_EQ(Step().FindSanitized(FString(u"Beta")), nullptr);
	EXPECT_EQ(AskAndWait({u"Beta"}).Texts, std::vector<std::string>{"Beta"});
	EXPECT_EQ(Step().Batches, (std::vector<std::vector<std::string>>{{"Alpha"}, {"Beta"}, {"Gamma"}, {"Beta"}}));

	// Hundreds of distinct texts leave no more than the maximum behind.
	for (int Index = 0; Index < 300; ++Index)
	{
		const FString Text = FString::Printf(u"Name %d", Index);
		Client->SanitizeString(Text, [](QNV_EResult, const FString&) {});
	}
	for (int Tick = 0; Tick < 50 && Step().NumPendingCompletions() != 0; ++Tick)
	{
		Platform->Tick();
	}
	EXPECT_EQ(Step().NumPendingCompletions(), 0);
	EXPECT_EQ(Step().NumCachedStrings(), 2);

	// A smaller maximum applies at once.
	Settings.MaxCachedStrings = 1;
	Step().SetSettings(Settings);
	EXPECT_EQ(Step().NumCachedStrings(), 1);
}

// A text a waiting request already knows stays cached until that request completes, however many
// texts arrive meanwhile: the request gets it, not a stand-in and QNV_UnexpectedError.
TEST_F(SanitizerTest, TheCacheKeepsWhatAWaitingRequestNeeds)
{
	FSanitizerSettings Settings = Step().GetSettings();
	Settings.MaxCachedStrings = 1;
	Step().SetSettings(Settings);
	FAnswer Known;
	Ask(Known, {u"Known"});
	Platform->Tick();
	Platform->Tick();
	ASSERT_TRUE(Known.bDone);

	Step().bHold = true;
	FAnswer Waiting;
	Ask(Waiting, {u"Known", u"New"});
	FAnswer Other;
	Ask(Other, {u"Other"});
	ASSERT_EQ(Step().Held.size(), 2u);
	// "Other" arrives first and fills the cache past its maximum while "Known" is still needed.
	Step().CompleteHeld(1, QNV_Success, [](const std::string&) { return u"Other"; });
	Platform->Tick();
	EXPECT_TRUE(Other.bDone);
	EXPECT_NE(Step().FindSanitized(FString(u"Known")), nullptr);
	Step().CompleteHeld(0, QNV_Success, [](const std::string&) { return u"New"; });
	Platform->Tick();
	ASSERT_TRUE(Waiting.bDone);
	EXPECT_EQ(Waiting.Result, QNV_Success);
	EXPECT_EQ(Waiting.Texts, (std::vector<std::string>{"Known", "New"}));
	EXPECT_EQ(Step().NumCachedStrings(), 1);
}

TEST(SanitizerSettings, AreReadFromTheSanitizerClientSection)
{
	struct FCase
	{
		const char16_t* Section;
		char16_t ReplaceChar;
		int RequestLimit;
		int CharacterLimit; // -1 unset
		int MaxCachedStrings = 1000;
	};
	const FCase Cases[] = {
		{u"", u'*', 10, -1},
		{u"ReplaceChar=\"#x\"\n", u'#', 10, -1},
		{u"ReplaceChar=\"\"\n", u'*', 10, -1},
		{u"RequestLimit=0\n", u'*', 1, -1},
		{u"RequestLimit=1\n", u'*', 1, -1},
		{u"RequestLimit=2\n", u'*', 2, -1},
		{u"RequestLimit=1000\n", u'*', 255, -1},
		{u"CharacterLimit=0\n", u'*', 10, 1},
		{u"CharacterLimit=300\n", u'*', 10, 300},
		{u"CharacterLimit=70000\n", u'*', 10, 65535},
		{u"MaxCachedStrings=0\n", u'*', 10, -1, 1},
		{u"MaxCachedStrings=-7\n", u'*', 10, -1, 1},
		{u"MaxCachedStrings=5000\n", u'*', 10, -1, 5000},
	};
	for (const FCase& Case : Cases)
	{
		SCOPED_TRACE(Utf8Of(FString(Case.Section)));
		FString Text(u"[SDKConfig]\nBaseUrl=\"https://sdkconfig.invalid\"\n[SanitizerClient]\n");
		Text += Case.Section;
		const FScopedTestConfig Config(*Text);
		ASSERT_TRUE(Config.IsOwned());
		const FSanitizerSettings Settings = FSanitizerClient::ReadSettings();
		EXPECT_EQ(Settings.ReplaceChar, Case.ReplaceChar);
		EXPECT_EQ(Settings.RequestLimit, Case.RequestLimit);
		EXPECT_EQ(Settings.CharacterLimit.HasValue() ? static_cast<int>(Settings.CharacterLimit.Get()) : -1, Case.CharacterLimit);
		EXPECT_EQ(Settings.MaxCachedStrings, Case.MaxCachedStrings);
	}
}
} // namespace
