// How a decoder that finishes frames on its own threads gives them back to
// whoever submitted them: the track's decoded-frame queue on the Matroska
// side implements it. Header only, and here with the decoders that call it,
// so that they name nothing of the layers above them.
#pragma once

// The submitter's own record of one frame, handed to the decoder with the
// frame and given back through FrameReady: the decoders never look inside
// it. The submitter's record type derives from it.
struct frame_token
{
};

class raw_frame_ready
{
public:
    virtual ~raw_frame_ready() = default;

    // Called exactly once for every frame submitted to the decoder, with the
    // token it was given, also when the decoder refuses the frame; error: the
    // frame could not be decoded (it is still written, and counted). May be
    // called from any thread, also from inside the submitting call.
    virtual void FrameReady(frame_token* token, bool error) = 0;
};
