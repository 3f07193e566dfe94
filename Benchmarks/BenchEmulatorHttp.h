// The backend emulator's plain-HTTP listener for the storage benchmarks' rows against it: its
// address read from the state file named by $QNV_BACKEND_EMULATOR_STATE (started with
// Tools/BackendEmulator/run_fixture.sh start DIR --http), and blocking JSON calls to it with
// libcurl. Without such an emulator the address is empty and those rows are skipped.
#pragma once

#include <curl/curl.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

inline size_t AppendToBenchString(char* Data, size_t Size, size_t Count, void* Text)
{
	static_cast<std::string*>(Text)->append(Data, Size * Count);
	return Size * Count;
}

// "http://127.0.0.1:<port>", or empty when no emulator serving plain HTTP is named.
inline std::string EmulatorHttpBase()
{
	const char* Path = std::getenv("QNV_BACKEND_EMULATOR_STATE");
	std::ifstream File(Path != nullptr ? Path : "");
	std::stringstream Text;
	Text << File.rdbuf();
	const std::string State = Text.str();
	const std::string Key = "\"http_port\": ";
	const size_t At = State.find(Key);
	const int Port = At == std::string::npos ? 0 : std::atoi(State.c_str() + At + Key.size());
	return Port > 0 ? "http://127.0.0.1:" + std::to_string(Port) : std::string();
}

// Sends Body (JSON; none for a GET) to Url with a Bearer Token when one is given; the answer's body
// when it is a 200, empty otherwise.
inline std::string CallEmulator(const char* Method, const std::string& Url, const std::string& Body,
	const std::string& Token = std::string())
{
	CURL* Easy = curl_easy_init();
	curl_slist* Headers = curl_slist_append(nullptr, "Content-Type: application/json");
	if (!Token.empty())
	{
		Headers = curl_slist_append(Headers, ("Authorization: Bearer " + Token).c_str());
	}
	std::string Answer;
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, Method);
	curl_easy_setopt(Easy, CURLOPT_HTTPHEADER, Headers);
	if (!Body.empty())
	{
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Body.c_str());
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Body.size()));
	}
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendToBenchString);
	curl_easy_setopt(Easy, CURLOPT_WRITEDATA, &Answer);
	long Status = 0;
	const bool bOk = curl_easy_perform(Easy) == CURLE_OK && curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &Status) == CURLE_OK && Status == 200;
	curl_slist_free_all(Headers);
	curl_easy_cleanup(Easy);
	return bOk ? Answer : std::string();
}

// The text of the first JSON string member Name in Json ("" when absent); the members read here
// hold no escapes.
inline std::string JsonMemberText(const std::string& Json, const std::string& Name)
{
	const size_t At = Json.find("\"" + Name + "\": \"");
	if (At == std::string::npos)
	{
		return std::string();
	}
	const size_t Start = At + Name.size() + 5;
	return Json.substr(Start, Json.find('"', Start) - Start);
}
