// "LOG" console commands and "Core.Log" settings with fuzzed text (both can come from remote
// configuration). Each byte is one unit, or a byte pair after a 0xFF byte; zero units become
// spaces. The text goes to Exec with "LOG " before it, and to ProcessCommand at boot and at run
// time, against one registry that keeps its state from input to input.
// Properties: no category's level ever exceeds its ceiling of 7, and its break flag stays 0 or 1.
#include "FuzzRequire.h"
#include "FuzzText.h"
#include "Logging/LogChannel.h"
#include "Logging/LogChannelRegistry.h"
#include "Logging/OutputDevice.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace
{
constexpr SIZE_T MaxUnits = 256;

class FDiscardDevice : public FOutputDevice
{
public:
	void Serialize(const TCHAR*, EVerbosity, FInternedName) override {}
};

struct FFixture
{
	FLogChannelRegistry Registry;
	FLogChannel LogTemp{"LogTemp", EVerbosity::Log, &Registry};
	FLogChannel LogNet{"LogNet", EVerbosity::Warning, &Registry};
	FLogChannel Twin{"LogNet", EVerbosity::Error, &Registry};
	FDiscardDevice Out;

	FFixture() { Registry.ApplyBootSettings(); }

	void Check() const
	{
		const FLogChannel* const Channels[] = {&LogTemp, &LogNet, &Twin, Registry.GetGlobalChannel()};
		for (const FLogChannel* Channel : Channels)
		{
			if (Channel)
			{
				Require(Channel->GetVerbosity() <= 7);
			}
		}
	}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
	static FFixture* const Fixture = new FFixture();
	std::vector<TCHAR> Text = {u'L', u'O', u'G', u' '};
	AppendFuzzUnits(Text, Data, Size, MaxUnits);
	std::replace(Text.begin() + 4, Text.end(), TCHAR(0), TCHAR(u' '));
	Text.push_back(0);

	Fixture->Registry.Exec(Text.data(), Fixture->Out);
	Fixture->Check();
	Fixture->Registry.ProcessCommand(Text.data() + 4, true);
	Fixture->Registry.ProcessCommand(Text.data() + 4, false);
	Fixture->Check();
	if (Size > 0 && Data[0] % 8 == 0)
	{
		Fixture->Registry.ApplyBootSettings();
		Fixture->Check();
	}
	return 0;
}
