// The histories of texts made from a point in time: a date, a time or both, kept as ticks of the
// core's calendar time with the styles, the time zone and the culture they were asked with. The
// output is one fixed pattern per kind whatever the culture, style or zone; those are kept so that
// the text compares, saves and exports as it was made. Like every history, written by the thread
// that loads or rebuilds the text.
#pragma once

#include "Internationalization/TextHistory.h"

enum class EDateTimeStyle : uint8
{
	Default = 0,
	Short = 1,
	Medium = 2,
	Long = 3,
	Full = 4,
};

// The time zone that stands for local time.
inline const TCHAR* LocalTimeZoneName()
{
	return u"Etc/Unknown";
}

// The fields and forms the three kinds share. Stream form, after the type byte: the ticks
// (int64), each style of the kind as a byte (the date style first), the time zone and the culture's
// name (empty for none). Export form: keyword + "_LOCAL" or "_UTC", then "(ticks, EDateTimeStyle::
// name..." + for "_UTC" the quoted zone + the quoted culture name + ")".
class FTextHistory_DateTime : public FTextHistory
{
public:
	FTextHistory_DateTime() = default;
	FTextHistory_DateTime(int64 InDateTime, EDateTimeStyle InDateStyle, EDateTimeStyle InTimeStyle, FString InTimeZone,
						  FCultureRef InTargetCulture);

	// Same ticks, same styles, zones equal ignoring ASCII case and the same culture object.
	bool IsIdenticalTo(const FTextHistory& Other, ETextIdenticalModeFlags Flags) const override;
	FString BuildLocalizedDisplayString() const override;
	FString BuildInvariantDisplayString() const override;
	void Serialize(FBinaryArchiveFormatter& Formatter) override;
	bool StartsWithExportMarker(const TCHAR* Buffer) const override;
	// A tick count that does not fit int64 (a float out of range or not finite, an unsigned value
	// above the int64 range) fails the import.
	const TCHAR* ReadFromExport(const TCHAR* Buffer, const TCHAR* TextNamespace, const TCHAR* PackageNamespace,
								TStrongPtr<FString>& OutDisplayString) override;
	bool WriteToExport(FString& Out, const TStrongPtr<FString>& DisplayString, bool bStripPackageNamespace) const override;

	int64 DateTime = 0;
	// Kept by the date kinds only.
	EDateTimeStyle DateStyle = EDateTimeStyle::Default;
	// Kept by the time kinds only.
	EDateTimeStyle TimeStyle = EDateTimeStyle::Default;
	FString TimeZone;
	FCultureRef TargetCulture;

private:
	const char* Keyword() const;
	const TCHAR* Pattern() const;
	bool HasDateStyle() const;
	bool HasTimeStyle() const;
	FString CultureName() const;
};

// "%Y.%m.%d", "LOCGEN_DATE".
class FTextHistory_AsDate final : public FTextHistory_DateTime
{
public:
	FTextHistory_AsDate() = default;
	FTextHistory_AsDate(int64 InDateTime, EDateTimeStyle InDateStyle, FString InTimeZone, FCultureRef InTargetCulture)
		: FTextHistory_DateTime(InDateTime, InDateStyle, EDateTimeStyle::Default, std::move(InTimeZone),
								std::move(InTargetCulture))
	{
	}
	ETextHistoryType GetType() const override { return ETextHistoryType::AsDate; }
};

// "%H.%M.%S", "LOCGEN_TIME".
class FTextHistory_AsTime final : public FTextHistory_DateTime
{
public:
	FTextHistory_AsTime() = default;
	FTextHistory_AsTime(int64 InDateTime, EDateTimeStyle InTimeStyle, FString InTimeZone, FCultureRef InTargetCulture)
		: FTextHistory_DateTime(InDateTime, EDateTimeStyle::Default, InTimeStyle, std::move(InTimeZone),
								std::move(InTargetCulture))
	{
	}
	ETextHistoryType GetType() const override { return ETextHistoryType::AsTime; }
};

// "%Y.%m.%d-%H.%M.%S", "LOCGEN_DATETIME".
class FTextHistory_AsDateTime final : public FTextHistory_DateTime
{
public:
	using FTextHistory_DateTime::FTextHistory_DateTime;
	ETextHistoryType GetType() const override { return ETextHistoryType::AsDateTime; }
};
