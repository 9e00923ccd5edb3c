// The reader's life around the walk: the per-file preparation, the decoder
// check, the output MD5, the progress line and Shutdown with the comparison of
// the attachments.
#include "matroska/matroska.h"

#include "core/errors.h"
#include "core/filemap.h"
#include "core/thread_pool.h"
#include "core/trace.h"
#include "decode/ffmpeg/decoder_stats.h"
#include "formats/avi.h"
#include "formats/hashes.h"
#include "matroska/output_hash.h"
#include "reversibility/reversibility.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>

bool matroska::OutputHash_Computed(const action_flags& actions)
{
    return (actions[Action_Decode] || actions[Action_Check]) && actions[Action_OutputHash];
}

void matroska::File_Prepare()
{
    if (OutputHash_Computed(ActionFlags))
        Output_Hash = std::make_unique<output_hash>();
    Cluster_Timestamp = 0;
    Total_Size = FileSize;
    Position.store(0);
    BlockTimestamp.store(0);
    if (!Quiet)
        Progress_Start();
    if (!ActionFlags[Action_Decode])
        Writer->Mode.set(frame_writer::Mode_CheckOnly);
    if (HashOnlyCheck)
        Writer->Mode.set(frame_writer::Mode_HashOnly);
    if (ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl] || ActionFlags[Action_Info])
        Hashes_Reversibility = std::make_unique<hashes>(Errors);
    if (ActionFlags[Action_Quorl] || ActionFlags[Action_Info] || ActionFlags[Action_Hash])
    {
        // With --hash the restored files are compared with the hash lists
        // among the attachments too; files a list does not name, and names
        // of a list that are not there, only matter to the conformance check.
        Hashes_HashList = std::make_unique<hashes>(Errors);
        Hashes_HashList->ReportCoverage = bool(ActionFlags[Action_Quorl]);
    }
    Owner_Update();
}

void matroska::Owner_Update()
{
    Writer_Owner.RunHashes = HashStore;
    Writer_Owner.ReversibilityHashes = Hashes_Reversibility.get();
    Writer_Owner.HashListHashes = Hashes_HashList.get();
}

bool matroska::DecoderCheck_Failed()
{
    return DecoderCheck && !DecoderCheck();
}

void matroska::Tracks_Drain()
{
    if (!Track_Last)
        return;
    for (const std::unique_ptr<track_info>& Track : Tracks_)
        Track->WaitAll();
    Track_Last = nullptr;
}

void matroska::Walk_End()
{
    if (!Tracks_Prepared && !Library_Name.empty() && !Stop && !Fatal && !ShutDown)
        Tracks_Prepare();
    for (const std::unique_ptr<track_info>& Track : Tracks_)
        Track->Flush();
    Tracks_Drain();
    if (DecoderCheck_Failed() && !Stop)
    {
        Stop = true;
        Progress_Fraction = 1.0f;
    }
    if (!Stop)
        Progress_Fraction = 1.0f;
    if (Library_Name.empty())
    {
        Hashes_Reversibility.reset();
        Hashes_HashList.reset();
        Owner_Update();
        // Without reversibility data the attachments are all there is.
        if (!Fatal && (ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl]))
            StoredNames_Refused();
    }
    // A walk that stopped or met damage read the file up to where it ended:
    // the position stays there, so that the final speed counts only the bytes
    // read.
    Cursor = FileSize;
    if (!Stop && !Fatal)
        Position.store(FileSize, std::memory_order_relaxed);
    Progress_Stop();
    OutputHash_Emit();
}

// Output MD5.

void matroska::OutputHash_FeedTo(uint64_t End)
{
    if (!Output_Hash || End <= Output_Hash->Count)
        return;
    if (!IsBuffered())
    {
        End = std::min(End, Buffer.Size());
        if (End > Output_Hash->Count)
            Output_Hash->Update(Buffer.Data(), End - Output_Hash->Count);
        return;
    }
    // A window holds part of the file: it follows the bytes to hash, and
    // comes back to the cursor when it had to move.
    bool Moved = false;
    while (Output_Hash->Count < End)
    {
        uint64_t From = Output_Hash->Count;
        if (From < FileMap->WindowOffset() || From >= FileMap->AvailableEnd())
        {
            Moved = true;
            if (FileMap->Remap(From))
                break;
        }
        uint64_t Available = std::min(End, FileMap->AvailableEnd());
        if (Available <= From)
            break;
        Output_Hash->Update(FileMap->Data(), Available - From);
    }
    if (Moved)
    {
        FileMap->Remap(Cursor);
        View_Refresh();
    }
}

void matroska::OutputHash_Delete()
{
    Output_Hash.reset();
}

void matroska::OutputHash_Emit()
{
    if (!Output_Hash || Output_Hash->Paused)
        return;
    OutputHash_FeedTo(FileSize);
    // A file whose bytes could not all be read has no MD5 to show.
    if (Output_Hash->Count != FileSize)
        return;
    uint8_t Digest[16];
    Output_Hash->MD5_Final(Digest);
    char Text[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(Text + 2 * i, 3, "%02x", Digest[i]);
    std::cout << "\nInfo: Output file MD5 is " << Text << "." << std::endl;
}

// Progress line.

// What the progress line remembers from tick to tick.
struct matroska::progress_state
{
    using clock = std::chrono::steady_clock;
    clock::time_point Start = clock::now();
    clock::time_point LastTime = Start;
    uint64_t LastPosition = 0;
    uint64_t LastTimestamp = 0;
    float Scale = 100;
    int Decimals = 0;
    float LastValue = -1;
    int Unchanged = 0;
    // The decoded-frame counters when the line began, for the decoder share.
    uint64_t BaseFrames[3] = {};
};

void matroska::Progress_Start()
{
    auto State = std::make_shared<progress_state>();
    decoder_stats& Stats = DecoderStats();
    for (int i = 0; i < 3; i++)
        State->BaseFrames[i] = Stats.frames[i].load();
    std::cerr << std::fixed;
    ticker::line Line;
    Line.Tick = [this, State] { ProgressIndicator_Show(*State); };
    Line.Done = [this] { return Position.load(std::memory_order_relaxed) == Total_Size; };
    Line.End = [this, State] { ProgressIndicator_End(*State); };
    // The line shows where the walk ended before the summary replaces it.
    Line.TicksWhenDone = true;
    Line.ThreadName = "Progress";
    Progress.Start(std::move(Line));
}

void matroska::Progress_Stop()
{
    Progress.Stop();
}

namespace
{

using clock = std::chrono::steady_clock;

double Milliseconds(clock::duration d)
{
    return double(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

void Speed_Print(std::ostream& Out, double Speed, int Decimals)
{
    if (Speed < 1024)
        Out << std::setprecision(Decimals) << Speed << " B/s";
    else if (Speed < 1048576)
        Out << std::setprecision(Speed > 10240 ? 1 : 0) << Speed / 1024 << " KiB/s";
    else if (Speed < 1073741824)
        Out << std::setprecision(Speed < 10485760 ? 1 : 0) << Speed / 1024 / 1024 << " MiB/s";
    else
        Out << std::setprecision(Speed < 10737418240.0 ? 1 : 0) << Speed / 1024 / 1024 / 1024 << " GiB/s";
}

void Realtime_Print(std::ostream& Out, double Realtime)
{
    Out << std::setprecision(Realtime < 0.1 ? 3 : 2) << Realtime << "x realtime";
}

} // namespace

void matroska::ProgressIndicator_Show(progress_state& State)
{
    std::ostream& Out = std::cerr;
    uint64_t Pos = Position.load(std::memory_order_relaxed);
    auto Compute = [&] { return Total_Size ? std::floor(float(Pos) * State.Scale / float(Total_Size)) : State.Scale; };
    float Value = Compute();
    if (Value == State.LastValue)
    {
        if (++State.Unchanged > 3)
            while (Value == State.LastValue && State.Scale < 10000)
            {
                State.Scale *= 10;
                State.LastValue *= 10;
                State.Decimals++;
                Value = Compute();
            }
    }
    else
        State.Unchanged = 0;
    if (Value == State.LastValue)
        return;

    uint64_t Timestamp = BlockTimestamp.load(std::memory_order_relaxed);
    double Speed = 0, Realtime = 0;
    clock::time_point Now = clock::now();
    if (State.LastValue != -1)
    {
        double Elapsed = Milliseconds(Now - State.LastTime);
        // After the return from the jump ahead the position goes back: no
        // speed from that step.
        if (Elapsed > 0 && Pos >= State.LastPosition)
            Speed = double(Pos - State.LastPosition) * 1000 / Elapsed;
        if (Elapsed > 0 && Timestamp >= State.LastTimestamp)
            Realtime = double(Timestamp - State.LastTimestamp) / Elapsed;
    }
    State.LastTime = Now;
    State.LastPosition = Pos;
    State.LastTimestamp = Timestamp;

    uint64_t s = Timestamp / 1000;
    Out << "\rTime=" << (s / 36000) % 6 << (s / 3600) % 10 << ':' << (s / 600) % 6 << (s / 60) % 10 << ':' << (s / 10) % 6 << s % 10;
    Out << " (" << std::setprecision(State.Decimals) << Value * 100 / State.Scale << "%)";
    if (Speed)
    {
        Out << ", ";
        Speed_Print(Out, Speed, State.Decimals);
    }
    if (Realtime)
    {
        Out << ", ";
        Realtime_Print(Out, Realtime);
    }
    if (DecoderShare)
    {
        decoder_stats& Stats = DecoderStats();
        std::string Share = DecoderShare_Text(Stats, Stats.frames[decoder_internal].load() - State.BaseFrames[decoder_internal],
                                              Stats.frames[decoder_ffmpeg_cpu].load() - State.BaseFrames[decoder_ffmpeg_cpu],
                                              Stats.frames[decoder_vulkan].load() - State.BaseFrames[decoder_vulkan]);
        if (!Share.empty())
            Out << " (" << Share << ")";
    }
    Out << "    " << std::flush;
    State.LastValue = Value;
}

void matroska::ProgressIndicator_End(const progress_state& State)
{
    std::ostream& Out = std::cerr;
    if (FinalSpeedLine)
    {
        double Elapsed = Milliseconds(clock::now() - State.Start);
        uint64_t Timestamp = BlockTimestamp.load(std::memory_order_relaxed);
        double Speed = Elapsed > 0 ? double(BytesRead()) * 1000 / Elapsed : 0;
        double Realtime = Elapsed > 0 ? double(Timestamp) / Elapsed : 0;
        Out << '\r';
        if (Speed)
            Speed_Print(Out, Speed, State.Decimals);
        if (Speed && Realtime)
            Out << ", ";
        if (Realtime)
            Realtime_Print(Out, Realtime);
        Out << "                              \n";
    }
    else
        Out << '\r' << std::string(100, ' ') << '\r';
    Out << std::flush;
}

// Shutdown.

void matroska::Shutdown()
{
    if (ShutDown)
        return;
    ShutDown = true;

    for (uint64_t i = 0; i < Tracks_.size(); i++)
    {
        if (Stop || Fatal)
        {
            Tracks_[i]->Flush();
            Tracks_[i]->WaitAll();
            Tracks_[i]->Files_NotBegun(Writer_Owner.Tally);
        }
        else
            Tracks_[i]->Finish(i);
        Tracks_[i].reset();
    }
    Tracks_.clear();
    Track_Last = nullptr;

    // The container file is complete once every track has handed over its
    // pieces; after a stop or damage it is not restored. The conformance
    // check ends it too, for its MD5.
    if ((ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl]) && Segment_Store &&
        Segment_Store->IsSingleFile() && Writer->Container)
    {
        Writer->Name = CanonicalName(std::string(Segment_Store->DataAt(reversibility::Kind_FileName, 0)));
        if (Stop || Fatal)
            Writer->Container_Abandon();
        else
            Writer->Container_Finish();
    }
    // Files that waited for the stored MD5s: refused data leaves none.
    Writer->Pending_Settle(Fatal);

    bool Restores = ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl];
    if (Restores && Hashes_Reversibility && !Stop && !Fatal)
        Hashes_Reversibility->Finish();
    // The run's store holds the digests of the sources, under their names
    // (the check after encoding with --hash): each restored file was given to
    // it, and a source that none named did not come back under its own name.
    // Only a walk that read the reversibility data restored anything.
    if (Restores && HashStore && HashStore->ComputedAsReference && !Library_Name.empty() && !Stop && !Fatal)
        HashStore->Finish();
    if (Hashes_HashList && Hashes_HashList->IsClosed() && !Stop && !Fatal)
    {
        // This writer keeps empty files (in the reversibility data alone)
        // and they are hashed like the others: an empty file a list names
        // and the archive does not hold was not there. Other and older
        // writers may have left empty files out.
        if (Library_Name != "INKwashed" || Compatibility_Level)
            Hashes_HashList->RemoveEmptyFiles();
        Hashes_HashList->Finish();
    }
    OutputHash_Delete();
    if (Pool)
    {
        Pool->shutdown();
        Pool = nullptr;
    }
    if (Errors && !Fatal)
        Attachments_Compare();
}

void matroska::Attachments_Compare()
{
    bool AnyListed = false;
    for (auto& Entry : Attachments_)
        if (Entry.second.Flags & attached_file::Flag_Listed)
        {
            if (!AnyListed && Compatibility_Level >= 1)
            {
                for (const std::string& Name : HashList_Names)
                    Attachments_[Name].Flags |= attached_file::Flag_Listed;
                HashList_Names.clear();
            }
            AnyListed = true;
        }

    auto Report = [this](uint8_t Code, const std::string& Name) {
        Errors->Error(error_kind::output_check, error_type::undecodable, Code);
        Errors->Error(error_kind::output_check, error_type::undecodable, Code, Name);
    };
    for (const auto& Entry : Attachments_)
    {
        const attached_file& File = Entry.second;
        bool Listed = File.Flags & attached_file::Flag_Listed;
        bool Found = File.Flags & attached_file::Flag_ContentFound;
        bool SizeGiven = File.Flags & attached_file::Flag_SizeGiven;
        if (Listed && Found)
        {
            if (SizeGiven && File.ExpectedSize != File.ActualSize)
                Report(0, Entry.first);
        }
        else if (Listed)
        {
            // Listed without content: missing, unless its size says it is
            // empty (it was written from that size).
            if (!(SizeGiven && !File.ExpectedSize) && !(File.Flags & attached_file::Flag_Reported))
                Report(1, Entry.first);
        }
        else if (Found && AnyListed)
            Unlisted.push_back(Entry.first);
    }
}
