#include "EmulatorFetch.h"

#include <curl/curl.h>

#include <utility>

namespace
{
size_t AppendBody(char* Data, size_t Size, size_t Count, void* UserData)
{
	static_cast<std::string*>(UserData)->append(Data, Size * Count);
	return Size * Count;
}

// One header line "Name: value\r\n" into the list; the status line and the blank line are not
// headers.
size_t AppendHeader(char* Data, size_t Size, size_t Count, void* UserData)
{
	const std::string Line(Data, Size * Count);
	const size_t Colon = Line.find(':');
	if (Colon != std::string::npos && !Line.starts_with("HTTP/"))
	{
		const size_t ValueStart = Line.find_first_not_of(" \t", Colon + 1);
		const size_t ValueEnd = Line.find_last_not_of("\r\n");
		std::string Value = ValueStart == std::string::npos || ValueEnd == std::string::npos || ValueEnd < ValueStart
			? std::string()
			: Line.substr(ValueStart, ValueEnd - ValueStart + 1);
		static_cast<std::vector<std::pair<std::string, std::string>>*>(UserData)->emplace_back(Line.substr(0, Colon), std::move(Value));
	}
	return Size * Count;
}

// The calling thread's handle for the emulator of State, reset to its defaults. It outlives the call
// so that the next one reuses its connection: a scenario makes tens of control calls, and under the
// sanitizers each TLS handshake and each load of the CA file costs more than the call's own work.
// Another emulator (each has a CA file of its own) gets a fresh handle, so that no call can reach
// an earlier emulator over a connection kept open to the same address, as in a scenario that moves
// to another network namespace.
CURL* ReusableHandle(const FBackendEmulatorState& State)
{
	struct FHandle
	{
		CURL* Easy = nullptr;
		std::string Emulator;
		~FHandle() { curl_easy_cleanup(Easy); }
	};
	thread_local FHandle Handle;
	if (Handle.Easy == nullptr || Handle.Emulator != State.CaCertificatePath)
	{
		curl_easy_cleanup(Handle.Easy);
		Handle.Easy = curl_easy_init();
		Handle.Emulator = State.CaCertificatePath;
		return Handle.Easy;
	}
	curl_easy_reset(Handle.Easy);
	return Handle.Easy;
}
} // namespace

bool FetchFromEmulator(const FBackendEmulatorState& State, const std::string& Method, const std::string& Path,
	const std::string& Body, long& OutStatus, std::string& OutBody, std::string& OutError,
	std::vector<std::pair<std::string, std::string>>* OutHeaders)
{
	OutStatus = 0;
	OutBody.clear();
	if (OutHeaders)
	{
		OutHeaders->clear();
	}
	const bool bPlain = State.HttpPort != 0;
	const int Port = bPlain ? State.HttpPort : State.Ports.at("rsa2048");
	const std::string Url = std::string(bPlain ? "http" : "https") + "://127.0.0.1:" + std::to_string(Port) + Path;

	CURL* Easy = ReusableHandle(State);
	if (Easy == nullptr)
	{
		OutError = "curl_easy_init failed";
		return false;
	}
	curl_easy_setopt(Easy, CURLOPT_URL, Url.c_str());
	curl_easy_setopt(Easy, CURLOPT_CUSTOMREQUEST, Method.c_str());
	curl_easy_setopt(Easy, CURLOPT_NOSIGNAL, 1L);
	curl_easy_setopt(Easy, CURLOPT_TIMEOUT, 20L);
	curl_easy_setopt(Easy, CURLOPT_WRITEFUNCTION, &AppendBody);
	curl_easy_setopt(Easy, CURLOPT_WRITEDATA, static_cast<void*>(&OutBody));
	if (OutHeaders)
	{
		curl_easy_setopt(Easy, CURLOPT_HEADERFUNCTION, &AppendHeader);
		curl_easy_setopt(Easy, CURLOPT_HEADERDATA, static_cast<void*>(OutHeaders));
	}
	if (!Body.empty())
	{
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDS, Body.c_str());
		curl_easy_setopt(Easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(Body.size()));
	}
	if (!bPlain)
	{
		curl_easy_setopt(Easy, CURLOPT_CAINFO, State.CaCertificatePath.c_str());
	}
	const CURLcode Result = curl_easy_perform(Easy);
	curl_easy_getinfo(Easy, CURLINFO_RESPONSE_CODE, &OutStatus);
	if (Result != CURLE_OK)
	{
		OutError = Method + " " + Url + ": " + curl_easy_strerror(Result);
		return false;
	}
	return true;
}
