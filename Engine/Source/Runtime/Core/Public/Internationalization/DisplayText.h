// Localised text, reduced to what the core needs until the text and localisation code provides the
// full type: a text shows its source string unchanged, whatever its namespace and key. A text points
// at a source string that lives for the whole process (a literal) and owns nothing, so it is cheap to
// copy and needs no teardown. Any thread.
#pragma once

#include "CoreTypes.h"

class FDisplayText
{
public:
	constexpr FDisplayText() = default;

	// The text registered under Namespace and Key with the given source string.
	static constexpr FDisplayText MakeLocalized(const TCHAR* Source, const TCHAR* /*Namespace*/, const TCHAR* /*Key*/)
	{
		FDisplayText Text;
		Text.Source = Source ? Source : QNV_TEXT("");
		return Text;
	}

	// The display string; never null.
	constexpr const TCHAR* ToString() const { return Source; }

private:
	const TCHAR* Source = QNV_TEXT("");
};
