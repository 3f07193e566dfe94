#include "Internationalization/CoreTextTable.h"

#include <mutex>

namespace
{
constinit FCoreTextTable GCoreTextTable;
constinit bool GCoreTextTableBuilt = false;
std::once_flag GCoreTextTableOnce;
} // namespace

const FCoreTextTable* FCoreTextTable::EnsureCreated(FCreateFunction Create)
{
	std::call_once(GCoreTextTableOnce, [Create]
	{
		if (Create)
		{
			Create(GCoreTextTable);
			GCoreTextTableBuilt = true;
		}
	});
	return GCoreTextTableBuilt ? &GCoreTextTable : nullptr;
}
