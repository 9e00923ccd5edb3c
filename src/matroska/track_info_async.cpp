// The track decoder's asynchronous side: FFV1 frames through the
// decoded-frame queue, the deferred header checks of decoded frames, and the
// end of the queue.
#include <thread>

#include "core/trace.h"
#include "formats/input_base_uncompressed.h"
#include "matroska/track_info.h"
#include "md5/md5_lanes.h"

track_info::~track_info()
{
    WaitAll();
    // Stops and joins the output threads; nothing is in flight any more.
    pending.reset();
    wrapper.reset();
    writer.reset();
    store.reset();
    parser.reset();
    frame.reset();
}

bool track_info::Process_Async(const uint8_t* data, size_t size, data_holder* holder)
{
    if (!frame)
        return true;
    if (!pending)
    {
        pending = std::make_unique<output_pending>(writer.get(), frame.get(), Errors);
        wrapper->sink = pending.get();
        if (pool)
        {
            uint64_t depth_extra = 0;
            const size_t threads = output_pending::Threads_Count(MD5_Lanes_Count(), std::thread::hardware_concurrency(), depth_extra);
            pending->Threads_Start(threads, depth_extra);
        }
    }

    auto item = std::make_unique<output_item>();
    item->has_block_data = store && !store->IsSingleFile();
    bool name_failed = false;
    if (store)
        item->file_name = FileName_Current(&name_failed);
    if (item->has_block_data)
    {
        // A file whose stored bytes cannot be read is reported here, once;
        // its frame is still decoded (later frames may refer to it) but
        // never written.
        item->unreadable = StoredBytes(store->CurrentFrame(), item->pre, item->post, item->in, name_failed);
        item->file_size = store->FileSize();
        if (item->unreadable)
            StoredBytes_Unreadable(item->file_name);
        else
            item->unreadable = Header_Refused(item->file_name, item->pre, item->post, item->in.Size(), item->file_size);
        if (item->file_name.empty() && store->Count() && !name_failed)
            Undecodable(Undecodable_MoreVideoFrames);
        store->NextFrame();
        if (!item->unreadable && (ActionFlags[Action_Quorl] || ActionFlags[Action_Coherency]))
        {
            output_pending::parse_item check;
            check.pre = item->pre;
            check.post = item->post;
            check.in_size = item->in.Size();
            check.file_size = item->file_size;
            check.file_name = item->file_name;
            pending->parse_items.push_back(std::move(check));
            ParseItems(false);
        }
    }
    // Files that follow each other in one output, and every file of an
    // input without a pool, are written in order by the track's own writer.
    item->ordered = !pool || !item->has_block_data || IsCompound();
    const bool has_block_data = item->has_block_data;
    output_item* submitted = pending->Submit(std::move(item), wrapper->FramesInFlight_Max());

    wrapper->frames_remaining = has_block_data ? int64_t(store->RemainingCount()) : -1;
    wrapper->Decode(data, size, holder, submitted->frame.get(), submitted);
    if (!pool)
        pending->WriteWhenReady(submitted);
    return false;
}

void track_info::ParseItems(bool final_call)
{
    while (pending && !pending->parse_items.empty())
    {
        output_pending::parse_item& check = pending->parse_items.front();
        trace::scope span("Parse decoded frame");
        if (parser)
            parser->FileName = check.file_name;
        if (check.file_size != 0 && check.file_size != UINT64_MAX)
        {
            if (parser)
                CheckHeader_Sized(*parser, check.pre, check.post, check.in_size, check.file_size);
        }
        else
        {
            // The file's size is its header, its payload (the size of a
            // decoded frame) and its trailer.
            const uint64_t data_size = pending->FirstFrameSize();
            if (!data_size && !final_call)
                return;
            if (parser)
                parser->Parse(buffer_view(check.pre), check.pre.Size() + data_size + check.post.Size());
        }
        pending->parse_items.pop_front();
    }
}

void track_info::Flush()
{
    if (!pending)
        return;
    if (wrapper)
        wrapper->Flush();
    pending->Flush();
}

void track_info::WaitAll()
{
    if (!pending)
        return;
    pending->WaitAll();
    ParseItems(true);
}
