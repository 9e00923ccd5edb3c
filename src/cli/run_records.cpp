/*
 * Binds parse records to their run and joins video filters.
 */
#include "cli/run_records.h"

#include "cli/core.h"

parse_info::parse_info(core& run_object) : run(&run_object), writer(&run_object.writer) {}

std::string ComposeVideoFilter(const std::string& stream_filter, const std::string& user_filter)
{
    // An empty side adds no comma; "vflip" and "hflip" give "vflip,hflip".
    if (stream_filter.empty())
        return user_filter;
    if (user_filter.empty())
        return stream_filter;
    return stream_filter + "," + user_filter;
}
