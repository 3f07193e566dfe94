/* Mods: the record of a title's installed mods. No mods service runs in this library, so
 * QNV_Platform_GetModsInterface answers null; QNV_Mods_ModInfo_Release frees a record the library
 * handed out and is the one function here that works on data. */
#ifndef QNV_MODS_H
#define QNV_MODS_H

#include "qnv_common.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One mod. Every text is UTF-8 owned by the record, null when absent. */
#define QNV_MODS_MODENTRY_API_LATEST 1
typedef struct QNV_Mods_ModEntry
{
	int32_t ApiVersion;
	const char* NamespaceId;
	const char* ItemId;
	const char* ArtifactId;
	const char* Title;
	const char* Version;
} QNV_Mods_ModEntry;

/* ModsCount entries at Mods. Freed, entries and texts with it, by QNV_Mods_ModInfo_Release. */
#define QNV_MODS_MODINFO_API_LATEST 1
typedef struct QNV_Mods_ModInfo
{
	int32_t ApiVersion;
	int32_t ModsCount;
	QNV_Mods_ModEntry* Mods;
} QNV_Mods_ModInfo;

/* Frees the five texts of each of ModsCount entries, the entries and the record; null does
 * nothing. */
QNV_API void QNV_CALL QNV_Mods_ModInfo_Release(QNV_Mods_ModInfo* ModInfo);

#ifdef __cplusplus
}
#endif

#endif
