#include "GstPipelineStop.h"

#include <vector>

namespace LibRtc
{
namespace
{
// Every element of the factory Name in Pipeline, at any depth, with a reference each.
std::vector<GstElement*> ElementsOfFactory(GstElement* Pipeline, const char* Name)
{
	std::vector<GstElement*> Found;
	GstIterator* Elements = gst_bin_iterate_recurse(GST_BIN(Pipeline));
	GValue Item = G_VALUE_INIT;
	for (bool bDone = false; !bDone;)
	{
		switch (gst_iterator_next(Elements, &Item))
		{
		case GST_ITERATOR_OK:
		{
			GstElement* Element = GST_ELEMENT(g_value_get_object(&Item));
			GstElementFactory* Factory = gst_element_get_factory(Element);
			if (Factory && g_str_equal(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(Factory)), Name))
			{
				Found.push_back(GST_ELEMENT(gst_object_ref(Element)));
			}
			g_value_reset(&Item);
			break;
		}
		case GST_ITERATOR_RESYNC:
			for (GstElement* Element : Found)
			{
				gst_object_unref(Element);
			}
			Found.clear();
			gst_iterator_resync(Elements);
			break;
		default:
			bDone = true;
			break;
		}
	}
	g_value_unset(&Item);
	gst_iterator_free(Elements);
	return Found;
}

// Every sink pad of Element, with a reference each.
std::vector<GstPad*> SinkPads(GstElement* Element)
{
	std::vector<GstPad*> Pads;
	gst_element_foreach_sink_pad(Element, +[](GstElement*, GstPad* Pad, gpointer Data) -> gboolean {
		static_cast<std::vector<GstPad*>*>(Data)->push_back(GST_PAD(gst_object_ref(Pad)));
		return TRUE;
	}, &Pads);
	return Pads;
}

// Stopping GStreamer's SCTP elements while packets still move through them fails in two ways,
// both on a loaded machine or with a peer that went away:
// - the encoder waits inside its sink pads' chain until the association's send buffer has room.
//   With a peer that no longer acknowledges, that room comes only when the association gives up
//   after its retransmissions, minutes later; and the stop deactivates those pads, which waits for
//   the chain to return.
// - the decoder removes its source pads before its sink pad stops; a received packet still inside
//   its chain then asks for the pad of its stream, cannot have one made, and GStreamer aborts the
//   process on an assertion.
// A flush-start on the sink pads of both ends every wait inside them (their chains return
// flushing) and refuses what comes later. The decoder's sink pad is then deactivated, which waits
// for the packet inside its chain to come out, while its stream pads are still there. Nothing is
// lost that the stop would not discard anyway.
void QuiesceSctp(GstElement* Pipeline)
{
	std::vector<GstPad*> DecoderPads;
	for (const char* Factory : {"sctpenc", "sctpdec"})
	{
		const bool bDecoder = g_str_equal(Factory, "sctpdec");
		for (GstElement* Element : ElementsOfFactory(Pipeline, Factory))
		{
			for (GstPad* Pad : SinkPads(Element))
			{
				gst_pad_send_event(Pad, gst_event_new_flush_start());
				if (bDecoder)
				{
					DecoderPads.push_back(Pad);
				}
				else
				{
					gst_object_unref(Pad);
				}
			}
			gst_object_unref(Element);
		}
	}
	for (GstPad* Pad : DecoderPads)
	{
		gst_pad_set_active(Pad, FALSE);
		gst_object_unref(Pad);
	}
}
} // namespace

GstStateChangeReturn StopPipeline(GstElement* Pipeline)
{
	QuiesceSctp(Pipeline);
	return gst_element_set_state(Pipeline, GST_STATE_NULL);
}
} // namespace LibRtc
