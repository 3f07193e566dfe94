// The backend emulator's plain-HTTP listener for the storage benchmarks' rows against it: its
// address read from the state file named by $QNV_BACKEND_EMULATOR_STATE (started with
// Tools/BackendEmulator/run_fixture.sh start DIR --http), and blocking JSON calls to it with
// libcurl. Without such an emulator the address is empty and those rows are skipped.
#pragma once

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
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

inline size_t WriteToBenchFile(char* Data, size_t Size, size_t Count, void* File)
{
	return std::fwrite(Data, Size, Count, static_cast<std::FILE*>(File)) * Size;
}

// The anchor of a download row: libcurl alone on one kept connection, fetching Url into the file
// at Path each iteration; the row is skipped when a fetch fails or its length is not Expected.
inline void DownloadToFileWithCurl(benchmark::State& State, const std::string& Url, const std::string& Path, long Expected)
{
	CURL* Easy = curl_easy_init();
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &WriteToBenchFile);
	for (auto _ : State)
	{
		std::FILE* File = std::fopen(Path.c_str(), "wb");
		curl_easy_setopt(Easy, CURLOPT_WRITEDATA, File);
		const CURLcode Code = curl_easy_perform(Easy);
		const long Length = std::ftell(File);
		std::fclose(File);
		if (Code != CURLE_OK || Length != Expected)
		{
			State.SkipWithError("the anchor's download failed");
			break;
		}
	}
	curl_easy_cleanup(Easy);
	State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * Expected);
}
