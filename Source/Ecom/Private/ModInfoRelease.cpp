// The release of the mods interface's one record. No mods component exists, but a record of this
// shape is commerce data in the library's allocator, so its release sits with the other commerce
// releases.
#include "EcomRecordCopies.h"
#include "HAL/Heap.h"
#include "qnv_mods.h"

void QNV_Mods_ModInfo_Release(QNV_Mods_ModInfo* ModInfo)
{
	if (!ModInfo)
	{
		return;
	}
	if (ModInfo->Mods)
	{
		for (int32_t Index = 0; Index < ModInfo->ModsCount; ++Index)
		{
			const QNV_Mods_ModEntry& Entry = ModInfo->Mods[Index];
			for (const char* Text : {Entry.NamespaceId, Entry.ItemId, Entry.ArtifactId, Entry.Title, Entry.Version})
			{
				Zelk::Farlink::EcomCopies::FreeText(Text);
			}
		}
		FHeap::Free(ModInfo->Mods);
	}
	FHeap::Free(ModInfo);
}
