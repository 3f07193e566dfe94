#include "RtcLogging.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace LibRtc
{
namespace
{
struct FSinkEntry
{
	LogSink* Sink;
	LoggingSeverity MinSeverity;
};

// The sinks of the whole process. Never destroyed: GStreamer's threads may log while the process
// exits, after static destructors have run.
struct FSinks
{
	std::mutex Mutex;
	std::vector<FSinkEntry> Entries;
	std::atomic<int> DebugThreshold{LS_NONE};
	std::atomic<int> MinSeverity{LS_NONE};

	void Recompute()
	{
		int Min = DebugThreshold.load();
		for (const FSinkEntry& Entry : Entries)
		{
			Min = std::min(Min, static_cast<int>(Entry.MinSeverity));
		}
		MinSeverity.store(Min);
	}
};

FSinks& GetSinks()
{
	static FSinks* Sinks = new FSinks();
	return *Sinks;
}
} // namespace

void LogMessage::AddLogToStream(LogSink* Sink, LoggingSeverity MinSeverity)
{
	FSinks& Sinks = GetSinks();
	std::lock_guard Lock(Sinks.Mutex);
	Sinks.Entries.push_back({Sink, MinSeverity});
	Sinks.Recompute();
}

void LogMessage::RemoveLogToStream(LogSink* Sink)
{
	FSinks& Sinks = GetSinks();
	std::lock_guard Lock(Sinks.Mutex);
	std::erase_if(Sinks.Entries, [Sink](const FSinkEntry& Entry) { return Entry.Sink == Sink; });
	Sinks.Recompute();
}

void LogMessage::LogToDebug(LoggingSeverity MinSeverity)
{
	FSinks& Sinks = GetSinks();
	std::lock_guard Lock(Sinks.Mutex);
	Sinks.DebugThreshold.store(MinSeverity);
	Sinks.Recompute();
}

LoggingSeverity LogMessage::GetLogToDebug()
{
	return static_cast<LoggingSeverity>(GetSinks().DebugThreshold.load());
}

LoggingSeverity LogMessage::GetMinLogSeverity()
{
	return static_cast<LoggingSeverity>(GetSinks().MinSeverity.load());
}

void LogMessage::Log(LoggingSeverity Severity, const std::string& Text)
{
	FSinks& Sinks = GetSinks();
	if (Severity < Sinks.MinSeverity.load(std::memory_order_relaxed) || Severity >= LS_NONE)
	{
		return;
	}
	// Sinks are called under the lock so that RemoveLogToStream returning means the sink is no
	// longer called; a sink must therefore not log back into the layer.
	std::lock_guard Lock(Sinks.Mutex);
	for (const FSinkEntry& Entry : Sinks.Entries)
	{
		if (Severity >= Entry.MinSeverity)
		{
			Entry.Sink->OnLogMessage(Text, Severity);
		}
	}
}

namespace
{
bool IsValueEnd(char Character)
{
	return Character == ' ' || Character == '\t' || Character == '\r' || Character == '\n' || Character == '"' ||
		Character == '\'' || Character == ',' || Character == ';' || Character == '&' || Character == ')';
}

std::string ToLower(const std::string& Text)
{
	std::string Result = Text;
	for (char& Character : Result)
	{
		Character = static_cast<char>(std::tolower(static_cast<unsigned char>(Character)));
	}
	return Result;
}

// A PEM private-key block, whole or cut off at the line's end.
void RedactPemKeys(std::string& Text)
{
	size_t Search = 0;
	while ((Search = Text.find("-----BEGIN ", Search)) != std::string::npos)
	{
		const size_t LabelEnd = Text.find("-----", Search + 11);
		if (LabelEnd == std::string::npos)
		{
			return;
		}
		const std::string Label = Text.substr(Search + 11, LabelEnd - Search - 11);
		if (Label.find("PRIVATE KEY") == std::string::npos)
		{
			Search = LabelEnd;
			continue;
		}
		const std::string EndMarker = "-----END " + Label + "-----";
		const size_t End = Text.find(EndMarker, LabelEnd);
		const size_t Stop = End == std::string::npos ? Text.size() : End + EndMarker.size();
		Text.replace(Search, Stop - Search, "<Redacted>");
		Search += 10;
	}
}

// "ice-pwd:xxx", "pwd=xxx", "password 'xxx'", "credential: xxx": the value goes.
void RedactKeywordValues(std::string& Text)
{
	static constexpr const char* Keywords[] = {"pwd", "password", "passwd", "credential"};
	for (const char* Keyword : Keywords)
	{
		const size_t KeywordLength = std::strlen(Keyword);
		size_t Search = 0;
		for (;;)
		{
			const std::string Lower = ToLower(Text);
			const size_t Found = Lower.find(Keyword, Search);
			if (Found == std::string::npos)
			{
				break;
			}
			size_t Position = Found + KeywordLength;
			while (Position < Text.size() && (Text[Position] == '"' || Text[Position] == '\''))
			{
				++Position;
			}
			if (Position >= Text.size() || (Text[Position] != ':' && Text[Position] != '=' && Text[Position] != ' '))
			{
				Search = Found + KeywordLength;
				continue;
			}
			++Position;
			while (Position < Text.size() && (Text[Position] == ' ' || Text[Position] == '"' || Text[Position] == '\''))
			{
				++Position;
			}
			size_t End = Position;
			while (End < Text.size() && !IsValueEnd(Text[End]))
			{
				++End;
			}
			if (End > Position && Text.compare(Position, End - Position, "<Redacted>") != 0)
			{
				Text.replace(Position, End - Position, "<Redacted>");
			}
			Search = Position + 10;
		}
	}
}

// "scheme://user:password@host": the user information goes.
void RedactUserInfo(std::string& Text)
{
	size_t Search = 0;
	while ((Search = Text.find("://", Search)) != std::string::npos)
	{
		const size_t Start = Search + 3;
		size_t Position = Start;
		while (Position < Text.size() && Text[Position] != '@' && Text[Position] != '/' && Text[Position] != ' ' &&
			Text[Position] != '\n')
		{
			++Position;
		}
		if (Position < Text.size() && Text[Position] == '@' && Position > Start)
		{
			Text.replace(Start, Position - Start, "<Redacted>");
			Position = Start + 10;
		}
		Search = Position;
	}
}
} // namespace

namespace
{
constexpr size_t MinSecretLength = 4;

// The secrets of the open connections, each with the number of connections that hold it. Never
// destroyed, as the sinks: GStreamer's threads may log while the process exits.
struct FSecrets
{
	std::mutex Mutex;
	std::vector<std::pair<std::string, int>> Entries;
};

FSecrets& GetSecrets()
{
	static FSecrets* Secrets = new FSecrets();
	return *Secrets;
}

// Every known secret goes, longest first, so that one that holds another is replaced whole.
void RedactKnownSecrets(std::string& Text)
{
	FSecrets& Secrets = GetSecrets();
	std::lock_guard Lock(Secrets.Mutex);
	for (const auto& [Secret, Count] : Secrets.Entries)
	{
		size_t Search = 0;
		while ((Search = Text.find(Secret, Search)) != std::string::npos)
		{
			Text.replace(Search, Secret.size(), "<Redacted>");
			Search += 10;
		}
	}
}
} // namespace

void AddRtcLogSecret(const std::string& Secret)
{
	if (Secret.size() < MinSecretLength)
	{
		return;
	}
	FSecrets& Secrets = GetSecrets();
	std::lock_guard Lock(Secrets.Mutex);
	for (auto& Entry : Secrets.Entries)
	{
		if (Entry.first == Secret)
		{
			++Entry.second;
			return;
		}
	}
	const auto At = std::find_if(Secrets.Entries.begin(), Secrets.Entries.end(),
		[&](const std::pair<std::string, int>& Entry) { return Entry.first.size() < Secret.size(); });
	Secrets.Entries.insert(At, {Secret, 1});
}

void RemoveRtcLogSecret(const std::string& Secret)
{
	FSecrets& Secrets = GetSecrets();
	std::lock_guard Lock(Secrets.Mutex);
	for (auto Entry = Secrets.Entries.begin(); Entry != Secrets.Entries.end(); ++Entry)
	{
		if (Entry->first == Secret)
		{
			if (--Entry->second == 0)
			{
				Secrets.Entries.erase(Entry);
			}
			return;
		}
	}
}

std::string RedactRtcLogLine(const std::string& Line)
{
	std::string Text = Line;
	RedactKnownSecrets(Text);
	RedactPemKeys(Text);
	RedactUserInfo(Text);
	RedactKeywordValues(Text);
	return Text;
}
} // namespace LibRtc
