// The error registry: every problem found during a run is counted under a
// kind (who found it), a type (how bad it is) and a code (what it is), with up
// to ten sample texts per entry, and summed up in one text at the end. All
// threads of a run report into the one registry of the run object.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Who found the problem (a 32-bit integer at the interfaces). Kinds 0 to 9 and
// 11 are parser kinds, one per reader; 10 is not assigned.
namespace error_kind
{
enum value : int32_t
{
    dpx = 0,
    tiff = 1,
    exr = 2,
    wav = 3,
    aiff = 4,
    avi = 5,
    psd = 6,
    matroska = 7,
    reversibility_data = 8, // the per-track decoder, about stored frame headers
    hashsum = 9,
    unknown = 11,
    file_output = 12,     // intermediate files and the reversibility writer
    file_writer = 13,     // restored files
    output_check = 14,    // restored output against the source
    input_coherency = 15, // files and sequences of the input
    hash_lists = 16,      // computed hashes against hash lists
    count = 17,           // kinds at or above this are not stored
};
}

// How bad the problem is (an unsigned 8-bit value at the interfaces).
namespace error_type
{
enum value : uint8_t
{
    undecodable = 0,  // "Error: undecodable", sets has-errors
    unsupported = 1,  // "Error: unsupported", sets has-errors
    incoherent = 2,   // "Warning: incoherent", sets has-warnings
    invalid = 3,      // "Warning: non-conforming", sets has-warnings
    count = 4,
};
}

// The messages of one kind and type, indexed by code.
struct error_message_table
{
    const char* const* Texts = nullptr;
    size_t Count = 0;
};

template <size_t N>
constexpr error_message_table MessageTable(const char* const (&texts)[N])
{
    return {texts, N};
}

// The messages of one kind, by type; an empty table where the kind has no
// message of that type.
struct error_messages
{
    error_message_table Types[error_type::count];
};

// The message of a code, or null when the kind, type or code has none.
const char* ErrorMessage(int32_t kind, uint8_t type, uint8_t code);
// "DPX", "TIFF", ... for the parser kinds; an empty text for other kinds.
const char* ParserName(int32_t kind);

class errors
{
public:
    struct per_parser
    {
        struct info
        {
            uint64_t Count = 0;
            std::unique_ptr<std::vector<std::string>> Texts; // null until the first text
        };
        std::vector<info> Types[error_type::count]; // indexed by code
    };

    errors() = default;
    ~errors() { Reset(); }
    errors(const errors&) = delete;
    errors& operator=(const errors&) = delete;

    // Counts one report (the reader base does this for parser kinds).
    void Error(int32_t kind, uint8_t type, uint8_t code);
    // Records a sample text beside an entry; does not count. At most ten
    // texts per entry, consecutive duplicates dropped, then "...".
    void Error(int32_t kind, uint8_t type, uint8_t code, const std::string& text);

    // The sample texts of an entry in arrival order, at most ten (without
    // the "..." that says more came); empty when it has none.
    std::vector<std::string> Texts(int32_t kind, uint8_t type, uint8_t code);
    // The summary of everything recorded; empty when nothing ever was.
    std::string ReportText();

    void Reset();
    void ClearErrors() { Reset(); }

    bool HasErrors() const { return HasErrorsFlag.load(); }
    bool HasWarnings() const { return HasWarningsFlag.load(); }

    // The readers of kinds 0 to 6 keep their message tables beside their
    // code and register them here, once, before their first report reaches
    // a summary (an error_messages_registration object in the reader's file
    // does it at start-up). The tables must live until exit. Returns false,
    // registering nothing, for any other kind; a later call replaces an
    // earlier one.
    static bool SetMessages(int32_t kind, const error_messages* messages);

private:
    per_parser::info* Entry(int32_t kind, uint8_t type, uint8_t code);
    void SetFlag(uint8_t type);

    std::vector<per_parser> Kinds; // grown to the highest kind reported + 1
    std::string Report;
    std::atomic<bool> HasErrorsFlag{false};
    std::atomic<bool> HasWarningsFlag{false};
    std::mutex Mutex;
};

// Holds a reader's message tables and registers them when the program
// starts, from the texts of each type the reader has (undecodable and
// unsupported, and non-conforming when given):
//   const error_messages_registration Registration(error_kind::dpx, UndecodableMessages, UnsupportedMessages, InvalidMessages);
// The object must live until exit, as one at namespace scope does.
class error_messages_registration
{
public:
    error_messages_registration(int32_t kind, const error_messages& messages) : messages_(messages)
    {
        errors::SetMessages(kind, &messages_);
    }
    template <size_t U, size_t S>
    error_messages_registration(int32_t kind, const char* const (&undecodable)[U], const char* const (&unsupported)[S])
        : error_messages_registration(kind, error_messages{{MessageTable(undecodable), MessageTable(unsupported), {}, {}}})
    {
    }
    template <size_t U, size_t S, size_t I>
    error_messages_registration(int32_t kind, const char* const (&undecodable)[U], const char* const (&unsupported)[S],
                                const char* const (&invalid)[I])
        : error_messages_registration(kind,
                                      error_messages{{MessageTable(undecodable), MessageTable(unsupported), {}, MessageTable(invalid)}})
    {
    }
    error_messages_registration(const error_messages_registration&) = delete;
    error_messages_registration& operator=(const error_messages_registration&) = delete;

private:
    const error_messages messages_;
};
