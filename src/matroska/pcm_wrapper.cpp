#include "matroska/pcm_wrapper.h"

#include "core/raw_frame.h"

bool pcm_wrapper::Process(const uint8_t* data, size_t size, data_holder* /*holder*/)
{
    if (!output)
        return true;
    output->AssignBufferView(data, size);
    output->Process();
    // The view must not outlive the block.
    output->AssignBufferView(nullptr, 0);
    return false;
}
