// What the application reads of a session's description: the details built from a session the
// backend answered, the public copies of the description and its attributes (each a new record
// from the library's allocator, freed by the release functions of the C interface), and the
// conversion of the application's attribute data into a value.
//
// Plain functions of the ticking thread.
#pragma once

#include "Backend/SessionsModels.h"
#include "Sessions/SessionModel.h"
#include "Templates/StrongPtr.h"
#include "qnv_sessions.h"

namespace Zelk::Farlink
{
// A new details object with the model applied, for the search results, invites and sessions the
// system UI announced.
TStrongPtr<FSessionDetails> MakeSessionDetailsFromModel(const FSessionModel& Model);

// A new info record (with its settings record) describing Details; texts are new UTF-8 copies,
// an empty text an empty string; null when out of memory. Released with ReleaseSessionDetailsInfo.
QNV_SessionDetails_Info* CopySessionDetailsInfo(const FSessionDetails& Details);

// A new attribute record of the entry under Key; QNV_UnexpectedError, Out null, for a value of
// another kind. Released with ReleaseSessionDetailsAttribute.
QNV_EResult CopySessionAttribute(const FString& Key, const FAttributeEntry& Entry, QNV_SessionDetails_Attribute** Out);

// The value of the application's attribute data: QNV_InvalidParameters, Out untouched, for a value
// type outside 0 to 3. Version, key and empty texts are the callers' checks.
QNV_EResult SessionAttributeValueFromPublic(const QNV_Sessions_AttributeData& Data, FAttributeValue& Out);
} // namespace Zelk::Farlink
