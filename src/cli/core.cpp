/*
 * Gives the run object's constructor and virtual destructor their single out-of-line definitions.
 */
#include "cli/core.h"

core::core() = default;

core::~core() = default;
