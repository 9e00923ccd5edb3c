// Reader of a file of no known format, which the run keeps whole as an
// attachment: in output version 2 its bytes travel inside the reversibility
// data, in version 1 only its size (and MD5 when hashing).
#pragma once

#include "formats/input_base_uncompressed.h"

class unknown : public input_base_uncompressed
{
public:
    unknown();

    std::string Flavor_String() const override { return std::string(); }

protected:
    void ParseBuffer() override;
    void BufferOverflow() override {}
};
