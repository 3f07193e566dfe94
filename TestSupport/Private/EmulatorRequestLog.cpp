/*
 * Fetches the emulator's request log through its control endpoint, parses the JSON into records
 * and counts the records a predicate accepts. CountEmulatorRequests builds on
 * ReadEmulatorRequestLog, which reports transport, status and parse failures through OutError.
 * UniqueRunMarker stands apart from both and needs no emulator.
 */
#include "EmulatorRequestLog.h"

#include "EmulatorFetch.h"

#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <strings.h>
#include <unistd.h>

namespace
{
// A missing member and one of another type both give an empty string.
std::string StringMember(const rapidjson::Value& Object, const char* Name)
{
	const auto Found = Object.FindMember(Name);
	return Found != Object.MemberEnd() && Found->value.IsString() ? std::string(Found->value.GetString()) : std::string();
}
} // namespace

// Compares names without regard to case. The first match wins when a header is repeated, and an
// absent header reads as empty.
std::string FEmulatorRequestRecord::Header(const std::string& Name) const
{
	for (const auto& [HeaderName, Value] : Headers)
	{
		if (strcasecmp(HeaderName.c_str(), Name.c_str()) == 0)
		{
			return Value;
		}
	}
	return std::string();
}

bool ReadEmulatorRequestLog(const FBackendEmulatorState& State, std::vector<FEmulatorRequestRecord>& OutRecords,
	std::string& OutError)
{
	OutRecords.clear();
	std::string Body;
	long Status = 0;
	if (!FetchFromEmulator(State, "GET", "/__control/requests", std::string(), Status, Body, OutError))
	{
		return false;
	}
	if (Status != 200)
	{
		OutError = "GET /__control/requests: status " + std::to_string(Status);
		return false;
	}

	rapidjson::Document Parsed;
	Parsed.Parse(Body.c_str(), Body.size());
	// The order of the tests matters: looking up a member is valid only on an object, and only a
	// present member can be asked whether it is an array.
	if (Parsed.HasParseError() || !Parsed.IsObject() || !Parsed.HasMember("requests") || !Parsed["requests"].IsArray())
	{
		OutError = "not a request log: " + Body.substr(0, 200);
		return false;
	}
	for (const rapidjson::Value& Entry : Parsed["requests"].GetArray())
	{
		if (!Entry.IsObject())
		{
			continue;
		}
		FEmulatorRequestRecord Record;
		Record.Method = StringMember(Entry, "method");
		Record.Path = StringMember(Entry, "path");
		Record.Query = StringMember(Entry, "query");
		const auto Headers = Entry.FindMember("headers");
		if (Headers != Entry.MemberEnd() && Headers->value.IsArray())
		{
			for (const rapidjson::Value& Pair : Headers->value.GetArray())
			{
				// A malformed pair is dropped while the rest of its record is kept.
				if (Pair.IsArray() && Pair.Size() == 2 && Pair[0].IsString() && Pair[1].IsString())
				{
					Record.Headers.emplace_back(Pair[0].GetString(), Pair[1].GetString());
				}
			}
		}
		OutRecords.push_back(std::move(Record));
	}
	return true;
}

int32 CountEmulatorRequests(const FBackendEmulatorState& State,
	const std::function<bool(const FEmulatorRequestRecord&)>& Counted, std::string& OutError)
{
	std::vector<FEmulatorRequestRecord> Records;
	if (!ReadEmulatorRequestLog(State, Records, OutError))
	{
		// -1 keeps a failed read apart from a log with no matching request, which gives 0.
		return -1;
	}
	int32 Count = 0;
	for (const FEmulatorRequestRecord& Record : Records)
	{
		Count += Counted(Record) ? 1 : 0;
	}
	return Count;
}

std::string UniqueRunMarker(const std::string& Prefix)
{
	static std::atomic<int32> Calls{0};
	// The process id separates parallel runs and the counter separates calls within one clock
	// tick: prefix "run-" in process 321 gives "run-321-1-" plus the tick count on the first call.
	return Prefix + std::to_string(getpid()) + "-" + std::to_string(Calls.fetch_add(1) + 1) + "-"
		+ std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
}
