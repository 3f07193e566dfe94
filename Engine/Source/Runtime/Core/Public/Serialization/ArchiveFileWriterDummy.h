// FArchiveFileWriterDummy: a saving archive that stores nothing and only counts: Serialize moves the
// position on by the length, Seek sets it, Tell reports it. Handed out in place of a real writer
// for files that must not be written.
#pragma once

#include "CoreTypes.h"
#include "Serialization/Archive.h"

class FArchiveFileWriterDummy : public FArchive
{
public:
	FString GetArchiveName() const override { return FString(u"FArchiveFileWriterDummy"); }
	int64 Tell() override { return Pos; }
	void Serialize(void* /*Data*/, int64 Length) override { Pos += Length; }
	void Seek(int64 Position) override { Pos = Position; }

private:
	int64 Pos = 0;
};
