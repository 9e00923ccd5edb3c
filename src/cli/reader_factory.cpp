/*
 * Turns a kind number into a new reader that the caller owns, and prints the edit help through
 * short-lived readers built the same way.
 */
#include "cli/reader_factory.h"

#include "formats/aiff.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/exr.h"
#include "formats/psd.h"
#include "formats/tiff.h"
#include "formats/wav.h"

std::unique_ptr<input_base_uncompressed> CreateParser(int32_t kind, errors* registry, const input_base_uncompressed* from)
{
    std::unique_ptr<input_base_uncompressed> reader;
    switch (kind)
    {
    case 0: reader = std::make_unique<dpx>(registry); break;
    case 1: reader = std::make_unique<tiff>(registry); break;
    case 2: reader = std::make_unique<exr>(registry); break;
    case 3: reader = std::make_unique<wav>(registry); break;
    case 4: reader = std::make_unique<aiff>(registry); break;
    case 5: reader = std::make_unique<avi>(registry); break;
    case 6: reader = std::make_unique<psd>(registry); break;
    // Returning here keeps an unknown kind from reaching InitFrom with an empty pointer.
    default: return nullptr;
    }
    if (from)
        reader->InitFrom(*from);
    return reader;
}

int PrintHelpEdit()
{
    // Each kind below RawFormat_KindCount needs its case in CreateParser, because the result is
    // dereferenced without a null test.
    for (int32_t kind = 0; kind < RawFormat_KindCount; ++kind)
        CreateParser(kind, nullptr, nullptr)->HelpEdit();
    return 0;
}
