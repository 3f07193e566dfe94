// The library's log as the application sees it: the level tables both ways, the default levels,
// a line that the engine category stops after formatting, SetLogLevel for one category, for all and
// for an invalid one, other categories' lines at a registered logger, and the WebRTC layer's lines.
#include "Logging/CoreLogChannels.h"
#include "Logging/LibRtcLog.h"
#include "Logging/Logger.h"
#include "LogTestSupport.h"

#include "CapturedLogLines.h"
#include "TestText.h"

#include <functional>

#include <gtest/gtest.h>

using namespace LibRtc;

namespace
{
// An argument that counts how often it is turned into text.
struct FCountedText
{
	// The count goes through a pointer, so copies of the argument made on the way to the formatter
	// still add to the test's own counter.
	operator FString() const
	{
		++*Conversions;
		return FString(u"counted");
	}
	int32* Conversions;
};

// A line of an engine category, as any module of the engine writes one.
void WriteEngineLine(FLogChannel& Channel, EVerbosity Verbosity, const TCHAR* Text)
{
	// The channel's verbosity is asked first, so a line it refuses never reaches LogMessage, nor a
	// logger registered behind it.
	if (Channel.Allows(Verbosity))
	{
		::LogMessage(nullptr, 0, Channel.GetName(), Verbosity, u"%s", Text);
	}
}

// This is the service that FLogSettingsRestorer resets, so a logger registered through it does not
// outlast a test that holds a restorer.
TStrongPtr<FLogger> Logger()
{
	return GetService<FLogger>();
}
} // namespace

TEST(LibRtcLogLevels, LevelsAndEngineVerbositiesMapBothWays)
{
	// Only the exact steps from 0 to 600 have a verbosity of their own. Anything else, such as 250
	// or -1, becomes VeryVerbose and is not rounded to a neighbour.
	const std::pair<int32, EVerbosity> ToVerbosity[] = {{0, EVerbosity::NoLogging}, {100, EVerbosity::Fatal}, {200, EVerbosity::Error},
		{300, EVerbosity::Warning}, {400, EVerbosity::Log}, {500, EVerbosity::Verbose}, {600, EVerbosity::VeryVerbose},
		{250, EVerbosity::VeryVerbose}, {-1, EVerbosity::VeryVerbose}, {0x7FFFFFFF, EVerbosity::VeryVerbose}};
	for (const auto& [Level, Verbosity] : ToVerbosity)
	{
		SCOPED_TRACE(Level);
		EXPECT_EQ(LibRtcLogLevelToVerbosity(Level), Verbosity);
	}
	// The way back is not an exact inverse: verbosities 4 and 5 both give 400, and everything from
	// 7 upwards gives 600.
	const std::pair<uint8, int32> ToLevel[] = {{0, 0}, {1, 100}, {2, 200}, {3, 300}, {4, 400}, {5, 400}, {6, 500}, {7, 600}, {8, 600}, {15, 600}};
	for (const auto& [Verbosity, Level] : ToLevel)
	{
		SCOPED_TRACE(Verbosity);
		EXPECT_EQ(VerbosityToLibRtcLogLevel(Verbosity), Level);
	}
}

TEST(LibRtcLog, TheEngineCategoriesSeedTheLevelsAtWarning)
{
	FLogSettingsRestorer Restore;
	for (int32 Index = 0; Index < LogCategoryCount; ++Index)
	{
		if (FLogChannel* Channel = EngineChannelOf(static_cast<ELogCategory>(Index)))
		{
			EXPECT_EQ(Channel->GetDefaultVerbosity(), static_cast<uint8>(EVerbosity::Warning));
			// Earlier changes to a channel would otherwise decide the levels of the state built
			// below.
			Channel->RestoreDefault();
		}
	}
	EXPECT_EQ(EngineChannelOf(ELogCategory::Other), nullptr);
	// Built only after the channels are back at their defaults. Each category then starts at 300,
	// the level for Warning, and so does Other, which has no channel to take it from.
	FLogState Fresh;
	for (int32 Index = 0; Index < LogCategoryCount; ++Index)
	{
		EXPECT_EQ(Fresh.GetLevel(static_cast<ELogCategory>(Index)), 300) << Index;
	}
	FCapturedLogLines Log;
	// Info is beyond level 300 and is dropped, while Warning sits exactly at 300 and passes. The
	// Error line is severe enough for its level, yet stays out because its category, Other, has no
	// engine category.
	LogFormatted(Fresh, ELogLevel::Info, ELogCategory::Core, u"not {0}", u"produced");
	LogFormatted(Fresh, ELogLevel::Warning, ELogCategory::Core, u"written {0}", 7);
	LogFormatted(Fresh, ELogLevel::Error, ELogCategory::Other, u"never written");
	EXPECT_EQ(Log.Lines(), std::vector<std::string>{"LogQNVRTC: Warning: LibRTCCore: written 7"});
}

// A line passes two gates: the library's level before formatting, then the verbosity of LogQNVRTC
// before writing. The conversion count shows which of them stopped it.
TEST(LibRtcLog, ALevelTheEngineCategoryRefusesIsFormattedButNotWritten)
{
	FLogSettingsRestorer Restore;
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::Log));
	int32 Conversions = 0;
	FCapturedLogLines Log;
	// Level 600 lets the line through the first gate, so its argument is converted once;
	// LogQNVRTC, held at Log, then refuses it.
	GetLog().SetLevel(ELogCategory::Core, 600);
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"{0}", FCountedText{&Conversions});
	EXPECT_EQ(Conversions, 1);
	// Level 300 stops the line at the first gate, so the argument is not converted and the count
	// stays at 1.
	GetLog().SetLevel(ELogCategory::Core, 300);
	LogFormatted(GetLog(), ELogLevel::VeryVerbose, ELogCategory::Core, u"{0}", FCountedText{&Conversions});
	EXPECT_EQ(Conversions, 1);
	EXPECT_FALSE(Log.HasLineContaining("counted")) << Log.Text();
}

TEST(LibRtcLog, SetLogLevelMovesTheLevelsAndTheEngineCategories)
{
	FLogSettingsRestorer Restore;
	// Dereferences the channel without a check, so it must not be called for Other, whose channel
	// is null.
	const auto VerbosityOf = [](ELogCategory Category) { return EngineChannelOf(Category)->GetVerbosity(); };

	EXPECT_EQ(Logger()->SetLogLevel(static_cast<int32>(ELogCategory::WebRtc), 500), EResultCode::Success);
	EXPECT_EQ(GetLog().GetLevel(ELogCategory::WebRtc), 500);
	EXPECT_EQ(VerbosityOf(ELogCategory::WebRtc), static_cast<uint8>(EVerbosity::Verbose));
	// The WebRTC sink keeps a level of its own, which has to follow this category; the calls for
	// Other below must leave it at 500.
	EXPECT_EQ(GetWebRtcLogSink().Level.load(), 500);
	// Restore saved the levels before the first change, indexed by category number, with Core at
	// 2. Equality shows that setting one category leaves another alone.
	EXPECT_EQ(GetLog().GetLevel(ELogCategory::Core), Restore.Levels[2]);

	// Other has no engine category: only its level moves.
	EXPECT_EQ(Logger()->SetLogLevel(static_cast<int32>(ELogCategory::Other), 600), EResultCode::Success);
	EXPECT_EQ(GetLog().GetLevel(ELogCategory::Other), 600);
	EXPECT_EQ(GetWebRtcLogSink().Level.load(), 500);

	EXPECT_EQ(Logger()->SetLogLevel(AllLogCategories, 0), EResultCode::Success);
	for (int32 Index = 0; Index < LogCategoryCount; ++Index)
	{
		const auto Category = static_cast<ELogCategory>(Index);
		EXPECT_EQ(GetLog().GetLevel(Category), 0) << Index;
		if (EngineChannelOf(Category))
		{
			EXPECT_EQ(VerbosityOf(Category), static_cast<uint8>(EVerbosity::NoLogging)) << Index;
		}
	}
	EXPECT_EQ(GetWebRtcLogSink().Level.load(), 0);

	// The call for all categories has just set Core to 0, and the complaint about an invalid
	// category is itself a Core line, so without this it would not be written.
	GetLog().SetLevel(ELogCategory::Core, 300);
	for (int32 Invalid : {8, -1, 0x7FFFFFFE})
	{
		SCOPED_TRACE(Invalid);
		FCapturedLogLines Log;
		EXPECT_EQ(Logger()->SetLogLevel(Invalid, 300), EResultCode::InvalidParameters);
		EXPECT_TRUE(Log.Contains("LogQNVRTC: Error: LibRTCCore: The log category '" + std::to_string(Invalid) + "' is invalid")) << Log.Text();
	}
	// The refused calls asked for 300; Rtcp still at 0 shows that none of them was taken as a
	// request for all categories.
	EXPECT_EQ(GetLog().GetLevel(ELogCategory::Rtcp), 0);
}

TEST(LibRtcLog, TheRegisteredLoggerGetsTheEngineLinesByCategory)
{
	FLogSettingsRestorer Restore;
	FLoggerLines Received;
	EXPECT_EQ(Logger()->RegisterLogger([&Received](int32 Category, int32 Level, const FString& Text) {
		// Lines without the marker are ignored, so whatever else is logged meanwhile cannot
		// disturb the exact comparison below.
		const std::string Line = Utf8Of(Text);
		if (Line.find("marker") != std::string::npos)
		{
			// Received is held by reference, so the logger must be gone before Received is. The
			// explicit ResetLogger below sees to that, since Restore was declared first and is
			// destroyed later.
			Received.Take(Category, Level, Line);
		}
	}),
		EResultCode::Success);
	// At 300 the Warning line passes and the Log line, which counts as 400, does not. Lowering the
	// level to 200 further down stops a Warning as well.
	GetLog().SetLevel(ELogCategory::Other, 300);
	WriteEngineLine(LogQNV, EVerbosity::Warning, u"other marker 1");
	WriteEngineLine(LogQNV, EVerbosity::Log, u"other marker 2");
	WriteEngineLine(*EngineChannelOf(ELogCategory::Audio), EVerbosity::Error, u"audio marker");
	GetLog().SetLevel(ELogCategory::Other, 200);
	WriteEngineLine(LogQNV, EVerbosity::Warning, u"other marker 3");
	using FLine = FLoggerLines::FLine;
	// Each entry is category number, level and text: 4 is Other and 3 is Audio, and an Error
	// arrives as level 200.
	EXPECT_EQ(Received.Taken(), (std::vector<FLine>{FLine{4, 300, "other marker 1"}, FLine{3, 200, "audio marker"}}));

	// Reset: the do-nothing logger again.
	Logger()->ResetLogger();
	WriteEngineLine(LogQNV, EVerbosity::Error, u"other marker 4");
	// An Error line would still pass level 200, so the unchanged size is due to the reset alone.
	EXPECT_EQ(Received.Taken().size(), 2u);
}

TEST(LibRtcLog, TheLayersLinesArriveAsWebRtcInternalLines)
{
	FLogSettingsRestorer Restore;
	// The engine category is opened fully, so that the sink's mapping and the WebRtc level alone
	// decide what is written.
	LogQNVRTC.SetVerbosity(static_cast<uint8>(EVerbosity::VeryVerbose));
	GetLog().SetLevel(ELogCategory::WebRtc, 600);
	FWebRtcLogSink Sink;
	struct FCase
	{
		std::function<void()> Send;
		const char* Line;
	};
	// The severity picks the verbosity, a tag leaves no mark in the text, a message without
	// severity counts as Verbose, and LS_NONE writes nothing.
	const FCase Cases[] = {
		{[&] { Sink.OnLogMessage("warned", LS_WARNING); }, "LogQNVRTC: Warning: LibRTCWebRTC: (Web-rtc internal): warned"},
		{[&] { Sink.OnLogMessage("failed", LS_ERROR); }, "LogQNVRTC: Error: LibRTCWebRTC: (Web-rtc internal): failed"},
		{[&] { Sink.OnLogMessage("told", LS_INFO); }, "LogQNVRTC: Log: LibRTCWebRTC: (Web-rtc internal): told"},
		{[&] { Sink.OnLogMessage("tagged", LS_WARNING, "tag"); }, "LogQNVRTC: Warning: LibRTCWebRTC: (Web-rtc internal): tagged"},
		{[&] { Sink.OnLogMessage("plain"); }, "LogQNVRTC: Verbose: LibRTCWebRTC: (Web-rtc internal): plain"},
		{[&] { Sink.OnLogMessage("silent", LS_NONE); }, nullptr},
	};
	for (const FCase& Case : Cases)
	{
		FCapturedLogLines Log;
		Case.Send();
		// A null Line stands for no output and must become an empty list, because a std::string
		// cannot be built from a null pointer.
		const std::vector<std::string> Expected = Case.Line ? std::vector<std::string>{Case.Line} : std::vector<std::string>{};
		EXPECT_EQ(Log.Lines(), Expected);
	}
	// At the default level the layer's warnings pass and its information does not.
	GetLog().SetLevel(ELogCategory::WebRtc, 300);
	FCapturedLogLines Log;
	// LS_INFO is written as Log, level 400, so at 300 it is dropped and only the warning is left.
	Sink.OnLogMessage("told", LS_INFO);
	Sink.OnLogMessage("warned", LS_WARNING);
	EXPECT_EQ(Log.Lines(), std::vector<std::string>{"LogQNVRTC: Warning: LibRTCWebRTC: (Web-rtc internal): warned"});
}
