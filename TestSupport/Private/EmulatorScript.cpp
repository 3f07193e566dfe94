/*
 * Builds JSON scripts by joining strings and posts them to the emulator's control endpoint. Each
 * entry of Answers must already be JSON, such as the result of EmulatorRawAnswerJson, because
 * ScriptEmulatorAnswers escapes only the method and the path.
 */
#include "EmulatorScript.h"

#include "EmulatorFetch.h"

#include <cstdio>

std::string EmulatorJsonByteString(const std::string& Bytes)
{
	std::string Json = "\"";
	// The byte must be unsigned: a negative char would widen to eight hex digits in the escape
	// below.
	for (const unsigned char Byte : Bytes)
	{
		if (Byte == '"' || Byte == '\\')
		{
			Json += '\\';
			Json += static_cast<char>(Byte);
		}
		else if (Byte < 0x20 || Byte >= 0x7F)
		{
			char Escape[8];
			std::snprintf(Escape, sizeof(Escape), "\\u%04x", Byte);
			Json += Escape;
		}
		else
		{
			Json += static_cast<char>(Byte);
		}
	}
	return Json + "\"";
}

std::string EmulatorRawAnswerJson(const std::vector<FEmulatorRawPiece>& Pieces, EEmulatorRawEnd End)
{
	std::string Raw;
	for (const FEmulatorRawPiece& Piece : Pieces)
	{
		char Drip[32];
		std::snprintf(Drip, sizeof(Drip), "%.6f", Piece.Drip);
		Raw += (Raw.empty() ? "{\"text\":" : ",{\"text\":") + EmulatorJsonByteString(Piece.Bytes) +
			",\"repeat\":" + std::to_string(Piece.Repeat) + ",\"drip\":" + Drip + "}";
	}
	return "{\"action\":\"raw\",\"raw\":[" + Raw + "],\"raw_end\":\"" + (End == EEmulatorRawEnd::Hang ? "hang" : "close") +
		"\"}";
}

bool ScriptEmulatorAnswers(const FBackendEmulatorState& State, const std::string& Method, const std::string& Path,
	const std::vector<std::string>& Answers, std::string& OutError)
{
	std::string Joined;
	for (const std::string& Answer : Answers)
	{
		Joined += (Joined.empty() ? "" : ",") + Answer;
	}
	const std::string Script = "{\"method\":" + EmulatorJsonByteString(Method) + ",\"path\":" + EmulatorJsonByteString(Path) +
		",\"answers\":[" + Joined + "]}";
	long Status = 0;
	std::string Body;
	if (!FetchFromEmulator(State, "POST", "/__control/script", Script, Status, Body, OutError))
	{
		return false;
	}
	// FetchFromEmulator succeeds on any HTTP status, so a refusal shows up only here.
	if (Status != 200)
	{
		OutError = "the emulator refused the script (" + std::to_string(Status) + "): " + Body;
		return false;
	}
	return true;
}
