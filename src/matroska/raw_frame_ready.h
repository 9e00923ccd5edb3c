// How a decoder that finishes frames on its own threads gives them back: the
// track's decoded-frame queue (output_pending) implements it. Header only, so
// that the decoders below the Matroska side can call it without linking
// against it.
#pragma once

struct output_item;

class raw_frame_ready
{
public:
    virtual ~raw_frame_ready() = default;

    // Called exactly once for every frame submitted to the decoder, with the
    // item it was given, also when the decoder refuses the frame; error: the
    // frame could not be decoded (it is still written, and counted). May be
    // called from any thread, also from inside the submitting call.
    virtual void FrameReady(output_item* item, bool error) = 0;
};
