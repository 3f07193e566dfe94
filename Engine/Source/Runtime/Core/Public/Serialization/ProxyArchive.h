// FProxyArchive: an archive that passes its reads and writes to an inner archive, so a subclass can
// change a few operations (transform bytes, count them) and leave the rest to the archive it wraps.
// A proxy starts with the inner archive's direction, versions, limits, properties and custom
// versions, and links itself into the inner archive's chain: SetError on any archive of the chain
// marks the inner archive and every proxy after it. Flags and versions set on the proxy stay its
// own. A proxy must be destroyed before its inner archive.
#pragma once

#include "CoreTypes.h"
#include "Serialization/Archive.h"

class FProxyArchive : public FArchive
{
public:
	explicit FProxyArchive(FArchive& InInner);
	~FProxyArchive() override;

	FArchive& GetInnermostArchive() override { return Inner.GetInnermostArchive(); }
	void CountBytes(SIZE_T Num, SIZE_T Max) override { Inner.CountBytes(Num, Max); }
	FString GetArchiveName() const override { return Inner.GetArchiveName(); }
	int64 Tell() override { return Inner.Tell(); }
	int64 TotalSize() override { return Inner.TotalSize(); }
	bool AtEnd() override { return Inner.AtEnd(); }
	FCustomVersionContainer& GetCustomVersions() override { return Inner.GetCustomVersions(); }
	void SetCustomVersions(const FCustomVersionContainer& Versions) override { Inner.SetCustomVersions(Versions); }
	void ResetCustomVersions() override { Inner.ResetCustomVersions(); }
	void SetCurrentProperty(FProperty* Property) override
	{
		FArchive::SetCurrentProperty(Property);
		Inner.SetCurrentProperty(Property);
	}
	void SetPropertyChain(const FArchivePropertyChain* Chain, FProperty* Override = nullptr) override
	{
		FArchive::SetPropertyChain(Chain, Override);
		Inner.SetPropertyChain(Chain, Override);
	}
	void SerializeName(FInternedName& Name) override { Inner.SerializeName(Name); }
	void SerializeText(FText& Text) override { Inner.SerializeText(Text); }
	void Serialize(void* Data, int64 Length) override { Inner.Serialize(Data, Length); }
	void SerializeBits(void* Data, int64 LengthInBits) override { Inner.SerializeBits(Data, LengthInBits); }
	void SerializeInt(uint32& Value, uint32 Max) override { Inner.SerializeInt(Value, Max); }
	void SerializePackedInt(uint32& Value) override { Inner.SerializePackedInt(Value); }
	void Seek(int64 Position) override { Inner.Seek(Position); }
	bool IsProxyOf(FArchive* Other) const override { return Inner.IsProxyOf(Other); }
	bool Precache(int64 Offset, int64 Size) override { return Inner.Precache(Offset, Size); }
	void FlushCache() override { Inner.FlushCache(); }
	void Flush() override { Inner.Flush(); }
	bool Close() override { return Inner.Close(); }
	void PushProperty(FProperty* Property, bool bFlag) override { Inner.PushProperty(Property, bFlag); }
	void PopProperty(FProperty* Property, bool bFlag) override { Inner.PopProperty(Property, bFlag); }

protected:
	FArchive& Inner;
};
