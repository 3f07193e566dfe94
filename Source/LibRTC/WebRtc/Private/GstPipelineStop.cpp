#include "GstPipelineStop.h"

namespace LibRtc
{
namespace
{
bool IsFactory(GstElement* Element, const char* Name)
{
	GstElementFactory* Factory = gst_element_get_factory(Element);
	return Factory && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory)), Name);
}

// GStreamer's SCTP encoder waits inside its sink pads' chain function until the association's send
// buffer has room. With a peer that no longer acknowledges (gone, or its path cut), that room comes
// only when the association gives up after its retransmissions, minutes later; and stopping the
// encoder deactivates those pads, which waits for the chain to return. A flush-start on each of its
// sink pads ends the wait (the chain returns flushing) and refuses what follows, so the stop goes
// through at once. Nothing is lost that the stop would not discard anyway.
void WakeSctpSenders(GstElement* Pipeline)
{
	GstIterator* Elements = gst_bin_iterate_recurse(GST_BIN(Pipeline));
	GValue Item = G_VALUE_INIT;
	for (bool bDone = false; !bDone;)
	{
		switch (gst_iterator_next(Elements, &Item))
		{
		case GST_ITERATOR_OK:
		{
			GstElement* Element = GST_ELEMENT(g_value_get_object(&Item));
			if (IsFactory(Element, "sctpenc"))
			{
				gst_element_foreach_sink_pad(Element, +[](GstElement*, GstPad* Pad, gpointer) -> gboolean {
					gst_pad_send_event(Pad, gst_event_new_flush_start());
					return TRUE;
				}, nullptr);
			}
			g_value_reset(&Item);
			break;
		}
		case GST_ITERATOR_RESYNC:
			// A pad flushed twice stays flushing: starting over is harmless.
			gst_iterator_resync(Elements);
			break;
		default:
			bDone = true;
			break;
		}
	}
	g_value_unset(&Item);
	gst_iterator_free(Elements);
}
} // namespace

GstStateChangeReturn StopPipeline(GstElement* Pipeline)
{
	WakeSctpSenders(Pipeline);
	return gst_element_set_state(Pipeline, GST_STATE_NULL);
}
} // namespace LibRtc
