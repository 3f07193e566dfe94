// One stored configuration value: the text as parsed and, when it holds path tokens ("%GAME%",
// "%GAMEDIR%", "%ENGINEDIR%", "%ENGINEUSERDIR%", "%ENGINEVERSIONAGNOSTICUSERDIR%",
// "%APPSETTINGSDIR%"), the text with the tokens replaced. Values are plain data owned by their
// section; the token table is process-wide and belongs to the thread that drives the library.
#pragma once

#include "CoreTypes.h"
#include "Serialization/ArraySerialization.h"
#include "String/FString.h"

struct FConfigValue
{
	// The text exactly as parsed (after unquoting); what the writer writes back.
	FString SavedValue;
	// The text with its path tokens replaced; empty when SavedValue holds no token.
	FString ExpandedValue;
	// A directory token led to a path outside the library's directories: the value reads as empty
	// text, while SavedValue is still written back unchanged.
	bool bPathRefused = false;

	// What every read yields: ExpandedValue when not empty, else SavedValue; the empty text for a
	// refused path.
	const FString& GetValue() const;

	// Equal values have case-sensitively equal saved texts.
	bool operator==(const FConfigValue& Other) const;
};

// A value holding Text, with its tokens expanded.
FConfigValue MakeConfigValue(const FString& Text);

// Fills Value's ExpandedValue from its SavedValue: at each "%" the six tokens are tried in table
// order, case-sensitively. Where a directory token (any but "%GAME%") was replaced, the path that
// starts there (up to a double quote, ",", ")" or white space) must stay inside the library's
// directories (IsConfigPathAllowed); otherwise the value is marked refused and nothing is expanded.
void ExpandConfigValue(FConfigValue& Value);

// Frees the token table's replacement texts; the next expansion builds it again from
// GetConfigDirectories. Shutdown calls it.
void ReleaseConfigPathTokens();

// A value travels as its saved text; a loaded value is expanded again (ExpandConfigValue).
FArchive& operator<<(FArchive& Ar, FConfigValue& Value);

// The text's count at least.
template <>
struct TArchiveMinWireSize<FConfigValue>
{
	static constexpr int64 Value = 4;
};
