#include "Registry/VideoFrameService.h"

namespace LibRtc
{
template <>
void BuildService<FVideoFrameService>(TStrongPtr<FVideoFrameService>& Slot)
{
	Slot = MakeStrong<FVideoFrameService>();
}
} // namespace LibRtc
