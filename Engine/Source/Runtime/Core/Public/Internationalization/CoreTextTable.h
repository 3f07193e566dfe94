// The texts of namespace "Core" that the core itself compares with or shows ("True", "False", "Yes",
// "No", "None"), made once for the whole process on first use. The library's teardown calls
// EnsureCreated without a creation function, so that a table never built by then is never built
// afterwards. Any thread.
#pragma once

#include "CoreTypes.h"
#include "Internationalization/DisplayText.h"

struct FCoreTextTable
{
	FDisplayText TrueText;
	FDisplayText FalseText;
	FDisplayText YesText;
	FDisplayText NoText;
	FDisplayText NoneText;

	using FCreateFunction = void (*)(FCoreTextTable& Table);

	// The first call from any thread runs Create (when given) on the process-wide table and records
	// the table as created; later calls do nothing more. Returns the table when it was built, null
	// when the first call came without a creation function.
	static const FCoreTextTable* EnsureCreated(FCreateFunction Create);
};
