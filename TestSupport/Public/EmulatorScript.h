// Scripted answers of the backend emulator (POST /__control/script), sent with libcurl directly as
// EmulatorFetch.h does, for tests that need the emulator to answer a path in a way of their choice:
// an answer's JSON as Tools/BackendEmulator/README.md describes it, and raw answers (bytes written
// on the connection as given, in place of a response) built here. Blocking; any thread.
#pragma once

#include "BackendEmulatorState.h"
#include "CoreTypes.h"

#include <string>
#include <vector>

// One piece of a raw answer: Bytes written Repeat times over, each byte after Drip seconds when
// that is not 0.
struct FEmulatorRawPiece
{
	std::string Bytes;
	int64 Repeat = 1;
	double Drip = 0.0;
};

// What a raw answer does after its pieces: close the connection, or hold it open until the
// emulator's next reset.
enum class EEmulatorRawEnd : uint8
{
	Close,
	Hang,
};

// A raw answer as the control interface reads it.
std::string EmulatorRawAnswerJson(const std::vector<FEmulatorRawPiece>& Pieces, EEmulatorRawEnd End);

// Text as a JSON string literal whose characters are the bytes' values, U+0000 to U+00FF (how the
// emulator reads a raw piece; plain ASCII text reads as itself).
std::string EmulatorJsonByteString(const std::string& Bytes);

// Queues Answers (JSON answers, in order) for the next requests with Method ("*" for any) to Path;
// false (with the emulator's reason) when the emulator refused them or could not be reached.
bool ScriptEmulatorAnswers(const FBackendEmulatorState& State, const std::string& Method, const std::string& Path,
	const std::vector<std::string>& Answers, std::string& OutError);
