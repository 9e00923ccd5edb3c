#include "cli/run_records.h"

#include "cli/core.h"

parse_info::parse_info(core& run_object) : run(&run_object), writer(&run_object.writer) {}
