/*
 * Builds EBML elements by joining strings: an ID, a variable-length size and the content. Nesting
 * works by passing finished elements as the content of the next, so inner elements are built first
 * and their sizes are known.
 */
#include "support/ebml_builder.h"

namespace test_support
{

std::string EbmlId(uint64_t id)
{
    std::string out;
    int bytes = 1;
    // Stopping at 8 bytes also keeps the shift below 64 bits. An ID of 0 still gives one byte.
    while (bytes < 8 && (id >> (8 * bytes)))
        bytes++;
    for (int i = bytes - 1; i >= 0; i--)
        out += char(id >> (8 * i));
    return out;
}

std::string EbmlSize(uint64_t size, int width)
{
    if (!width)
    {
        if (size == EbmlUnknownSize)
            width = 8;
        else
        {
            width = 1;
            // All value bits one means unknown: a size needs one more byte then.
            while (width < 8 && size >= (uint64_t(1) << (7 * width)) - 1)
                width++;
        }
    }
    uint64_t value = size == EbmlUnknownSize ? (uint64_t(1) << (7 * width)) - 1 : size;
    value |= uint64_t(1) << (7 * width); // the length marker
    std::string out;
    for (int i = width - 1; i >= 0; i--)
        out += char(value >> (8 * i));
    return out;
}

std::string EbmlElement(uint64_t id, const std::string& content, int size_width)
{
    return EbmlId(id) + EbmlSize(content.size(), size_width) + content;
}

std::string EbmlUnknownElement(uint64_t id, const std::string& content)
{
    return EbmlId(id) + EbmlSize(EbmlUnknownSize) + content;
}

std::string EbmlUInt(uint64_t id, uint64_t value, int bytes)
{
    if (!bytes)
    {
        bytes = 1;
        while (bytes < 8 && (value >> (8 * bytes)))
            bytes++;
    }
    std::string content;
    for (int i = bytes - 1; i >= 0; i--)
        content += char(i < 8 ? value >> (8 * i) : 0);
    return EbmlElement(id, content);
}

std::string EbmlStoredPayload(const std::string& bytes)
{
    return std::string(1, char(0x80)) + bytes;
}

} // namespace test_support
