/*
 * Looks up the ANALYTICSDISABLECACHING switch on the first call and reuses that answer.
 */
#include "Analytics/AnalyticsCaching.h"

#include "Misc/CommandLine.h"

bool IsAnalyticsCachingDisabled()
{
	static const bool bDisabled = FProcessCommandLineArgs::HasSwitch(u"ANALYTICSDISABLECACHING");
	return bDisabled;
}
