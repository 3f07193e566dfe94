#include "EmulatorFetch.h"

#include <curl/curl.h>

namespace
{
size_t AppendBody(char* Data, size_t Size, size_t Count, void* UserData)
{
	static_cast<std::string*>(UserData)->append(Data, Size * Count);
	return Size * Count;
}
} // namespace

bool FetchFromEmulator(const FBackendEmulatorState& State, const std::string& Method, const std::string& Path,
	const std::string& Body, long& OutStatus, std::string& OutBody, std::string& OutError)
{
	OutStatus = 0;
	OutBody.clear();
	const bool bPlain = State.HttpPort != 0;
	const int Port = bPlain ? State.HttpPort : State.Ports.at("rsa2048");
	const std::string Url = std::string(bPlain ? "http" : "https") + "://127.0.0.1:" + std::to_string(Port) + Path;

	CURL* Easy = curl_easy_init();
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
	curl_easy_cleanup(Easy);
	if (Result != CURLE_OK)
	{
		OutError = Method + " " + Url + ": " + curl_easy_strerror(Result);
		return false;
	}
	return true;
}
