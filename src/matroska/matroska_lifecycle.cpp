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

void matroska::File_Prepare()
{
    if ((ActionFlags[Action_Decode] || ActionFlags[Action_Check]) && ActionFlags[Action_OutputHash])
        Output_Hash.reset(new output_hash);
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
        Hashes_Reversibility.reset(new hashes(Errors));
    if (ActionFlags[Action_Quorl] || ActionFlags[Action_Info] || ActionFlags[Action_Hash])
    {
        // With --hash the restored files are compared with the hash lists
        // among the attachments too; files a list does not name, and names
        // of a list that are not there, only matter to the conformance check.
        Hashes_HashList.reset(new hashes(Errors));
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
    }
    Cursor = FileSize;
    {
        std::lock_guard<std::mutex> Lock(Progress_Mutex);
        Position.store(FileSize, std::memory_order_relaxed);
    }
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

void matroska::Progress_Start()
{
    Progress_End = false;
    Progress_Thread = std::thread(&matroska::ProgressIndicator_Thread, this);
}

void matroska::Progress_Stop()
{
    if (!Progress_Thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> Lock(Progress_Mutex);
        Progress_End = true;
    }
    Progress_Condition.notify_all();
    Progress_Thread.join();
}

void matroska::ProgressIndicator_Thread()
{
    trace::SetThreadName("Progress");
    ProgressIndicator_Show();
}

namespace
{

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

void matroska::ProgressIndicator_Show()
{
    using clock = std::chrono::steady_clock;
    std::ostream& Out = std::cerr;
    Out << std::fixed;
    auto Milliseconds = [](clock::duration d) { return double(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };

    clock::time_point Start = clock::now();
    clock::time_point LastTime = Start;
    uint64_t LastPosition = 0;
    uint64_t LastTimestamp = 0;
    float Scale = 100;
    int Decimals = 0;
    float LastValue = -1;
    int Unchanged = 0;
    decoder_stats& Stats = DecoderStats();
    uint64_t BaseFrames[3];
    for (int i = 0; i < 3; i++)
        BaseFrames[i] = Stats.frames[i].load();

    std::unique_lock<std::mutex> Lock(Progress_Mutex);
    for (;;)
    {
        if (!Progress_Paused.load())
        {
            uint64_t Pos = Position.load(std::memory_order_relaxed);
            auto Compute = [&] { return Total_Size ? std::floor(float(Pos) * Scale / float(Total_Size)) : Scale; };
            float Value = Compute();
            if (Value == LastValue)
            {
                if (++Unchanged > 3)
                    while (Value == LastValue && Scale < 10000)
                    {
                        Scale *= 10;
                        LastValue *= 10;
                        Decimals++;
                        Value = Compute();
                    }
            }
            else
                Unchanged = 0;

            if (Value != LastValue)
            {
                uint64_t Timestamp = BlockTimestamp.load(std::memory_order_relaxed);
                double Speed = 0, Realtime = 0;
                clock::time_point Now = clock::now();
                if (LastValue != -1)
                {
                    double Elapsed = Milliseconds(Now - LastTime);
                    // After the return from the jump ahead the position goes
                    // back: no speed from that step.
                    if (Elapsed > 0 && Pos >= LastPosition)
                        Speed = double(Pos - LastPosition) * 1000 / Elapsed;
                    if (Elapsed > 0 && Timestamp >= LastTimestamp)
                        Realtime = double(Timestamp - LastTimestamp) / Elapsed;
                }
                LastTime = Now;
                LastPosition = Pos;
                LastTimestamp = Timestamp;

                uint64_t s = Timestamp / 1000;
                Out << "\rTime=" << (s / 36000) % 6 << (s / 3600) % 10 << ':' << (s / 600) % 6 << (s / 60) % 10 << ':' << (s / 10) % 6 << s % 10;
                Out << " (" << std::setprecision(Decimals) << Value * 100 / Scale << "%)";
                if (Speed)
                {
                    Out << ", ";
                    Speed_Print(Out, Speed, Decimals);
                }
                if (Realtime)
                {
                    Out << ", ";
                    Realtime_Print(Out, Realtime);
                }
                if (DecoderShare)
                {
                    std::string Share = DecoderShare_Text(Stats, Stats.frames[decoder_internal].load() - BaseFrames[decoder_internal],
                                                          Stats.frames[decoder_ffmpeg_cpu].load() - BaseFrames[decoder_ffmpeg_cpu],
                                                          Stats.frames[decoder_vulkan].load() - BaseFrames[decoder_vulkan]);
                    if (!Share.empty())
                        Out << " (" << Share << ")";
                }
                Out << "    " << std::flush;
                LastValue = Value;
            }
        }

        if (Progress_End || Position.load(std::memory_order_relaxed) == Total_Size)
            break;
        Progress_Condition.wait_for(Lock, std::chrono::seconds(1));
        if (Progress_End)
            break;
    }

    if (FinalSpeedLine)
    {
        double Elapsed = Milliseconds(clock::now() - Start);
        uint64_t Timestamp = BlockTimestamp.load(std::memory_order_relaxed);
        double Speed = Elapsed > 0 ? double(Total_Size) * 1000 / Elapsed : 0;
        double Realtime = Elapsed > 0 ? double(Timestamp) / Elapsed : 0;
        Out << '\r';
        if (Speed)
            Speed_Print(Out, Speed, Decimals);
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
        }
        else
            Tracks_[i]->Finish(i);
        Tracks_[i].reset();
    }
    Tracks_.clear();
    Track_Last = nullptr;

    // The container file is complete once every track has handed over its
    // pieces.
    if (!Fatal && (ActionFlags[Action_Decode] || ActionFlags[Action_Check]) && Segment_Store && Segment_Store->IsSingleFile() && Writer->Container)
    {
        Writer->Name = CanonicalName(std::string(Segment_Store->DataAt(reversibility::Kind_FileName, 0)));
        Writer->Container_Finish();
    }

    bool Restores = ActionFlags[Action_Decode] || ActionFlags[Action_Check] || ActionFlags[Action_Quorl];
    if (Restores && Hashes_Reversibility && !Stop && !Fatal)
        Hashes_Reversibility->Finish();
    if (Hashes_HashList && Hashes_HashList->IsClosed() && !Stop && !Fatal)
    {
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
            if (SizeGiven && File.ExpectedSize && !(File.Flags & attached_file::Flag_Reported))
                Report(1, Entry.first);
        }
        else if (Found && AnyListed)
            Unlisted.push_back(Entry.first);
    }
}
