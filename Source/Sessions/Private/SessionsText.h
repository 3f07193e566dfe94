// Checks of the text the sessions' C face receives, shared by its sources (which compile in one
// batch, so each keeps no copy of its own).
#pragma once

namespace Zelk::Farlink
{
// A missing option text reads as an empty one.
inline bool IsNullOrEmpty(const char* Text)
{
	return Text == nullptr || Text[0] == '\0';
}
} // namespace Zelk::Farlink
