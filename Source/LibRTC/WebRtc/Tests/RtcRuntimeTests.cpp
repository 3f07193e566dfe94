// The layer's start on a machine whose GStreamer registry is missing (a first start, or one after a
// plugin package changed): the registry is rebuilt by loading every plugin installed, and that must
// happen in GStreamer's helper process, not in the game's, where any one of those plugins could
// crash or misbehave as it loads. GStreamer starts once per process: a fresh copy of the program.
#include "GstIncludes.h"
#include "GstRuntime.h"

#include "FreshProcess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace
{
std::string StartWithoutARegistry()
{
	char Directory[] = "/tmp/qnv-gst-registry.XXXXXX";
	if (!mkdtemp(Directory))
	{
		return "no temporary directory\n";
	}
	const std::string Registry = std::string(Directory) + "/registry.bin";
	setenv("GST_REGISTRY", Registry.c_str(), 1);

	FMismatches Mismatches;
	Mismatches.Expect(LibRtc::GstRuntime::Start(), "the runtime did not start without a registry");
	struct stat Status = {};
	Mismatches.Expect(stat(Registry.c_str(), &Status) == 0 && Status.st_size > 0, "no registry was written");

	int Listed = 0;
	std::string Loaded;
	GList* Plugins = gst_registry_get_plugin_list(gst_registry_get());
	for (GList* Item = Plugins; Item; Item = Item->next)
	{
		GstPlugin* Plugin = GST_PLUGIN(Item->data);
		++Listed;
		// Plugins without a file are GStreamer's own, registered by its start.
		if (gst_plugin_get_filename(Plugin) && gst_plugin_is_loaded(Plugin))
		{
			Loaded += std::string(" ") + gst_plugin_get_name(Plugin);
		}
	}
	gst_plugin_list_free(Plugins);
	Mismatches.Expect(Listed > 0, "the rebuilt registry lists no plugin");
	if (!Loaded.empty())
	{
		Mismatches.Lines += "the registry's rebuild loaded plugins into this process:" + Loaded.substr(0, 300) + "\n";
	}

	LibRtc::GstRuntime::Shutdown();
	unlink(Registry.c_str());
	rmdir(Directory);
	return Mismatches.Lines;
}
} // namespace

TEST(RtcRuntime, AMissingRegistryIsRebuiltOutsideTheProcess)
{
	ExpectInFreshProcess(&StartWithoutARegistry);
}
