// The JavaScript bridge: the literal text it writes (exact texts, and what node reads back from a
// table of values), and its browsers and page calls against the fake overlay interface.
#include "CapturedLogLines.h"
#include "FakePlatformOverlay.h"
#include "Misc/AccountIdRegistry.h"
#include "NodeHarness.h"
#include "PlatformTestSupport.h"
#include "TestText.h"
#include "UI/JavascriptBridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace Zelk::Farlink;

namespace
{
using PlatformTest::FScopedTestConfig;

// Goes through the pointer overload and returns UTF-8, so expected texts can be plain narrow
// literals. A missing value (null pointer) can't be expressed here and is tested by calling
// ToJavascriptText directly.
std::string TextOf(const FJsonTypedValue& Value)
{
	return Utf8Of(FJavascriptBridge::ToJavascriptText(&Value));
}

// Builds an object value from name and value pairs. Members are put in list order, and that order
// shows in the written text: z then a comes out as {"z":1,"a":2}.
FJsonTypedValue Object(std::initializer_list<std::pair<const char16_t*, FJsonTypedValue>> Members)
{
	THashMap<FString, FJsonTypedValue> Map;
	for (const auto& [Name, Value] : Members)
	{
		Map.Put(FString(Name), Value);
	}
	return FJsonTypedValue(Map);
}

FJsonTypedValue Array(std::initializer_list<FJsonTypedValue> Elements)
{
	TArray<FJsonTypedValue> Values;
	for (const FJsonTypedValue& Element : Elements)
	{
		Values.Add(Element);
	}
	return FJsonTypedValue(Values);
}

// A value of a kind the writer does not know.
class FStrangeValue final : public FJsonTypedValue
{
public:
	// 99 matches no kind that Describe handles, so this value reaches the default branch there,
	// and the writer is expected to answer "undefined" for it.
	int32 GetType() const override { return 99; }
};

TEST(JavascriptTextTest, QuotedStringsEscapeWhatEndsOrBreaksALiteral)
{
	struct FCase
	{
		const char* Name;
		// Held as a string with a length, not a pointer, because one case contains U+0000. That
		// case passes 3 explicitly; without it the text would end at its first unit and be empty.
		std::u16string Text;
		const char* Expected;
	};
	const FCase Cases[] = {
		{"quote, backslash, tab and 0x01", u"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
		{"the short escapes", u"\b\f\n\r", R"("\b\f\n\r")"},
		{"other control units in lower-case hex", std::u16string(u"\x00\x1f\x0b", 3), R"("\u0000\u001f\u000b")"},
		{"line and paragraph separators", u"x\u2028y\u2029", R"("x\u2028y\u2029")"},
		{"other text as it is", u"\u00e9\u4e2d/'<", "\"\xc3\xa9\xe4\xb8\xad/'<\""},
		{"empty", u"", R"("")"},
	};
	for (const FCase& Case : Cases)
	{
		const FString Quoted = FJavascriptBridge::QuoteJavascriptString(Case.Text.data(), static_cast<int32>(Case.Text.size()));
		EXPECT_EQ(Utf8Of(Quoted), Case.Expected) << Case.Name;
	}
	// A null pointer is accepted with length 0 and still gives a complete literal, the two quotes.
	EXPECT_EQ(Utf8Of(FJavascriptBridge::QuoteJavascriptString(nullptr, 0)), "\"\"");
}

TEST(JavascriptTextTest, ValuesAreWrittenWithoutBlanks)
{
	const FJsonTypedValue Tree = Object({{u"m", Array({FJsonTypedValue(1), FJsonTypedValue(true), FJsonTypedValue(FJsonNull{})})}});
	EXPECT_EQ(TextOf(Tree), R"({"m":[1,true,null]})");

	struct FCase
	{
		const char* Name;
		FJsonTypedValue Value;
		const char* Expected;
	};
	// Whole numbers built from an int and fractions built from a double take different
	// constructors. Exponents are expected without a plus sign or padding, so 1e9 stays "1e9".
	const FCase Cases[] = {
		{"no value", FJsonTypedValue(), "null"},
		{"negative integer", FJsonTypedValue(-7), "-7"},
		{"fraction", FJsonTypedValue(0.25), "0.25"},
		{"large", FJsonTypedValue(1e9), "1e9"},
		{"small", FJsonTypedValue(-2.5e-10), "-2.5e-10"},
		{"huge", FJsonTypedValue(1.7976931348623157e308), "1.7976931348623157e308"},
		{"false", FJsonTypedValue(false), "false"},
		{"empty array", FJsonTypedValue(TArray<FJsonTypedValue>()), "[]"},
		{"empty object", FJsonTypedValue(THashMap<FString, FJsonTypedValue>()), "{}"},
		{"members in insertion order", Object({{u"z", FJsonTypedValue(1)}, {u"a", FJsonTypedValue(2)}}), R"({"z":1,"a":2})"},
	};
	for (const FCase& Case : Cases)
	{
		EXPECT_EQ(TextOf(Case.Value), Case.Expected) << Case.Name;
	}
	EXPECT_EQ(Utf8Of(FJavascriptBridge::ToJavascriptText(nullptr)), "null");
	// An unknown kind is written as "undefined", which a script can read but JSON can't. This
	// differs from an absent value, which is written as "null".
	const FStrangeValue Strange;
	EXPECT_EQ(TextOf(Strange), "undefined");
}

// How the harness describes a value it read (see OverlayPageHarness.js), built from the value
// itself: strings by their UTF-16 units, numbers by their bits.
std::string Describe(const FJsonTypedValue& Value);

// Writes each UTF-16 unit as four hex digits, separated by commas: "ab" becomes s:0061,0062 and an
// empty text is just "s:". Control characters and lone units thus stay visible, and the
// description fits on one line.
std::string DescribeString(const FString& Text)
{
	std::string Out = "s:";
	for (int32 Index = 0; Index < Text.Len(); ++Index)
	{
		// The longest piece is a comma, four digits and the terminator, six bytes in all.
		char Unit[8];
		std::snprintf(Unit, sizeof(Unit), "%s%04x", Index == 0 ? "" : ",", static_cast<unsigned>(Text[Index]));
		Out += Unit;
	}
	return Out;
}

// Compares numbers by bit pattern, so a value that loses its last digit on the way through text is
// caught, and 0 differs from -0. For example, 1.0 is n:3ff0000000000000.
std::string DescribeNumber(double Number)
{
	// NaN has many bit patterns, and the one node holds need not match the one here, so all of
	// them share one name.
	if (std::isnan(Number))
	{
		return "n:NaN";
	}
	uint64 Bits = 0;
	std::memcpy(&Bits, &Number, sizeof(Bits));
	char Text[24];
	std::snprintf(Text, sizeof(Text), "n:%016llx", static_cast<unsigned long long>(Bits));
	return Text;
}

// Recurses through arrays and objects. Object members are described in stored order, so the order
// is part of the comparison. JavaScript moves integer-like names to the front, so cases should
// avoid such names.
std::string Describe(const FJsonTypedValue& Value)
{
	switch (static_cast<EJsonTypedValueType>(Value.GetType()))
	{
	case EJsonTypedValueType::None:
	case EJsonTypedValueType::Null:
		return "null";
	case EJsonTypedValueType::String:
	{
		FString Text;
		const uint32 Length = Value.GetLength();
		// The text is copied by length and not up to a terminator, so a U+0000 inside it survives.
		// The UTF-8 bytes are then turned back into UTF-16 units for the description.
		std::string Bytes(Length, '\0');
		Value.CopyString(Bytes.data(), Length);
		return DescribeString(Utf8ToFString(reinterpret_cast<const UTF8CHAR*>(Bytes.data()), static_cast<int32>(Length)));
	}
	case EJsonTypedValueType::Int32:
		// JavaScript has one number type, so integers are described as the double of the same
		// value: the integer 1 and the double 1.0 read alike.
		return DescribeNumber(Value.GetInt32());
	case EJsonTypedValueType::SecondInt32:
		// This kind is read as unsigned: stored bits of -1 are described as 4294967295.
		return DescribeNumber(static_cast<uint32>(Value.GetSecondInt32()));
	case EJsonTypedValueType::Double:
		return DescribeNumber(Value.GetDouble());
	case EJsonTypedValueType::Bool:
		return Value.GetBool() ? "b:true" : "b:false";
	case EJsonTypedValueType::Array:
	{
		std::string Out = "[";
		for (int32 Index = 0; Index < static_cast<int32>(Value.GetLength()); ++Index)
		{
			Out += (Index == 0 ? "" : ",") + Describe(*Value.GetElement(Index));
		}
		return Out + "]";
	}
	case EJsonTypedValueType::Object:
	{
		std::string Out = "{";
		for (int32 Index = 0; Index < static_cast<int32>(Value.GetLength()); ++Index)
		{
			std::string Name(Value.GetFieldNameLength(Index), '\0');
			Value.CopyFieldName(Index, Name.data(), static_cast<uint32>(Name.size()));
			// The field is looked up by terminated text, so a member name in the cases must not
			// contain U+0000.
			Out += (Index == 0 ? "" : ",") + DescribeString(FStringOf(Name)) + ":" + Describe(*Value.GetField(Name.c_str()));
		}
		return Out + "}";
	}
	default:
		return "undefined";
	}
}

// Sends each value's text to node as one line and compares node's description with the one built
// here. This relies on the writer never putting a raw line break inside a literal; the control
// characters case would shift every later line if it did.
TEST(JavascriptTextTest, NodeReadsEveryWrittenValueAsTheValueMeant)
{
	std::u16string Controls;
	for (char16_t Unit = 0; Unit < 0x20; ++Unit)
	{
		Controls.push_back(Unit);
	}
	const std::u16string Separators = u"name\u2028with\u2029separators";
	// The smallest int is spelled -2147483647 - 1 because 2147483648 doesn't fit an int, and
	// negating it would give a wider type. 4.94e-324 is the smallest positive double, the hardest
	// one to keep through text.
	const FJsonTypedValue Cases[] = {
		FJsonTypedValue(FString(Controls.data(), static_cast<int32>(Controls.size()))),
		FJsonTypedValue(FString(u"\"quoted\" and back\\slash \\u0041")),
		FJsonTypedValue(FString(Separators.data(), static_cast<int32>(Separators.size()))),
		FJsonTypedValue(FString(u"\u00e9\U0001F600 surrogates")),
		FJsonTypedValue(1e9),
		FJsonTypedValue(1e-9),
		FJsonTypedValue(-0.1),
		FJsonTypedValue(0.333333333),
		FJsonTypedValue(123456789.5),
		FJsonTypedValue(1.5e300),
		FJsonTypedValue(4.9406564584124654e-324),
		FJsonTypedValue(-2147483647 - 1),
		FJsonTypedValue(true),
		FJsonTypedValue(FJsonNull{}),
		Array({Array({FJsonTypedValue(1), Array({})}), Object({{u"in", Array({FJsonTypedValue(false)})}})}),
		Object({{u"outer", Object({{u"inner", Object({{u"deep\n\u2028", FJsonTypedValue(FString(u"v"))}})}})}, {u"list", Array({FJsonTypedValue(2.5)})}}),
	};
	std::string Input;
	std::vector<std::string> Expected;
	for (const FJsonTypedValue& Case : Cases)
	{
		Input += TextOf(Case) + "\n";
		Expected.push_back(Describe(Case));
	}
	// What JSON cannot say but a script can: NaN and the infinities.
	Input += TextOf(FJsonTypedValue(std::numeric_limits<double>::quiet_NaN())) + "\n";
	Expected.push_back("n:NaN");
	Input += TextOf(FJsonTypedValue(std::numeric_limits<double>::infinity())) + "\n";
	Expected.push_back(DescribeNumber(std::numeric_limits<double>::infinity()));
	Input += TextOf(FJsonTypedValue(-std::numeric_limits<double>::infinity())) + "\n";
	Expected.push_back(DescribeNumber(-std::numeric_limits<double>::infinity()));
	const FStrangeValue Strange;
	Input += TextOf(Strange) + "\n";
	Expected.push_back("undefined");

	const std::vector<std::string> Read = RunNodeHarness("values", Input);
	// Must stop the test on a mismatch, since the loop below indexes Read by the positions of
	// Expected.
	ASSERT_EQ(Read.size(), Expected.size()) << Input;
	for (size_t Index = 0; Index < Expected.size(); ++Index)
	{
		// Cases has 16 entries, while four more lines were added after it. The bound keeps indexes
		// 16 to 19 from reading past the array; for them the message shows Strange's text.
		EXPECT_EQ(Read[Index], Expected[Index]) << "line " << Index << ": " << TextOf(Index < std::size(Cases) ? Cases[Index] : Strange);
	}
}

// A bridge of its own on a platform whose overlay is the fake.
class FTestPageState final : public FBrowserPageState
{
public:
	// Set to the number of creation outcomes seen so far, which lets a test tell which creation a
	// registration came from.
	int32 Value = 0;
};

class JavascriptBridgeTest : public ::testing::Test
{
protected:
	void SetUp() override { Start(std::make_unique<TFakeOverlayFactory<>>()); }
	// Can be called again by a test that wants another factory, once the earlier bridge and
	// platform are released. If the platform can't be created, the assertion returns early and
	// Bridge stays empty.
	void Start(std::unique_ptr<IComponentFactory> Factory)
	{
		// The registry is shared by the whole process and outlives a single test, so it is created
		// only when none exists.
		if (!FAccountIdRegistry::Get())
		{
			FAccountIdRegistry::Create();
		}
		Platform = PlatformTest::Create(ValidPlatformOptions(), std::move(Factory));
		ASSERT_TRUE(Platform);
		Bridge = MakeStrong<FJavascriptBridge>(TWeakRef<IPlatformInterface>(TStrongPtr<IPlatformInterface>(Platform)));
		// The bridge needs a reference to itself, which can be given only after MakeStrong has
		// returned.
		Bridge->BindSelf(Bridge);
		Fake = FakeOverlayOf(*Platform);
	}
	void TearDown() override
	{
		// The bridge goes before the platform it works on. Platform is empty when Start failed,
		// hence the check.
		Bridge.Reset();
		if (Platform)
		{
			ReleasePlatform(Platform);
		}
	}

	// Opens a browser and records the creation outcomes.
	void Open(const char16_t* Url = u"https://pages.test/a")
	{
		Bridge->CreateBrowser(FString(Url), {}, {FOverlayStartupScript{1, FString(u"script")}}, FOverlayDisplaySettings{}, FOverlayPageOptions{},
			FBrowserStateChange([this](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration& Registration, int32 State) {
				States.emplace_back(Registration.BrowserId.HasValue() ? Registration.BrowserId.Get() : -1, State);
			}),
			FBrowserCreated([this](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration& Registration, int32 Result) {
				// A registration without an id is recorded as -1, so a failed creation can be told
				// from any browser the tests use.
				Created.emplace_back(Registration.BrowserId.HasValue() ? Registration.BrowserId.Get() : -1, Result);
				if (Result == 0)
				{
					TStrongPtr<FTestPageState> State = MakeStrong<FTestPageState>();
					// The outcome was appended just above, so the first successful creation gets 1
					// and the second gets 2.
					State->Value = static_cast<int32>(Created.size());
					Registration.PageState = State;
				}
			}));
	}

	// Declared before Platform so that the configuration is in force before SetUp creates the
	// platform and is undone after the other members are destroyed.
	FScopedTestConfig Config{PlatformTest::NoShutdownWaitConfig};
	TStrongPtr<FZelkGamesPlatform> Platform;
	TStrongPtr<FJavascriptBridge> Bridge;
	FFakePlatformOverlay* Fake = nullptr;
	std::vector<std::pair<int64, int32>> Created;
	std::vector<std::pair<int64, int32>> States;
};

TEST_F(JavascriptBridgeTest, ABrowserIsRegisteredWhenTheOverlayAnswersAndHearsItsStates)
{
	Open();
	ASSERT_EQ(Fake->Creations.size(), 1u);
	EXPECT_EQ(Fake->Creations[0].Url, "https://pages.test/a");
	ASSERT_EQ(Fake->Creations[0].Scripts.size(), 1u);
	EXPECT_EQ(Fake->Creations[0].Scripts[0].first, 1);
	// The request has reached the overlay, but its outcome arrives only with the platform's tick.
	EXPECT_TRUE(Created.empty());
	Platform->Tick();
	ASSERT_EQ(Created.size(), 1u);
	const int64 Id = Fake->LastBrowserId();
	EXPECT_EQ(Created[0], std::make_pair(Id, 0));
	FBrowserRegistration* Registration = Bridge->FindBrowser(Id);
	ASSERT_NE(Registration, nullptr);
	ASSERT_NE(Registration->AsPageState<FTestPageState>(), nullptr);

	Fake->RaiseBrowserState(Id, EOverlayBrowserState::LoadComplete);
	// No browser is registered under this id, so its state must not reach the listener; only the
	// first event is recorded, as state 1.
	Fake->RaiseBrowserState(Id + 50, EOverlayBrowserState::LoadComplete);
	EXPECT_EQ(States, (std::vector<std::pair<int64, int32>>{{Id, 1}}));
}

TEST_F(JavascriptBridgeTest, ACreationErrorGetsATemporaryRegistrationWithTheListener)
{
	Fake->CreationError = OverlayErrorNotReady;
	Open();
	Platform->Tick();
	// The callback still runs on an error, with result 1 and a registration that has no id.
	// Nothing is kept in the bridge afterwards.
	EXPECT_EQ(Created, (std::vector<std::pair<int64, int32>>{{-1, 1}}));
	EXPECT_EQ(Bridge->NumBrowsers(), 0);
}

TEST_F(JavascriptBridgeTest, AnAnswerForARegisteredIdReplacesTheOlderRegistration)
{
	// Held answers wait until the test gives them, so both creations are outstanding together and
	// can be answered with the same id, 7.
	Fake->CreationAnswer = FFakePlatformOverlay::EAnswer::Held;
	Open();
	Open();
	Fake->AnswerCreation(0, FCreateBrowserResult(TOneOfIndex<0>{}, int64{7}));
	Fake->AnswerCreation(1, FCreateBrowserResult(TOneOfIndex<0>{}, int64{7}));
	ASSERT_EQ(Bridge->NumBrowsers(), 1);
	FBrowserRegistration* Registration = Bridge->FindBrowser(7);
	ASSERT_NE(Registration, nullptr);
	ASSERT_NE(Registration->AsPageState<FTestPageState>(), nullptr);
	// 2 is the mark of the second creation, which shows that the later answer's registration is
	// the one left.
	EXPECT_EQ(Registration->AsPageState<FTestPageState>()->Value, 2);
}

TEST_F(JavascriptBridgeTest, ReleasingClosesAtOnceOrOnALaterTickAndForgetsTheBrowser)
{
	Open();
	Open();
	Platform->Tick();
	ASSERT_EQ(Bridge->NumBrowsers(), 2);
	// Copied before releasing, because the ids are still needed for comparison after the bridge
	// has forgotten the browsers.
	const TArray<int64> Ids = Bridge->BrowserIds();

	FJavascriptBridge::ReleaseBrowser(*Bridge->FindBrowser(Ids[0]), Platform, /*bImmediate=*/true);
	EXPECT_EQ(Fake->Closes, std::vector<int64>{Ids[0]});
	EXPECT_EQ(Fake->RemovedStateListeners.size(), 1u);
	EXPECT_EQ(Bridge->FindBrowser(Ids[0]), nullptr);

	// Without bImmediate the browser is forgotten at once, but its close and the removal of its
	// state listener wait for the next tick.
	FJavascriptBridge::ReleaseBrowser(*Bridge->FindBrowser(Ids[1]), Platform, /*bImmediate=*/false);
	EXPECT_EQ(Bridge->NumBrowsers(), 0);
	EXPECT_EQ(Fake->Closes.size(), 1u);
	Platform->Tick();
	EXPECT_EQ(Fake->Closes, (std::vector<int64>{Ids[0], Ids[1]}));
	EXPECT_EQ(Fake->RemovedStateListeners.size(), 2u);
}

TEST_F(JavascriptBridgeTest, WithoutAnOverlayCreationAnswersOneAtOnce)
{
	Bridge.Reset();
	ReleasePlatform(Platform);
	Start(MakeDefaultComponentFactory());
	ASSERT_EQ(Fake, nullptr);
	Open();
	// No tick is needed here: with no overlay to ask, result 1 is given within CreateBrowser
	// itself.
	EXPECT_EQ(Created, (std::vector<std::pair<int64, int32>>{{-1, 1}}));
	// A release without an overlay only forgets.
	FBrowserRegistration Loose;
	// This registration was never in the bridge, so the test sees only what the release does to
	// the registration itself: its id is cleared.
	Loose.BrowserId = 5;
	FJavascriptBridge::ReleaseBrowser(Loose, Platform, false);
	Platform->Tick();
	EXPECT_FALSE(Loose.BrowserId.HasValue());
}

TEST_F(JavascriptBridgeTest, PageCallsAreAnsweredByTheirHandlers)
{
	const FJsonTypedValue Receipt = Object({{u"ok", FJsonTypedValue(true)}});
	Bridge->AddObjectMethod(FString(u"purchaseflow"), FString(u"receipt"),
		FJavascriptMethod([](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, const FJavascriptCall& Call) {
			// A method result holds either a result code (alternative 0) or a value for the page
			// (alternative 1). This handler uses only codes, so even its success carries no value.
			return Call.Arguments.Num() == 1 ? FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_Success)
											 : FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_InvalidParameters);
		}));
	Bridge->AddObjectMethod(FString(u"PurchaseFlow"), FString(u"RequestClose"),
		FJavascriptMethod([Receipt](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, const FJavascriptCall&) {
			return FJavascriptMethodResult(TOneOfIndex<1>{}, Receipt);
		}));
	ASSERT_EQ(Bridge->RegisterObjects(*Fake), QNV_Success);
	// Names in another case are one object, shown once with both methods.
	ASSERT_EQ(Fake->Objects.size(), 1u);
	EXPECT_EQ(Fake->Objects[0].Methods.size(), 2u);
	// Registering again succeeds without showing the overlay an object it already has, so the
	// count stays at 1.
	EXPECT_EQ(Bridge->RegisterObjects(*Fake), QNV_Success);
	EXPECT_EQ(Fake->Objects.size(), 1u);

	Open();
	Platform->Tick();
	const int64 Id = Fake->LastBrowserId();
	const TWeakRef<IPlatformInterface> Weak{TStrongPtr<IPlatformInterface>(Platform)};
	FCapturedLogLines Log;
	struct FCase
	{
		const char* Name;
		const char16_t* Method;
		int64 BrowserId;
		int32 Arguments;
		bool bSuccess;
		bool bValue;
	};
	// Methods are called in lower case although one was added as RequestClose, so method names
	// match without regard to case. An unknown method or browser is answered as a failure and not
	// left unanswered.
	const FCase Cases[] = {
		{"accepted without a value", u"receipt", Id, 1, true, false},
		{"refused by the handler", u"receipt", Id, 0, false, false},
		{"a value", u"requestclose", Id, 0, true, true},
		{"unknown method", u"secret", Id, 0, false, false},
		{"unknown browser", u"receipt", Id + 9, 1, false, false},
	};
	for (const FCase& Case : Cases)
	{
		TArray<FJsonTypedValue> Arguments;
		for (int32 Index = 0; Index < Case.Arguments; ++Index)
		{
			Arguments.Add(FJsonTypedValue(FString(u"token-value")));
		}
		const uint64 CallId = Fake->CallPage("purchaseflow", Case.Method, Case.BrowserId, Arguments, Weak);
		ASSERT_FALSE(Fake->CallAnswers.empty()) << Case.Name;
		// The answer is read straight after the call, without a tick, and must carry the id of
		// that call.
		const FFakePlatformOverlay::FCallAnswer& Answer = Fake->CallAnswers.back();
		EXPECT_EQ(Answer.CallId, CallId) << Case.Name;
		EXPECT_EQ(Answer.bSuccess, Case.bSuccess) << Case.Name;
		EXPECT_EQ(Answer.Value.HasValue(), Case.bValue) << Case.Name;
		if (Case.bValue && Answer.Value.HasValue())
		{
			EXPECT_EQ(TextOf(Answer.Value.Get()), R"({"ok":true})") << Case.Name;
		}
	}
	EXPECT_TRUE(Log.Contains("LogQNVOverlay: Warning: Error(QNV_NotFound) processing javascript bridge call: <Redacted>.<Redacted>"))
		<< Log.Text();
	EXPECT_TRUE(Log.Contains("LogQNVOverlay: Warning: Error(QNV_InvalidParameters) processing javascript bridge call: <Redacted>.<Redacted>"))
		<< Log.Text();
	// Page calls can carry tokens, so the log may show the result code but neither the arguments
	// nor the method name the page asked for.
	EXPECT_EQ(Log.Text().find("token-value"), std::string::npos);
	EXPECT_EQ(Log.Text().find("secret"), std::string::npos);
}

TEST_F(JavascriptBridgeTest, AnObjectTheOverlayRefusesStaysUnregistered)
{
	Bridge->AddObjectMethod(FString(u"purchaseflow"), FString(u"receipt"),
		FJavascriptMethod([](const TStrongPtr<IPlatformInterface>&, FBrowserRegistration&, const FJavascriptCall&) {
			return FJavascriptMethodResult(TOneOfIndex<0>{}, QNV_Success);
		}));
	Fake->RegisterResult = 3;
	EXPECT_EQ(Bridge->RegisterObjects(*Fake), QNV_NotConfigured);
	Fake->RegisterResult = 0;
	EXPECT_EQ(Bridge->RegisterObjects(*Fake), QNV_Success);
	// The fake records the refused attempt as well. Two entries therefore show that the object was
	// offered again after the refusal, unlike an accepted one, which is offered once.
	EXPECT_EQ(Fake->Objects.size(), 2u);
}
} // namespace
