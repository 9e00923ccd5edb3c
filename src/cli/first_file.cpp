/*
 * Tries one reader on a file and, once the format is recognized, settles what the run derives from
 * it: decoder availability, the sequence it belongs to, the video filter, the reversibility check,
 * padding bits and audio codec. ParseFile_TryFormat drives this, hands its findings on in
 * parse_info and has ParseFiles read a sequence. True means that the run must stop, with the
 * reasons found here already printed; false also covers a file the reader did not recognize, so
 * IsDetected tells the two apart. Order matters, as refusals should come before the remaining
 * files are touched.
 */
#include "cli/first_file.h"

#include "cli/core.h"
#include "cli/edit_files.h"
#include "cli/parse_files.h"
#include "cli/reader_factory.h"
#include "cli/sequence.h"
#include "core/errors.h"
#include "formats/avi.h"
#include "formats/dpx.h"
#include "formats/tiff.h"

#include <iostream>

namespace
{

const char PreviewRelease_Text[] = "Info: this is a preview release,\n"
                                   "      --check is set in order to verify the reversibility.\n";

// Formats whose restoration is newer: without any choice about the check,
// the full check after encoding is turned on, once.
void PreviewRelease(core& run)
{
    // A check that is already on, or any explicit choice about it, is left alone, and so is edit
    // mode.
    if (run.actions[Action_Check] || run.actions[Action_CheckChosen] || run.edit_mode)
        return;
    run.ProgressIndicator_Stop();
    std::cerr << PreviewRelease_Text << std::endl;
    run.SetCheck(true);
}

// The all-ones value marks a file whose flavour is not supported. Test this before using Flavor:
// cut to its low byte, the marker would become 255 and look like an ordinary value.
bool HasFlavour(const input_base_uncompressed& reader)
{
    return reader.Flavor != uint64_t(-1);
}

// The format may leave non-zero bits in the payload that carry no sample,
// which FFV1 drops: DPX rows with unused bits in their words or at the end
// of a line at this width, TIFF lines that end inside a byte.
bool MayHavePaddingBits(const input_base_uncompressed& reader)
{
    if (!HasFlavour(reader))
        return false;
    if (reader.ParserKind == error_kind::dpx)
        return dpx::MayHavePaddingBits(uint32_t(reader.Flavor), reader.Width);
    if (reader.ParserKind == error_kind::tiff)
        return tiff::MayHavePaddingBits(reader.Flavor, reader.Width);
    return false;
}

} // namespace

bool ParseFile_CheckFileInput(core& run, bool not_image)
{
    if (!run.input_has_file || run.file_inputs_accepted || not_image)
        return false;
    run.ProgressIndicator_Stop();
    std::cerr << "Input is a file so directory will not be handled as a whole.\n"
                 "Confirm that this is what you want to do by adding \" --file\" to the command."
              << std::endl;
    return true;
}

// Has three outcomes: an editable format gets the accepted values applied, a sequence format that
// can not be edited stops the run, and any other kind is only noted in edit_refused_kinds while
// the run goes on.
bool ParseFile_Edit(core& run, input_base_uncompressed& reader, const std::vector<FileEntry>& files)
{
    if (reader.IsEditable())
    {
        // The values are judged first, and the files are checked only when these are accepted.
        // Both steps come before Edit_ApplyAccepted, so a refusal leaves this function before any
        // edit is applied.
        if (reader.Edit_Accept(run.edit_values) || EditFiles_OpenCheck(run, files))
            return true;
        // Has to be set before Edit_ApplyAccepted, so that the record is in place when the edit is
        // applied.
        reader.EditRecord = &run.edit_changes;
        reader.Edit_ApplyAccepted();
        run.edit_applied = true;
        return false;
    }
    if (reader.IsSequenceFormat)
    {
        run.ProgressIndicator_Stop();
        std::cerr << "Edit: " << ParserName(reader.ParserKind)
                  << " files can not be edited.\nSee --help-edit for the list of formats and keys." << std::endl;
        return true;
    }
    // ParserKind is signed and may be negative or beyond the set, so both ends are tested before
    // it serves as a position.
    if (reader.ParserKind >= 0 && size_t(reader.ParserKind) < run.edit_refused_kinds.size())
        run.edit_refused_kinds.set(size_t(reader.ParserKind));
    return false;
}

bool ParseFile_TryFormat(parse_info& info, input_base_uncompressed& reader, std::vector<FileEntry>& files, size_t index)
{
    // The reader has already recognized a file; it is not run a second time.
    if (reader.IsDetected())
        return false;
    core& run = *info.run;

    // Questions of the reversibility writer (an existing file to replace)
    // go through the run's answer and pause the progress line.
    run.writer.Channel = run.PromptChannel();
    // Without an encoding no writer is attached here, so the code further down tests the pointer
    // before using it.
    if (run.actions[Action_Encode])
        reader.Writer = &run.writer;
    reader.FileName = RelativeName(run, files[index].name);

    // Without a padding choice the first file is always checked, so that
    // its padding bits decide for the others.
    if (RunParser(run, reader, info.file_map, &info.timing, !run.actions[Action_CheckPaddingChosen]))
        return true;
    PresentFile_Give(run, reader);
    // Not an error: the caller may go on with another reader. A kind outside the raw formats needs
    // none of the steps below.
    if (!reader.IsDetected() || reader.ParserKind < 0 || reader.ParserKind >= RawFormat_KindCount)
        return false;

    // Asked as soon as a raw format is known, before the sequence is searched and its other files
    // are parsed. CheckDecoders only stores its message, so it is printed here.
    if (!run.CheckDecoders(false))
    {
        run.ProgressIndicator_Stop();
        std::cerr << run.decoder_check_message << std::endl;
        return true;
    }

    // Flavor_String is asked only for a supported flavour; otherwise the name is the parser's name
    // followed by "/unsupported".
    info.flavour_name = HasFlavour(reader) ? reader.Flavor_String() : std::string(ParserName(reader.ParserKind)) + "/unsupported";

    if (reader.IsSequenceFormat)
    {
        // At most one of the two flags passed on is true. A single input with file_given sets the
        // second, several inputs with a file among them set the first, and a folder alone sets
        // neither.
        bool single_file_input = run.file_given && run.inputs.size() == 1;
        DetectSequence(files, run.input_has_file && !single_file_input, run.input_has_file && single_file_input, index,
                       info.files, run.base_path_length, info.pattern, info.first_number, info.last_number,
                       info.file_list_text, run.actions, &run.errors);
    }

    if (reader.Version() == 2)
    {
        run.ProgressIndicator_Stop();
        if (!run.actions[Action_Check] && !run.actions[Action_CheckChosen])
        {
            std::cerr << PreviewRelease_Text << std::endl;
            run.SetCheck(true);
        }
    }
    switch (reader.ParserKind)
    {
    case error_kind::dpx:
        if (HasFlavour(reader))
        {
            // Only this stream is upright after the flip: the filter is the
            // stream's own, composed with any filter the user gave.
            bool bottom_up = dpx::IsVFlip(reader.Flavor);
            if (bottom_up)
                info.video_filter = VerticalFlip_Filter;
            // Only the low byte is compared with the Raw_ values, whatever the higher bits hold,
            // whereas IsVFlip is given the whole Flavor.
            uint8_t row = uint8_t(reader.Flavor);
            if (bottom_up || row == dpx::Raw_Y_10_FilledA_BE || row == dpx::Raw_Y_10_FilledB_BE || row == dpx::Raw_Y_12_Packed_BE)
                PreviewRelease(run);
        }
        break;
    case error_kind::tiff:
        // Depends on the order of the TIFF values: whatever is numbered after Raw_Y_16_BE counts
        // as newer, so the place of an added value decides whether it turns the check on.
        if (HasFlavour(reader) && uint8_t(reader.Flavor) > tiff::Raw_Y_16_BE)
            PreviewRelease(run);
        break;
    case error_kind::avi:
    case error_kind::psd:
        PreviewRelease(run);
        break;
    default:
        break;
    }

    if (info.files.empty())
    {
        // Audio and AVI: one file per input.
        if (run.edit_mode && ParseFile_Edit(run, reader, {files[index]}))
            return true;
        info.files.push_back(files[index]);
    }
    else
    {
        // True when nobody asked for the padding check but parsing the first file, which checks
        // unless a choice was made, left data in the writer. It is passed to ParseFiles to extend
        // the check to the other files. Without a writer it is false.
        bool first_file_padding = !run.actions[Action_CheckPadding] && reader.Writer && reader.Writer->FirstFile_HasInData();
        if (!first_file_padding)
        {
            // Padding bits matter only to what is encoded: a run that only
            // checks, edits or reports keeps every file as it is.
            if (run.actions[Action_Encode] && MayHavePaddingBits(reader) && !run.actions[Action_CheckPaddingChosen] &&
                !run.edit_mode)
            {
                run.ProgressIndicator_Stop();
                // A first file without such bits proves nothing about the others. With the check
                // on, a loss would still show after encoding, so a notice is enough; without it
                // nothing would reveal the loss, so the run stops.
                if (run.actions[Action_Check])
                    std::cerr << "Info: data can contain non-zero padding bits, padding bits will be\n"
                                 "      checked only during reversibility check so after encoding,\n"
                                 "      and will throw an error if non-zero padding bits are found\n"
                                 "      at this moment, and in that case you'll have to re-encode with\n"
                                 "      --check-padding option.\n"
                              << std::endl;
                else
                {
                    std::cerr << "Error: data may contain non-zero padding bits but padding would never\n"
                                 "       be tested with the current options, there is a risk of non-\n"
                                 "       reversibility, use --no-check-padding for explicitly indicate\n"
                                 "       that you are fine with that else use --check-padding for checking\n"
                                 "       the padding bits before encoding, or alternatively use --check for\n"
                                 "       checking padding bits after encoding (you'll have to re-encode\n"
                                 "       with --check-padding option if non-zero padding bits are found).\n"
                              << std::endl;
                    return true;
                }
            }
        }
        else
        {
            run.ProgressIndicator_Stop();
            std::cerr << "Info: non-zero padding bits found in first file,\n"
                         "      forcing the check of padding bits for all files.\n"
                      << std::endl;
        }
        // The confirmation comes first: until the user has accepted that only a file was named,
        // ParseFile_Edit is not reached.
        if (run.edit_mode && (ParseFile_CheckFileInput(run, false) || ParseFile_Edit(run, reader, info.files)))
            return true;
        // Taken before ParseFiles goes on with the same reader. Errors of the first file do not
        // keep the others from being parsed, but they still make the run stop afterwards.
        bool edit_errors = run.edit_mode && reader.HasErrors();
        run.ProgressIndicator_Start(info.files.size() + run.files.size() - 1);
        info.timing.FrameCount = info.files.size();
        if (ParseFiles(run, reader, info.file_map, info.files, first_file_padding) || edit_errors)
        {
            // Past the first file, an edit that goes wrong has left the
            // others changed.
            if (run.edit_mode)
                EditFiles_Report(run);
            return true;
        }
    }

    bool audio = reader.ParserKind == error_kind::wav || reader.ParserKind == error_kind::aiff || reader.ParserKind == error_kind::avi;
    if (audio)
    {
        // The cast is not checked at run time, so a kind may be added to the condition above only
        // if its reader derives from input_base_uncompressed_audio. AVI is included for its sound.
        const auto& sound = static_cast<input_base_uncompressed_audio&>(reader);
        info.sound = {sound.BitDepth(), sound.Sign(), sound.Endianness()};
    }
    if (!run.edit_mode && audio)
    {
        unsigned depth = static_cast<input_base_uncompressed_audio&>(reader).BitDepth();
        if (depth > 24)
        {
            // Three cases for samples above 24 bits, such as 32: no codec given selects copy, an
            // explicit flac is refused, and another codec is left to the user.
            auto codec = run.ffmpeg_output_options.find("c:a");
            if (codec == run.ffmpeg_output_options.end())
            {
                run.ProgressIndicator_Stop();
                std::cerr << "Info: FLAC encoding is not supported with " << depth
                          << "-bit audio input,\n      using audio copy (no compression).\n"
                          << std::endl;
                // Stored as if the user had given it, so the next file with such samples finds a
                // codec and the notice is not repeated.
                run.ffmpeg_output_options["c:a"] = "copy";
            }
            else if (codec->second == "flac")
            {
                run.ProgressIndicator_Stop();
                std::cerr << "Error: FLAC encoding is not supported with " << depth << "-bit audio input,\n       use -c:a copy.\n"
                          << std::endl;
                return true;
            }
        }
    }

    if (reader.ParserKind == error_kind::avi && run.actions[Action_Encode] && run.actions[Action_EncoderVulkan])
    {
        unsigned width = static_cast<avi&>(reader).GetWidth();
        // 1920 is 15 times 128 and passes; 720 leaves a remainder of 80 and is refused here,
        // before the encoding starts.
        if (width % 128)
        {
            run.ProgressIndicator_Stop();
            std::cerr << "Error: ffv1_vulkan encoding of 4:2:2 video (v210) needs a width multiple\n       of 128 (width is "
                      << width << "), use -c:v ffv1.\n"
                      << std::endl;
            return true;
        }
    }
    return false;
}
