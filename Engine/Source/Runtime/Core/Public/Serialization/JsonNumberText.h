// The text of numbers as JSON values. Pure functions; any thread.
#pragma once

#include "CoreTypes.h"

class FString;

// "null" for an infinity or NaN (JSON has no text for them); beyond +-1e15 (as a float) the
// scientific "%.9e" text of the value; otherwise FString::FloatToText of it ("2.0", "0.5").
FString FloatToJsonText(float Value);
