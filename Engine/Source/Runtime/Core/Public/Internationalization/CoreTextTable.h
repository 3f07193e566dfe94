// The texts of namespace "Core" that the core itself compares with or shows ("True", "False", "Yes",
// "No", "None"), made once for the whole process on first use and destroyed by the library's
// teardown. The teardown first calls EnsureCreated without a creation function, so that a table
// never built by then is never built afterwards, then TearDown. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Internationalization/Text.h"

struct FCoreTextTable
{
	FText TrueText;
	FText FalseText;
	FText YesText;
	FText NoText;
	FText NoneText;

	using FCreateFunction = void (*)(FCoreTextTable& Table);

	// The first call from any thread runs Create (when given) on a new process-wide table; later
	// calls do nothing more. Returns the table while it lives, null when the first call came without
	// a creation function or after TearDown.
	static const FCoreTextTable* EnsureCreated(FCreateFunction Create);
	// Destroys the table; it is never made again. No caller may hold it across this call.
	static void TearDown();
};
