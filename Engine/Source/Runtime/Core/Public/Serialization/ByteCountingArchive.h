// FByteCountingArchive: a saving archive that stores nothing and adds up what the objects passed
// through it report with CountBytes: the bytes their containers use (NumBytes) and the bytes they
// have allocated (MaxBytes). Serialising an object into it measures the memory behind it without
// writing a stream. One thread at a time, like every archive.
#pragma once

#include "CoreTypes.h"
#include "Serialization/Archive.h"

class FByteCountingArchive : public FArchive
{
public:
	FByteCountingArchive() { SetIsSaving(true); }

	void CountBytes(SIZE_T Num, SIZE_T Max) override
	{
		NumBytes += Num;
		MaxBytes += Max;
	}

	SIZE_T GetNumBytes() const { return NumBytes; }
	SIZE_T GetMaxBytes() const { return MaxBytes; }

private:
	SIZE_T NumBytes = 0;
	SIZE_T MaxBytes = 0;
};
