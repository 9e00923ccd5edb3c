#include "cli/help.h"

#include <iostream>

namespace
{

// Sections start at the left margin, their bodies are indented by seven
// blanks, option descriptions by fourteen.
const char HelpBody[] = R"(NAME
       INKwashed - encoding and decoding of raw audio-visual data to and from
       Matroska, FFV1 and FLAC, bit for bit reversible

SYNOPSIS
       inkwashed [option ...] (folder | file ...) [option ...]

DESCRIPTION
       INKwashed packs film scans and their sound into one lossless Matroska
       file: video as FFV1, audio as FLAC (or PCM copied as it is), encoded by
       the ffmpeg executable. Everything the codecs do not keep (file headers
       and trailers, padding bits, bytes between chunks, file names and
       sizes, optional MD5 hashes) is stored beside the streams as
       reversibility data, together with every other small file of the
       folder (checksum lists, look-up tables, XML files). From the Matroska
       file INKwashed restores each source file bit for bit, or says that it
       can not.

       After encoding, the new file is checked: by default a quick look at
       its structure, with --check a full decode in memory in which every
       restored file is compared with its source file.

       folder
              Every image sequence of the folder and of its subfolders
              becomes one FFV1 video stream, every audio file one FLAC
              stream, every AVI file its video and audio streams, and every
              other small file an attachment. Image file names must end with
              a complete number sequence (e.g. scan_000001.dpx). The output
              is the folder name followed by ".mkv".

       file
              A file holding raw data (DPX, TIFF, OpenEXR, PSD, WAV, RF64,
              AIFF, AVI): the whole sequence that contains it is taken. An
              image file is accepted without its folder only with --file.

       Matroska file
              A file written by INKwashed is decoded back to the source files,
              with their metadata, into the input name followed by
              ".INKwashed".

OPTIONS
   GENERAL OPTIONS
       --help | -h
              Display this help and go on.

       --help-edit
              Display the formats and header fields that --edit can change.

       --version
              Display the version of this program and go on.

       --attachment-max-size value | -s value
              Largest size in bytes of a file that is neither audio nor video
              and travels as an attachment. A bigger file of no known format
              stops the run. Default 4194304 (4 MiB).

       --display-command | -d
              Display the ffmpeg command instead of running it. The
              reversibility data file is kept, so the command can be run
              later; with --output-version 2 the displayed command appends
              the reversibility data to the output itself. No check follows.

       --output-name value | -o value
              Name of the output. Default: the input followed by ".mkv" when
              encoding, by ".INKwashed" (a folder) when decoding a Matroska
              file.

       --compute-output-hash
              Compute the MD5 of the Matroska file while it is decoded or
              checked with --check, and display it.

       --output-version value
              Version of the Matroska output: 1 (default) stores the
              reversibility data and the small files as Matroska attachments;
              2 stores them after the Matroska content, without size limit
              (version 1 refuses reversibility data above 256 MiB).

       --bin-name value | -b value
              The ffmpeg executable used for encoding. Default: ffmpeg-qz, else
              ffmpeg, searched in the folder of this program, in its ffmpeg,
              ffmpeg/lib and ffmpeg/bin subfolders, then ffmpeg-qz in PATH,
              else ffmpeg through the shell's search. A value that names a
              libavcodec library (e.g. libavcodec.so.59) is the library loaded
              by the FFmpeg decoders instead of the searched one: the option
              may be given twice, once for the executable, once for the
              library.

       --inkwashed-file-name value | -r value
              Name of the reversibility data file while encoding. Default:
              the input followed by ".inkwashed_reversibility_data" and the
              process identifier, in the temporary folder ($TMPDIR, else
              /tmp). It is deleted after encoding when it is embedded in the
              output, and when the encoding is stopped with Ctrl+C.

       --decoder value
              The FFV1 decoders used for decoding and checking, joined by "+":
              internal (the own multithreaded decoder), ffmpeg (libavcodec on
              the processor), vulkan or vulkanN (libavcodec on the Vulkan
              device with index N; a device may be named twice for two
              decoders, up to eight in all), e.g. internal+vulkan0+vulkan1.
              Several decoders run side by side. auto: the internal decoder
              with libavcodec decoders on every Vulkan graphics device found.
              Default: internal, or auto when the video is encoded with
              ffv1_vulkan.

       --io-threads value
              Number of threads reading and analysing the files of a
              sequence. Default: twice the number of hardware threads (four
              times when only editing), with 4 hardware threads counted when
              the system does not tell them.

       --quiet
              Display only warnings and errors (ffmpeg's too).

       --show-stats
              Display encoding and decoding speeds, the processor and the
              Vulkan devices used, and how the frames were shared between
              the decoders.

       -y
              Overwrite existing files without asking (also for ffmpeg).

       -n
              Never overwrite existing files, without asking (also for
              ffmpeg).

       --log-name value
              Write a log of the run (parameters, tracks, statistics and
              reports) to this file.

   ACTIONS
       --all
              Every action below: --info, --quorl, --check, --check-padding,
              --accept-gaps, --coherency, --decode, --encode, --hash and
              --compute-output-hash. An opposing option after it switches one
              action off.

       --none
              No action. Actions named after it are switched on.

       --check
              Check the produced or given Matroska file by decoding it fully
              in memory and comparing every restored file with its source
              (with --hash and without -o: with the MD5 computed from the
              source during the analysis). A Matroska input is checked
              against the files in the output folder and nothing is written.

       --quick-check
              Quick check of the produced file: its structure, not its
              content (default after encoding).

       --no-check
              No check after encoding.

       --info
              Display information about the inputs only: no encoding, no
              decoding.

       --no-info
              Do not display information only (default).

       --check-padding
              Look for non-zero padding bits in every file, also when the
              first file of a sequence has none (slower). The padding bits of
              a file that has some are kept in the reversibility data, so
              that it is restored bit for bit.

       --quick-check-padding
              Look for non-zero padding bits in the first file of a
              sequence, and in its other files only when the first has some
              (default); otherwise they are lost as with --no-check-padding.
              When the first file has none but its format can hide data in
              padding bits, the run stops unless --check is given, whose
              check after encoding finds a file that lost some.

       --no-check-padding
              Do not look for non-zero padding bits, not even in the first
              file of a sequence. Non-zero padding bits inside the data words
              of a file (10-bit and 12-bit DPX) and at the end of the lines
              of a TIFF file are lost: such a file is restored with zeros
              there, not bit for bit, which --check finds after encoding.
              DPX lines that end in a partly used word are still looked at:
              a file with non-zero bits there keeps all its padding bits.

       --coherency
              Report files of a sequence that differ from the first in
              format, frame size or orientation, gaps in the numbering, names
              that differ only by leading zeros, and audio and video of
              differing durations (default).

       --no-coherency
              No coherency checks.

       --quorl
              Conformance checks of the file headers. The hash lists (MD5
              files) among the inputs are read (and compared with --hash);
              those among the attachments of a Matroska input are compared
              with the restored files. A differing MD5 is an error; files a
              list does not name, and names of a list that are not there,
              are reported as warnings. No encoding, no decoding.

       --no-quorl
              No conformance checks (default).

       --decode
              Decode Matroska inputs into their source files (default).

       --no-decode
              Do not decode Matroska inputs.

       --encode
              Encode raw inputs (default).

       --no-encode
              Do not encode raw inputs (only analyse them).

       --edit "key=value"
              Change a header field of every DPX file of the inputs in place,
              e.g. --edit "Creator=Archive". Every action is switched off; the
              option may be given several times. See --help-edit for the
              keys.

       --hash
              Compute the MD5 of every source file and store it with the
              reversibility data. The hash lists (MD5 files, lines as md5sum
              writes them, names relative to the list's folder) among the
              inputs are read: a source whose MD5 differs from its list is an
              error, with both MD5s, and nothing is encoded. When decoding or
              checking a Matroska file, the restored files are compared with
              the hash lists among its attachments too; a difference is an
              error. Without --hash (or --quorl) hash lists are not read. A
              restored file is always compared with the MD5 stored for it,
              when there is one.

       --no-hash
              Do not compute MD5s of the source files (default).

       --framemd5
              Also ask ffmpeg for a framemd5 file of the encoded streams,
              named after the input followed by ".framemd5".

       --framemd5-an
              As --framemd5, without the audio streams.

       --framemd5-name value
              As --framemd5, with this file name.

       --no-framemd5
              No framemd5 file (default).

       --accept-gaps
              Accept gaps in the numbering of image sequences: the files of a
              sequence with gaps are encoded through a list with the duration
              of every frame.

       --no-accept-gaps
              Refuse gaps in the numbering of image sequences: a gap is an
              error.

          INPUT RELATED OPTIONS
       --file
              Accept image files given by name without their folder.

       -framerate value
              Frame rate of the image sequences, e.g. 24 or 24000/1001.
              Default: from the image metadata, else 24.

   ENCODING RELATED OPTIONS
       -c:a value
              Audio encoder: flac (default) or copy (PCM stored as it is).

       -c:v value
              Video encoder: ffv1 (default), or ffv1_vulkan (ffv1_vulkan:N
              for the Vulkan device N) when the ffmpeg executable has it.

       -coder value
              FFV1 coder: 0 Golomb-Rice, 1 range coder with the default state
              table (default), 2 range coder with a custom state table.

       -context value
              FFV1 context model: 0 small, 1 large (default).

       -f value
              Output format: matroska (default and only value).

       -g value
              Number of frames in a group of pictures. Default 1 (every frame
              is a key frame, so any frame can be decoded alone).

       -level value
              FFV1 version: 0, 1 or 3. Default 3; 1 with -slices 1. Versions 0
              and 1 do not permit slices.

       -slicecrc value
              CRC of every slice: 0 without, 1 with (default with level 3).

       -slices value
              Number of slices of a frame. Default: between 16 and 1024
              depending on frame size and bit depth, 384 with an ffmpeg whose
              libavcodec is older than 62.1.100, ffmpeg's own default for
              ffv1_vulkan.

EXAMPLE
       Encoding a folder with every check, then checking the result:

              inkwashed --all scans/reel_01
              (reel_01.mkv is written and checked by decoding it fully)

EXAMPLE
       A custom encoding, the console output appended to a log file by the
       shell:

              inkwashed scans/reel_01 -slices 64 --framemd5 >> reel_01.log 2>&1

EXAMPLE
       Decoding a Matroska file with every action:

              inkwashed --all scans/reel_01.mkv
              (the files are restored into scans/reel_01.mkv.INKwashed/)

       An opposing option after --all switches one action off, e.g.
       --all --no-quorl.

)";

// Joins the fixed manual and the build's legal texts into one string by value. It has internal
// linkage and HelpText is its one caller, so the joining happens once per process. New sections
// belong in HelpBody, before its closing blank line; what is appended here always comes after the
// last EXAMPLE section.
std::string MakeHelpText()
{
    // The copy is needed because HelpBody is a constant array and cannot grow. The raw literal
    // keeps every blank and line break as typed, so the indentation in the source is the
    // indentation on the screen. A closing parenthesis directly followed by a double quote would
    // end the literal early, so the manual must not contain that pair. The conversion also stops
    // at the first zero character, which the text must not hold either.
    std::string text = HelpBody;
    text += "COPYRIGHT\n       " INKWASHED_LEGAL_NOTICE "\n\n"
            "DISCLAIMER\n       " INKWASHED_DISCLAIMER "\n";
    return text;
}

} // namespace

// The pointer refers to a string literal: it stays valid for the whole run and must not be freed
// or written through. PrintVersion takes the name from here, but HelpBody spells it out itself, in
// its prose as well as in the commands and file names it shows, so a new name must be changed in
// both places.
const char* Product_Name() { return "INKwashed"; }

// The version is fixed when this file is compiled, so a new value of the macro shows up only after
// this file is built again. HelpBody does not quote it, which leaves the manual unchanged from one
// version to the next.
const char* Product_Version() { return INKWASHED_VERSION; }

// Gives out a reference to the one shared copy, so repeated calls cost no new string. Callers may
// keep the reference while the program runs, but an object with static storage that was
// constructed before the first call is destroyed after the text, and its destructor must not use
// it.
const std::string& HelpText()
{
    // A function-local static is initialised at the first call, so a run that never shows the help
    // does not build the text, and no order among the static objects of different files has to be
    // kept. The language makes this initialisation happen once even when several threads arrive
    // together; the later ones wait until the string is complete.
    static const std::string text = MakeHelpText();
    return text;
}

// Prints the short three-line hint, which global.h describes for a command line without any
// argument. The name is written exactly as received, with no folder removed: "tool" gives "man
// tool", while "/opt/bin/tool" gives "man /opt/bin/tool". A caller that wants the bare name has to
// shorten it first.
int PrintUsage(const std::string& program_name)
{
    // The first quotation mark opens before the program name and closes after the last [options],
    // so the whole command pattern is quoted rather than the name alone. For "tool" the line
    // reads: Usage: "tool [options] DirectoryName [options]".
    std::cout << "Usage: \"" << program_name << " [options] DirectoryName [options]\"\n"
              << "\"" << program_name << " --help\" for displaying more information\n"
              << "or \"man " << program_name << "\" for displaying the man page\n";
    // The lines above end in plain line breaks, which do not empty the buffer when the output goes
    // to a file or a pipe. Flushing here keeps the hint ahead of whatever is written afterwards to
    // standard error or by a child process sharing the same output.
    std::cout.flush();
    // Showing the usage is no refusal: 0 is also what ParseCommandLine promises for a call without
    // arguments, where 1 would stand for a refused command line.
    return 0;
}

// Writes the complete manual, building it first if HelpText has not been called before. It goes to
// standard output and not to standard error, so it can be piped into a pager or searched.
int PrintHelp()
{
    // The text already ends with a line break after the disclaimer, so endl adds one empty line
    // that separates the manual from later output, and flushes the stream.
    std::cout << HelpText() << std::endl;
    // The manual says that --help displays the text and goes on; 0 fits this, being the go-on
    // value in the convention of ParseCommandLine.
    return 0;
}

// Prints a single line made of the name, one blank and the version, with no label around them, so
// a script can split it at the blank.
int PrintVersion()
{
    // Both values are read through their functions, so this line cannot drift from what other
    // callers of those functions get. The endl flushes here for the same reason as in PrintUsage.
    std::cout << Product_Name() << ' ' << Product_Version() << std::endl;
    return 0;
}
