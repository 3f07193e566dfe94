#include "LwsUrl.h"

#include "String/CharConversion.h"

#include <libwebsockets.h>

namespace
{
// The text between "://" and the path, query or fragment.
std::string AuthorityOf(const std::string& Url)
{
	const size_t Start = Url.find("://");
	if (Start == std::string::npos)
	{
		return std::string();
	}
	const size_t End = Url.find_first_of("/?#", Start + 3);
	return Url.substr(Start + 3, End == std::string::npos ? std::string::npos : End - Start - 3);
}
} // namespace

bool ParseLwsUrl(const FString& Url, FLwsUrl& Out)
{
	Out = FLwsUrl();
	const FWideToUtf8 Utf8Url(*Url, Url.Len());
	const std::string UrlText(Utf8Url.Get(), static_cast<size_t>(Utf8Url.Length()));
	const std::string Authority = AuthorityOf(UrlText);
	if (Authority.empty() || Authority.find('@') != std::string::npos || UrlText.find('\0') != std::string::npos)
	{
		return false;
	}
	// The library's parser cuts the host at the first "/" only: a query or fragment right after the
	// host would become part of it.
	if (UrlText.find_first_of("?#", UrlText.find("://") + 3) < UrlText.find('/', UrlText.find("://") + 3))
	{
		return false;
	}
	std::string Parsed = UrlText;
	const char* Scheme = nullptr;
	const char* Address = nullptr;
	const char* ParsedPath = nullptr;
	int Port = 0;
	if (lws_parse_uri(Parsed.data(), &Scheme, &Address, &Port, &ParsedPath) != 0 || Address == nullptr || Address[0] == 0)
	{
		return false;
	}
	// The library reads a host in brackets up to the closing bracket wherever it is: a host that
	// is not inside the authority would be one the allow-list never judged.
	if (Authority.find(Address) == std::string::npos)
	{
		return false;
	}
	Out.Scheme = Scheme != nullptr ? Scheme : "";
	Out.Host = Address;
	Out.Port = Port;
	Out.Path = ParsedPath != nullptr ? ParsedPath : "";
	if (Out.Path.empty() || Out.Path[0] != '/')
	{
		Out.Path.insert(Out.Path.begin(), '/');
	}
	return true;
}
