/*
 * Hands byte arrays to the archive's own array operator.
 */
#include "Serialization/BinaryArchiveFormatter.h"

#include "Serialization/ArraySerialization.h"

void FBinaryArchiveFormatter::Serialize(TArray<uint8>& Value)
{
	Archive << Value;
}
