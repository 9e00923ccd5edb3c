// The restore fuzzer: packs small sample folders with the real inkwashed
// executable, then damages the Matroska file again and again (mutator.h),
// restores each mutant into a fresh folder and judges the result by the
// tool's promise: a restore is exact or it fails loudly.
//
//   exit 0, every source file restored equal, nothing else      fine
//   exit not 0, no file under a source's name with other bytes  fine (a missing file is fine)
//   exit 0 with a file that differs, is missing or is extra     fault
//   exit not 0 with a wrong file under a source's real name     fault
//   a signal, a sanitizer report, a timeout, a file written
//   outside the output folder                                   fault
//
// Faulty mutants are kept (a few per class, operation and target) with a
// line in findings.txt; the summary counts every mutant. The mutants are a
// function of the packed file, the seed and their index, so one found in a
// run is made again with --only; --replay judges stored mutants again (after
// a fix, say). Kinds run one after the other; run one process per kind to
// fuzz them in parallel (tools/fuzz.sh does).
#include "mutator.h"
#include "process.h"
#include "samples.h"

#include "support/ebml_map.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Filled by main from the command line and only read afterwards. Main makes the paths absolute,
// because the restore runs in another current folder.
struct settings
{
    std::string Inkwashed;
    std::string Work;
    std::string Findings;
    std::vector<std::string> Kinds;
    double Seconds = 60;
    uint64_t Count = 0;      // 0: no limit but the time
    uint64_t Seed = 1;
    double Timeout = 30;
    int Keep = 3;            // mutants kept per class, operation and target
    bool Remake = false;
    // Index of the one mutant to make; -1 means a normal run.
    int64_t Only = -1;
    std::vector<std::string> Replay;
};

const char Usage[] =
    "usage: restore_fuzz --inkwashed PROGRAM --work DIR --findings DIR [options]\n"
    "  --kind NAME       a sample kind (repeat for more; default every kind, one after the other)\n"
    "  --seconds N       fuzzing time per kind (default 60)\n"
    "  --count N         at most N mutants per kind\n"
    "  --seed N          seed of the mutants (default 1)\n"
    "  --timeout N       seconds a restore may take (default 30)\n"
    "  --keep N          faulty mutants kept per class, operation and target (default 3)\n"
    "  --remake          make and pack the samples again, even when DIR holds them\n"
    "  --only INDEX      make mutant INDEX of the seed, keep it and judge it\n"
    "  --replay FILE...  judge stored mutants of one kind (no mutation)\n"
    "  --list            the sample kinds\n"
    "  --dump FILE       the element map of a Matroska file, as the mutator sees it\n"
    "Exit status: 0 without fault, 1 with faults, 2 when a sample cannot be made or packed.\n";

// A file that cannot be opened gives an empty string. Prepare relies on this when packed.mkv is
// not in the findings folder yet.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// child process reads it.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Every file below the root by its relative path; what is not a regular file
// is recorded by its kind, so that it never equals a source.
std::map<std::string, std::string> Tree(const std::string& root)
{
    std::map<std::string, std::string> files;
    std::error_code ec;
    // A root that does not exist gives an empty map, since a failed restore may have made no
    // output folder.
    if (!fs::is_directory(root, ec))
        return files;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    {
        std::string name = fs::relative(it->path(), root).string();
        // Asked first, because is_regular_file follows links and would take a link to a file for
        // the file itself.
        if (it->is_symlink())
            files[name] = "\1<symbolic link>";
        else if (it->is_regular_file())
            files[name] = ReadWhole(it->path().string());
        else if (!it->is_directory())
            files[name] = "\1<special file>";
    }
    // Folders have no entry of their own, so the callers compare files alone.
    return files;
}

// Whatever is not one of the two fine classes is a fault, so a new class counts as one without
// further change. The class also becomes part of the name of a kept mutant and has to suit a file
// name.
struct verdict
{
    std::string Class; // "restored", "failed" (both fine), or the fault's class
    std::string Detail;
    bool Fault() const { return Class != "restored" && Class != "failed"; }
};

// Looks for the marks that sanitizers print. The exit status alone would not do:
// UndefinedBehaviorSanitizer by default reports a runtime error and lets the program go on.
bool SanitizerReport(const std::string& text)
{
    return text.find("ERROR: AddressSanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos ||
           text.find("ERROR: LeakSanitizer") != std::string::npos || text.find("WARNING: ThreadSanitizer") != std::string::npos;
}

// Gives the whole line around the first match, which need not stand at the start of the line, or
// an empty string without a match.
std::string FirstLine(const std::string& text, const std::string& containing)
{
    size_t at = text.find(containing);
    if (at == std::string::npos)
        return {};
    size_t begin = text.rfind('\n', at);
    begin = begin == std::string::npos ? 0 : begin + 1;
    // With no newline after the match, find gives npos and the length becomes huge; substr then
    // stops at the end of the text.
    return text.substr(begin, text.find('\n', at) - begin);
}

// One restore of a mutant and what it left.
class restore_run
{
public:
    // Keeps references to the settings and the source map, so both must outlive this object. One
    // object judges many mutants, one after the other, in the same folder.
    restore_run(const settings& s, const std::string& folder, const std::map<std::string, std::string>& source)
        : settings_(s), folder_(folder), source_(source)
    {
    }

    // Restores the bytes once and classifies the outcome; the first check that applies decides.
    // How the process ended is asked before what it wrote, since a run that was cut short leaves
    // unfinished files as a matter of course. Each call overwrites Output and ExitCode, so Keep
    // has to run before the next one.
    verdict Judge(const std::string& mutant_bytes)
    {
        // Files of the run before would pass for those of this one. The out folder is removed but
        // not made again; that is left to the program.
        for (const char* part : {"out", "tmp", "cwd"})
            fs::remove_all(folder_ + "/" + part);
        for (const char* part : {"tmp", "cwd"})
            fs::create_directories(folder_ + "/" + part);
        std::string mutant = folder_ + "/mutant.mkv";
        WriteWhole(mutant, mutant_bytes);

        process_options options;
        options.Directory = folder_ + "/cwd";
        options.StdoutFile = folder_ + "/stdout.txt";
        options.StderrFile = folder_ + "/stderr.txt";
        options.TimeoutSeconds = settings_.Timeout;
        // Points temporary files at a folder of this run, where leftovers can be found.
        options.Environment = {"TMPDIR=" + folder_ + "/tmp"};
        process_result r = RunProcess({settings_.Inkwashed, mutant, "-o", folder_ + "/out"}, options);
        std::string err = ReadWhole(options.StderrFile);
        Output = ReadWhole(options.StdoutFile) + err;
        ExitCode = r.ExitCode;

        if (!r.Started)
            return {"not-started", r.Error};
        if (r.TimedOut)
            return {"timeout", "no end after " + std::to_string(settings_.Timeout) + " s"};
        if (r.Signal)
            return {"crash", "signal " + std::to_string(r.Signal)};
        if (SanitizerReport(err))
            return {"sanitizer", FirstLine(err, "ERROR: ").empty() ? FirstLine(err, "runtime error:") : FirstLine(err, "ERROR: ")};
        // Both folders were empty at the start, so a file found here came from this run. It is a
        // fault whatever the exit code.
        for (const char* part : {"tmp", "cwd"})
        {
            std::map<std::string, std::string> left = Tree(folder_ + "/" + part);
            if (!left.empty())
                return {"outside", "a file left in " + std::string(part) + ": " + left.begin()->first};
        }
        std::map<std::string, std::string> restored = Tree(folder_ + "/out");
        std::string differs, missing, extra;
        // Remembers the first file that differs and the first that is missing, in name order; one
        // of each is enough for the detail.
        for (const auto& [name, content] : source_)
        {
            auto found = restored.find(name);
            if (found == restored.end())
                missing = missing.empty() ? name : missing;
            else if (found->second != content && differs.empty())
                differs = name + " (" + std::to_string(found->second.size()) + " bytes, source " + std::to_string(content.size()) + ")";
        }
        for (const auto& entry : restored)
            if (!source_.count(entry.first) && extra.empty())
                extra = entry.first;
        // After a failure, missing and extra files are accepted, but not other bytes under a
        // source's name. If k/a has 10 bytes and exit 1 leaves 7 of them, the verdict is
        // failed-wrong-file with the detail "k/a (7 bytes, source 10) differs after exit 1".
        if (r.ExitCode != 0)
        {
            if (!differs.empty())
                return {"failed-wrong-file", differs + " differs after exit " + std::to_string(r.ExitCode)};
            return {"failed", "exit " + std::to_string(r.ExitCode)};
        }
        if (!differs.empty())
            return {"exit0-differs", differs + " differs"};
        if (!missing.empty())
            return {"exit0-missing", missing + " missing"};
        if (!extra.empty())
            return {"exit0-extra", extra + " not a source"};
        return {"restored", ""};
    }

    std::string Output;
    int ExitCode = -1;

private:
    const settings& settings_;
    std::string folder_;
    const std::map<std::string, std::string>& source_;
};

// The SplitMix64 step. Unsigned arithmetic wraps by definition, and inputs that differ by 1 give
// results that look unrelated.
uint64_t SplitMix(uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Mixes the name of the kind into the seed, so one index gives different mutants for different
// kinds, and then adds the index. A mutant's seed needs nothing from the mutants before it, which
// is what --only builds on. After a change here, the seed and index in the name of a kept mutant
// no longer lead back to it.
uint64_t MutantSeed(uint64_t seed, const std::string& kind, uint64_t index)
{
    uint64_t h = 1469598103934665603ull;
    // The cast gives the same result whether char is signed or not.
    for (char c : kind)
        h = (h ^ uint8_t(c)) * 1099511628211ull;
    return SplitMix(SplitMix(seed ^ h) + index);
}

// A kind's sample, packed and checked once; its files, its packed bytes and
// the folders of its runs and findings.
struct prepared_kind
{
    const sample_kind* Kind = nullptr;
    std::string Folder;   // work/<kind>
    std::string Findings; // findings/<kind>
    std::map<std::string, std::string> Source;
    std::string Packed;
};

// Makes the sample or reuses the one in the work folder, loads it, and tests that it restores
// undamaged. On false, main ends with status 2.
bool Prepare(const settings& s, const sample_kind& kind, prepared_kind& p)
{
    p.Kind = &kind;
    p.Folder = s.Work + "/" + kind.Name;
    p.Findings = s.Findings + "/" + kind.Name;
    std::string sample = p.Folder + "/sample";
    std::string packed = sample + "/" + kind.Name + ".mkv";
    std::string ready = p.Folder + "/ready";
    if (s.Remake || !fs::exists(ready))
    {
        fs::remove_all(p.Folder);
        fs::create_directories(sample);
        std::string error;
        if (!MakeSample(kind, sample, error) || !PackSample(kind, s.Inkwashed, sample, error))
        {
            std::fprintf(stderr, "restore_fuzz %s: %s\n", kind.Name, error.c_str());
            return false;
        }
        // Written last, so a sample whose making broke off has no such mark and is made anew by
        // the next run.
        WriteWhole(ready, "");
    }
    // The restored tree has the folder of the kind on top, so the keys get the same prefix: file
    // a/b of kind k becomes k/a/b.
    for (const auto& [name, content] : Tree(sample + "/" + kind.Name))
        p.Source[std::string(kind.Name) + "/" + name] = content;
    p.Packed = ReadWhole(packed);

    // The findings folder holds what a reproduction needs: the sources and
    // the packed file that the mutants come from.
    fs::create_directories(p.Findings);
    if (!fs::exists(p.Findings + "/source"))
    {
        fs::create_directories(p.Findings + "/source");
        fs::copy(sample + "/" + kind.Name, p.Findings + "/source/" + kind.Name, fs::copy_options::recursive);
    }
    if (ReadWhole(p.Findings + "/packed.mkv") != p.Packed)
        WriteWhole(p.Findings + "/packed.mkv", p.Packed);

    // The file as packed restores exactly, or nothing below means anything.
    fs::create_directories(p.Folder + "/run");
    restore_run run(s, p.Folder + "/run", p.Source);
    verdict v = run.Judge(p.Packed);
    if (v.Class != "restored")
    {
        std::fprintf(stderr, "restore_fuzz %s: the undamaged file does not restore exactly (%s: %s)\n%s\n", kind.Name, v.Class.c_str(),
                     v.Detail.c_str(), run.Output.c_str());
        return false;
    }
    return true;
}

// Restored, Failed and the faults add up to Mutants, because each verdict is counted in exactly
// one of them.
struct tally
{
    uint64_t Mutants = 0;
    uint64_t Restored = 0;
    uint64_t Failed = 0;
    std::map<std::string, uint64_t> Operations;
    std::map<std::string, uint64_t> Faults;    // by class
    std::map<std::string, uint64_t> Signatures; // class, operation, target
    uint64_t FaultCount() const
    {
        uint64_t n = 0;
        for (const auto& f : Faults)
            n += f.second;
        return n;
    }
};

// Keeps a faulty mutant and its line in findings.txt.
void Keep(const prepared_kind& p, const std::string& file_name, const std::string& bytes, const verdict& v, const std::string& what,
          const restore_run& run)
{
    WriteWhole(p.Findings + "/" + file_name, bytes);
    // The error line of the program, when it printed one, ends the record. The file is opened for
    // appending, so several runs into one findings folder add up.
    std::string message = FirstLine(run.Output, "Error:");
    std::ofstream(p.Findings + "/findings.txt", std::ios::app)
        << file_name << "\t" << v.Class << "\t" << what << "\t" << v.Detail << "\texit " << run.ExitCode
        << (message.empty() ? "" : "\t" + message) << "\n";
}

// Makes, judges and counts mutants of one kind until a limit is reached, then prints the summary.
// Gives 1 when there was a fault, else 0, which main turns into the exit status.
int FuzzKind(const settings& s, const prepared_kind& p)
{
    restore_run run(s, p.Folder + "/run", p.Source);
    tally t;
    auto start = std::chrono::steady_clock::now();
    auto last_status = start;
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    for (uint64_t index = s.Only >= 0 ? uint64_t(s.Only) : 0;; index++)
    {
        // With --only, the loop runs its index and stops at the next. Otherwise a given Count
        // replaces the time limit: with 500, it ends after 500 mutants however long they take.
        if (s.Only >= 0 ? index > uint64_t(s.Only) : ((s.Count && t.Mutants >= s.Count) || (!s.Count && elapsed() >= s.Seconds)))
            break;
        // A generator of its own for each index keeps a mutant independent of how much the earlier
        // ones drew.
        std::mt19937_64 random(MutantSeed(s.Seed, p.Kind->Name, index));
        std::string bytes = p.Packed;
        mutation m = Mutate(bytes, random);
        verdict v = run.Judge(bytes);
        t.Mutants++;
        t.Operations[m.Operation]++;
        std::string name = "seed" + std::to_string(s.Seed) + "-" + std::to_string(index) + ".mkv";
        // Kept whatever the verdict, because it was asked for by its index.
        if (s.Only >= 0)
        {
            Keep(p, "only-" + name, bytes, v, m.Description, run);
            std::printf("%s mutant %llu: %s\n  %s%s%s\n%s", p.Kind->Name, static_cast<unsigned long long>(index), m.Description.c_str(),
                        v.Class.c_str(), v.Detail.empty() ? "" : ": ", v.Detail.c_str(), run.Output.c_str());
        }
        if (v.Class == "restored")
            t.Restored++;
        else if (v.Class == "failed")
            t.Failed++;
        else
        {
            t.Faults[v.Class]++;
            // Counts repeats that are not kept as well: with Keep at 3, the fourth mutant of the
            // same class, operation and target adds to the summary but writes no file.
            uint64_t seen = ++t.Signatures[v.Class + "\t" + m.Operation + "\t" + m.Target];
            if (s.Only < 0 && seen <= uint64_t(s.Keep))
                Keep(p, v.Class + "-" + name, bytes, v, m.Description, run);
        }
        // Looked at between mutants, so a slow restore delays the message. It goes to stderr and
        // stays out of the summary on stdout.
        if (std::chrono::steady_clock::now() - last_status > std::chrono::seconds(60))
        {
            last_status = std::chrono::steady_clock::now();
            std::fprintf(stderr, "restore_fuzz %s: %llu mutants in %.0f s, %llu faults\n", p.Kind->Name,
                         static_cast<unsigned long long>(t.Mutants), elapsed(), static_cast<unsigned long long>(t.FaultCount()));
        }
    }

    std::printf("restore_fuzz %s (%s), seed %llu: %llu mutants in %.0f s\n", p.Kind->Name, p.Kind->What,
                static_cast<unsigned long long>(s.Seed), static_cast<unsigned long long>(t.Mutants), elapsed());
    std::printf("  exit 0 and restored equal: %llu\n  failed, no wrong file:     %llu\n  faults:                    %llu\n",
                static_cast<unsigned long long>(t.Restored), static_cast<unsigned long long>(t.Failed),
                static_cast<unsigned long long>(t.FaultCount()));
    for (const auto& [what, n] : t.Faults)
        std::printf("    %-22s %llu\n", what.c_str(), static_cast<unsigned long long>(n));
    std::printf("  mutants by operation:");
    for (const auto& [what, n] : t.Operations)
        std::printf(" %s %llu", what.c_str(), static_cast<unsigned long long>(n));
    std::printf("\n");
    if (t.FaultCount())
    {
        std::vector<std::pair<uint64_t, std::string>> sorted;
        for (const auto& [what, n] : t.Signatures)
            sorted.emplace_back(n, what);
        // Sorting through reverse iterators puts the highest counts first.
        std::sort(sorted.rbegin(), sorted.rend());
        std::printf("  faults by class, operation and target:\n");
        for (const auto& [n, what] : sorted)
            std::printf("    %6llu  %s\n", static_cast<unsigned long long>(n), what.c_str());
        std::printf("  findings: %s/findings.txt\n", p.Findings.c_str());
    }
    std::fflush(stdout);
    return t.FaultCount() ? 1 : 0;
}

// Judges the stored files as they are against the sources of the kind. The verdicts are printed,
// but nothing is added to the findings.
int ReplayKind(const settings& s, const prepared_kind& p)
{
    restore_run run(s, p.Folder + "/run", p.Source);
    int faults = 0;
    for (const std::string& file : s.Replay)
    {
        verdict v = run.Judge(ReadWhole(file));
        faults += v.Fault();
        std::printf("%s\t%s\t%s\texit %d\n", file.c_str(), v.Class.c_str(), v.Detail.c_str(), run.ExitCode);
    }
    std::printf("restore_fuzz %s: %zu mutants replayed, %d faults\n", p.Kind->Name, s.Replay.size(), faults);
    return faults ? 1 : 0;
}

// Accepts a text that is a number of at least 0 from start to end: 12x fails because end stops at
// the x, an empty text because end stays at its start.
bool Number(const char* text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text, &end);
    return end != text && !*end && value >= 0;
}

} // namespace

int main(int argc, char** argv)
{
    settings s;
    bool replaying = false;
    for (int i = 1; i < argc; i++)
    {
        std::string a = argv[i];
        // Moves i on to the value, so an option may call this once for each value it takes.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc)
            {
                std::fprintf(stderr, "restore_fuzz: %s needs a value\n%s", a.c_str(), Usage);
                std::exit(2);
            }
            return argv[++i];
        };
        // In the chain below, value() runs only after the option's name has matched. When Number
        // then rejects the value, no later branch matches that name and the option ends in the
        // error at the bottom.
        double n = 0;
        // After --replay, words without a leading -- are files. Options are still recognized, so
        // --kind may also follow the files.
        if (replaying && a.rfind("--", 0) != 0)
            s.Replay.push_back(fs::absolute(a).string());
        else if (a == "--inkwashed")
            s.Inkwashed = fs::absolute(value()).string();
        else if (a == "--work")
            s.Work = fs::absolute(value()).string();
        else if (a == "--findings")
            s.Findings = fs::absolute(value()).string();
        else if (a == "--kind")
            s.Kinds.push_back(value());
        else if (a == "--seconds" && Number(value(), n))
            s.Seconds = n;
        else if (a == "--count" && Number(value(), n))
            s.Count = uint64_t(n);
        else if (a == "--seed" && Number(value(), n))
            s.Seed = uint64_t(n);
        else if (a == "--timeout" && Number(value(), n) && n > 0)
            s.Timeout = n;
        else if (a == "--keep" && Number(value(), n))
            s.Keep = int(n);
        else if (a == "--only" && Number(value(), n))
            s.Only = int64_t(n);
        else if (a == "--remake")
            s.Remake = true;
        else if (a == "--replay")
            replaying = true;
        else if (a == "--dump")
        {
            std::string bytes = ReadWhole(value());
            std::vector<test_support::ebml_element> map = test_support::EbmlMap(bytes);
            for (size_t e = 0; e < map.size(); e++)
                std::printf("%8llX %8llu%s %s\n", static_cast<unsigned long long>(map[e].Start),
                            static_cast<unsigned long long>(map[e].Size), map[e].Clamped ? "!" : " ",
                            test_support::EbmlPath(map, e).c_str());
            return 0;
        }
        else if (a == "--list")
        {
            for (const sample_kind& kind : SampleKinds())
                std::printf("%-6s %s\n", kind.Name, kind.What);
            return 0;
        }
        else
        {
            std::fprintf(stderr, "restore_fuzz: unknown or invalid argument %s\n%s", a.c_str(), Usage);
            return 2;
        }
    }
    // A replay needs exactly one kind, because the stored mutants are judged against the sources
    // of that kind.
    if (s.Inkwashed.empty() || s.Work.empty() || s.Findings.empty() || (replaying && (s.Replay.empty() || s.Kinds.size() != 1)))
    {
        std::fprintf(stderr, "%s%s", replaying ? "restore_fuzz: --replay takes one --kind and the files\n" : "", Usage);
        return 2;
    }
    if (s.Kinds.empty())
        for (const sample_kind& kind : SampleKinds())
            s.Kinds.push_back(kind.Name);

    int status = 0;
    for (const std::string& name : s.Kinds)
    {
        const sample_kind* kind = FindSampleKind(name);
        if (!kind)
        {
            std::fprintf(stderr, "restore_fuzz: unknown kind %s (--list names them)\n", name.c_str());
            return 2;
        }
        prepared_kind p;
        if (!Prepare(s, *kind, p))
            return 2;
        int result = replaying ? ReplayKind(s, p) : FuzzKind(s, p);
        // A kind with faults does not stop those after it: results of 0, 1 and 0 give status 1.
        // The returns of 2 above do end the run at once, leaving the remaining kinds out.
        status = std::max(status, result);
    }
    return status;
}
