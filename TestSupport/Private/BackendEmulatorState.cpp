/*
 * Reads the JSON file named by an environment variable and fills a state object with the
 * emulator's certificate path, ports, pins and service texts. Certificate, ports and pins are
 * required, and a failure is reported through OutError before OutState is touched. The HTTP port
 * and the services are optional.
 */
#include "BackendEmulatorState.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace
{
// Nested member names are joined with dots: an object a holding a member b with the text x stores
// x under a.b. Numbers, booleans, nulls and arrays are dropped.
void CollectTexts(const rapidjson::Value& Value, const std::string& Path, std::map<std::string, std::string>& Out)
{
	if (Value.IsString())
	{
		Out[Path] = Value.GetString();
	}
	else if (Value.IsObject())
	{
		for (const auto& Member : Value.GetObject())
		{
			CollectTexts(Member.value, Path.empty() ? Member.name.GetString() : Path + "." + Member.name.GetString(), Out);
		}
	}
}
} // namespace

bool LoadBackendEmulatorState(FBackendEmulatorState& OutState, std::string& OutError)
{
	const char* Path = std::getenv("QNV_BACKEND_EMULATOR_STATE");
	if (Path == nullptr || *Path == 0)
	{
		OutError = "QNV_BACKEND_EMULATOR_STATE is not set (run through CTest, which starts an emulator for the program)";
		return false;
	}
	// A file that does not open leaves Text empty, and an empty document is a parse error, so it
	// ends in the same message as malformed JSON.
	std::ifstream File(Path);
	std::stringstream Text;
	Text << File.rdbuf();
	rapidjson::Document Document;
	Document.Parse(Text.str().c_str());
	if (Document.HasParseError() || !Document.IsObject() || !Document.HasMember("ca_cert") ||
		!Document["ca_cert"].IsString() || !Document.HasMember("ports") || !Document["ports"].IsObject() ||
		!Document.HasMember("pins") || !Document["pins"].IsObject())
	{
		OutError = std::string("unreadable emulator state in ") + Path;
		return false;
	}
	OutState.CaCertificatePath = Document["ca_cert"].GetString();
	for (const auto& Member : Document["ports"].GetObject())
	{
		if (Member.value.IsInt())
		{
			OutState.Ports[Member.name.GetString()] = Member.value.GetInt();
		}
	}
	for (const auto& Member : Document["pins"].GetObject())
	{
		if (Member.value.IsString())
		{
			OutState.Pins[Member.name.GetString()] = Member.value.GetString();
		}
	}
	if (Document.HasMember("http_port") && Document["http_port"].IsInt())
	{
		OutState.HttpPort = Document["http_port"].GetInt();
	}
	if (Document.HasMember("services"))
	{
		CollectTexts(Document["services"], std::string(), OutState.ServiceValues);
	}
	return true;
}
