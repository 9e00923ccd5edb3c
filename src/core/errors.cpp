/*
 * Collects problem reports from several threads and turns them into one text. A report goes
 * through Entry, which grows the storage to reach its slot, and then raises the error or warning
 * flag; ReportText later walks the slots in order and looks up the wording. One mutex guards the
 * slots and the report text, while the flags are atomic and can be read without it. The mutex is
 * not recursive, so a method that locks it must not call another that does. Message tables sit
 * outside the registry object and survive Reset.
 */
#include "core/errors.h"

namespace
{

// In these tables the position of a text is its code, so an entry inserted or removed in the
// middle changes the meaning of the codes after it.
const char* const Matroska_Undecodable[] = {
    "file smaller than expected",
    "segment size is set as unknown, maybe due to partial encoding",
    "segment end offset is bigger than file size, maybe due to truncated file",
    "Unreadable output file header",
    "INKwashed reversibility data (path separator other than / is not supported)",
    "INKwashed reversibility data (version not supported)",
    "CRC-32 mismatch (damaged file)",
    "element bigger than its parent (damaged file)",
    "block that no track can take (damaged file)",
    "INKwashed reversibility data (damaged, does not add up)",
};

const char* const ReversibilityData_Undecodable[] = {
    "Unreadable frame header",
    "More video frames in source content than saved frame headers",
};

const char* const FileOutput_Undecodable[] = {
    "cannot create directory",
    "cannot create file",
    "file already exists",
    "cannot write to the file",
    "cannot remove file",
    "file is becoming too big",
    "container file (must be the only one and come before any track)",
    "cannot read the first-pass reversibility data",
};

const char* const FileWriter_Undecodable[] = {
    "cannot create directory",
    "cannot create file",
    "file already exists",
    "cannot write in the file",
    "cannot seek in the file",
    "file not restored (incomplete or not exact: not written under its name)",
};

const char* const OutputCheck_Undecodable[] = {
    "files are not same",
    "missing attachments in compressed file",
    "extra attachments in compressed file",
    "missing attachments in source (extra attachments in compressed file)",
    "extra attachments in source (missing attachments in compressed file)",
    "missing frame in compressed file",
    "extra frame in compressed file",
    "frame (encoder can not decode it)",
    "missing frame in source (extra frames in compressed file)",
    "extra frame in source (missing frames in compressed file)",
    "track format (unsupported)",
    "audio size not same as in the file header (missing or extra audio in compressed file)",
};

const char* const InputCoherency_Undecodable[] = {
    "file (can not be open)",
    "file names (sequence names e.g. 09 and 9)",
};
const char* const InputCoherency_Unsupported[] = {
    "flavor (not same as the first file of the sequence)",
    "frame size (not same as the first file of the sequence)",
    "orientation (not same as the first file of the sequence)",
    "file names (gap in file names, rejected due to --no-accept-gaps)",
};
const char* const InputCoherency_Incoherent[] = {
    "file names (gap in file names)",
    "A/V sync (durations are different)",
};

const char* const HashLists_Undecodable[] = {
    "files from output are not same as files from source",
    "files present but not listed in source",
    "file names listed in source but not present",
    "computed hashes are not same as hashes in hash files",
};
const char* const HashLists_Invalid[] = {
    "computed hashes are not same as hashes in hash files",
    "files present but not listed in hash file",
    "file names listed in hash file but not present",
};

// The four slots follow the values of error_type: undecodable, unsupported, incoherent, invalid.
// An empty slot has a null Texts pointer, which ErrorMessage tests before indexing.
constexpr error_messages Matroska_Messages = {{MessageTable(Matroska_Undecodable), {}, {}, {}}};
constexpr error_messages ReversibilityData_Messages = {{MessageTable(ReversibilityData_Undecodable), {}, {}, {}}};
constexpr error_messages FileOutput_Messages = {{MessageTable(FileOutput_Undecodable), {}, {}, {}}};
constexpr error_messages FileWriter_Messages = {{MessageTable(FileWriter_Undecodable), {}, {}, {}}};
constexpr error_messages OutputCheck_Messages = {{MessageTable(OutputCheck_Undecodable), {}, {}, {}}};
constexpr error_messages InputCoherency_Messages = {
    {MessageTable(InputCoherency_Undecodable), MessageTable(InputCoherency_Unsupported), MessageTable(InputCoherency_Incoherent), {}}};
constexpr error_messages HashLists_Messages = {{MessageTable(HashLists_Undecodable), {}, {}, MessageTable(HashLists_Invalid)}};

// Kinds 0 to 6 are filled by their readers through errors::SetMessages.
constexpr int32_t RegisteredKinds = 7;
// Static storage starts as null pointers before any constructor runs, so registration objects in
// other source files can store here at start-up in whatever order they are built.
std::atomic<const error_messages*> Registered[RegisteredKinds];

const error_messages* Messages(int32_t kind)
{
    // The acquire load pairs with the release store in SetMessages, so a thread that sees the
    // pointer also sees the filled table. The result is null until a reader registers.
    if (kind >= 0 && kind < RegisteredKinds)
        return Registered[kind].load(std::memory_order_acquire);
    switch (kind)
    {
    case error_kind::matroska:
        return &Matroska_Messages;
    case error_kind::reversibility_data:
        return &ReversibilityData_Messages;
    case error_kind::file_output:
        return &FileOutput_Messages;
    case error_kind::file_writer:
        return &FileWriter_Messages;
    case error_kind::output_check:
        return &OutputCheck_Messages;
    case error_kind::input_coherency:
        return &InputCoherency_Messages;
    case error_kind::hash_lists:
        return &HashLists_Messages;
    default:
        return nullptr;
    }
}

const char* const TypeNames[error_type::count] = {
    "Error: undecodable",
    "Error: unsupported",
    "Warning: incoherent",
    "Warning: non-conforming",
};

// Indexed by type and printed at most once each, at the end of the report. Undecodable has no
// closing line, hence the null.
const char* const ClosingLines[error_type::count] = {
    nullptr,
    "Please contact " INKWASHED_SUPPORT_CONTACT " if you want support of such content",
    "Incoherency in characteristics of files is detected",
    "At least 1 file is not conform to specifications",
};

// Indexed by kind. The empty text holds the place of the unassigned kind 10, so that "Unknown"
// lands on 11.
const char* const ParserNames[] = {"DPX", "TIFF", "EXR", "WAV", "AIFF", "AVI", "PSD", "Matroska", "Reversibility data", "HashSum", "", "Unknown"};

// Needs a non-null Texts. It prints the "..." entry as well, so the reader of the report learns
// that samples were left out.
void AppendTexts(std::string& out, const errors::per_parser::info& entry)
{
    for (const std::string& text : *entry.Texts)
    {
        out += "       ";
        out += text;
        out += '\n';
    }
}

} // namespace

// Takes no lock on the registry, so ReportText can call it while holding the mutex. A null result
// is normal, for instance for a reader that has not registered; the report then shows the code
// number.
const char* ErrorMessage(int32_t kind, uint8_t type, uint8_t code)
{
    const error_messages* messages = Messages(kind);
    if (!messages || type >= error_type::count)
        return nullptr;
    const error_message_table& table = messages->Types[type];
    if (!table.Texts || code >= table.Count)
        return nullptr;
    return table.Texts[code];
}

const char* ParserName(int32_t kind)
{
    if (kind < 0 || size_t(kind) >= sizeof(ParserNames) / sizeof(*ParserNames))
        return "";
    return ParserNames[kind];
}

bool errors::SetMessages(int32_t kind, const error_messages* messages)
{
    // Other kinds either have their tables built in above or have none, so there is no slot to
    // store into.
    if (kind < 0 || kind >= RegisteredKinds)
        return false;
    // Only the pointer is kept, not a copy of the tables.
    Registered[kind].store(messages, std::memory_order_release);
    return true;
}

// Caller holds the mutex. Null for a kind or type that is never stored.
errors::per_parser::info* errors::Entry(int32_t kind, uint8_t type, uint8_t code)
{
    if (kind < 0 || kind >= error_kind::count || type >= error_type::count)
        return nullptr;
    // Growing either vector can move its entries, so a pointer returned from here is good only
    // until the next call and only under the mutex.
    if (Kinds.size() <= size_t(kind))
        Kinds.resize(size_t(kind) + 1);
    std::vector<per_parser::info>& codes = Kinds[size_t(kind)].Types[type];
    // Codes are 8-bit, so a list never grows beyond 256 entries. Skipped codes get empty entries,
    // which the report passes over.
    if (codes.size() <= code)
        codes.resize(size_t(code) + 1);
    return &codes[code];
}

// Types 0 and 1 raise the error flag, 2 and 3 the warning flag, and higher values neither. Both
// callers hold the mutex, so a flag cannot be raised halfway through a Reset.
void errors::SetFlag(uint8_t type)
{
    if (type <= error_type::unsupported)
    {
        if (!HasErrorsFlag.load())
            HasErrorsFlag.store(true);
    }
    else if (type < error_type::count)
    {
        if (!HasWarningsFlag.load())
            HasWarningsFlag.store(true);
    }
}

void errors::Error(int32_t kind, uint8_t type, uint8_t code)
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (per_parser::info* entry = Entry(kind, type, code))
        entry->Count++;
    // A report under a kind that is never listed still fails the run.
    SetFlag(type);
}

void errors::Error(int32_t kind, uint8_t type, uint8_t code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // An unlisted kind or type loses its text here, but a valid type still raises its flag.
    per_parser::info* entry = Entry(kind, type, code);
    if (!entry)
    {
        SetFlag(type);
        return;
    }
    // A null Texts means that no sample was given, and the report relies on this for kinds from
    // file_output upward.
    if (!entry->Texts)
        entry->Texts = std::make_unique<std::vector<std::string>>();
    std::vector<std::string>& texts = *entry->Texts;
    // Eleven entries mean that the "..." is already in place, so later texts are dropped.
    if (texts.size() > 10)
        return;
    // A repeat of the last text (a second finding of the same file) is no
    // eleventh one: it must not announce more with "...".
    if (!texts.empty() && texts.back() == text)
        return;
    // The flag needs no raising here or in the early returns above: the first stored text already
    // did it, and Reset clears texts and flags together.
    if (texts.size() == 10)
    {
        texts.emplace_back("...");
        return;
    }
    texts.push_back(text);
    SetFlag(type);
}

std::vector<std::string> errors::Texts(int32_t kind, uint8_t type, uint8_t code)
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Checks the bounds itself instead of calling Entry, which would create slots during a mere
    // query and make ReportText see a registry that is no longer empty.
    if (kind < 0 || size_t(kind) >= Kinds.size() || type >= error_type::count)
        return {};
    const std::vector<per_parser::info>& codes = Kinds[size_t(kind)].Types[type];
    if (code >= codes.size() || !codes[code].Texts)
        return {};
    const std::vector<std::string>& texts = *codes[code].Texts;
    // The eleventh entry is the "..." that says more came.
    return std::vector<std::string>(texts.begin(), texts.begin() + std::ptrdiff_t(std::min<size_t>(texts.size(), 10)));
}

std::string errors::ReportText()
{
    std::lock_guard<std::mutex> lock(Mutex);
    if (Kinds.empty())
        return std::string();

    Report = "\n";
    // Marks the types seen among the parser kinds, which alone bring a closing line.
    bool met[error_type::count] = {};
    for (size_t kind = 0; kind < Kinds.size(); kind++)
        for (uint8_t type = 0; type < error_type::count; type++)
        {
            const std::vector<per_parser::info>& codes = Kinds[kind].Types[type];
            for (size_t code = 0; code < codes.size(); code++)
            {
                const per_parser::info& entry = codes[code];
                // The cast loses nothing, as a list has at most 256 codes.
                const char* message = ErrorMessage(int32_t(kind), type, uint8_t(code));
                std::string text = message ? std::string(message) : std::to_string(code);
                // Kinds below file_output are listed by count: three reports of code 2 with no
                // message, under kind dpx and type undecodable, give "Error: undecodable DPX 2
                // (x3)." Samples recorded without a counted report are not shown.
                if (kind < error_kind::file_output)
                {
                    if (!entry.Count)
                        continue;
                    met[type] = true;
                    Report += TypeNames[type];
                    Report += ' ';
                    Report += ParserName(int32_t(kind));
                    Report += ' ';
                    Report += text;
                    if (entry.Count > 1)
                        Report += " (x" + std::to_string(entry.Count) + ")";
                    Report += ".\n";
                }
                else
                {
                    // The remaining kinds are listed only when they have a sample text, and their
                    // count is not printed. Code 2 of file_output gives "Error: undecodable file
                    // already exists." followed by its samples.
                    if (!entry.Texts)
                        continue;
                    Report += TypeNames[type];
                    Report += ' ';
                    Report += text;
                    Report += ".\n";
                }
                if (entry.Texts)
                    AppendTexts(Report, entry);
            }
        }
    // Runs after the listing because a type may be met under several kinds but gets a single
    // closing line.
    for (uint8_t type = 0; type < error_type::count; type++)
        if (met[type] && ClosingLines[type])
        {
            Report += ClosingLines[type];
            Report += ".\n";
        }
    return Report;
}

void errors::Reset()
{
    std::lock_guard<std::mutex> lock(Mutex);
    // Dropping the slots also discards their counts and samples. The flags are lowered under the
    // same lock, so a report from another thread falls wholly before or wholly after the reset.
    Kinds.clear();
    Report.clear();
    HasErrorsFlag.store(false);
    HasWarningsFlag.store(false);
}
