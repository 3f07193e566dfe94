#include "EmulatorRequestLog.h"

#include <curl/curl.h>
#include <rapidjson/document.h>

#include <strings.h>

namespace
{
size_t AppendBody(char* Data, size_t Size, size_t Count, void* UserData)
{
	static_cast<std::string*>(UserData)->append(Data, Size * Count);
	return Size * Count;
}

std::string StringMember(const rapidjson::Value& Object, const char* Name)
{
	const auto Found = Object.FindMember(Name);
	return Found != Object.MemberEnd() && Found->value.IsString() ? std::string(Found->value.GetString()) : std::string();
}
} // namespace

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
	const bool bPlain = State.HttpPort != 0;
	const int Port = bPlain ? State.HttpPort : State.Ports.at("rsa2048");
	const std::string Url =
		std::string(bPlain ? "http" : "https") + "://127.0.0.1:" + std::to_string(Port) + "/__control/requests";

	CURL* Easy = curl_easy_init();
	if (Easy == nullptr)
	{
		OutError = "curl_easy_init failed";
		return false;
	}
	std::string Body;
	long Status = 0;
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(Easy, CURLOPT_TIMEOUT, 20L);
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendBody);
	curl_easy_setopt(Easy, CURLOPT_WRITEDATA, static_cast<void*>(&Body));
	if (!bPlain)
	{
		curl_easy_setopt(Easy, CURLOPT_CAINFO, State.CaCertificatePath.c_str());
	}
	const CURLcode Result = curl_easy_perform(Easy);
	curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status);
	curl_easy_cleanup(Easy);
	if (Result != CURLE_OK || Status != 200)
	{
		OutError = "GET " + Url + ": " + curl_easy_strerror(Result) + ", status " + std::to_string(Status);
		return false;
	}

	rapidjson::Document Parsed;
	Parsed.Parse(Body.c_str(), Body.size());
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
